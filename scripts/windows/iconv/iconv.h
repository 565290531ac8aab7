/* A small iconv for MinGW-w64, over the system's code-page conversions (MultiByteToWideChar and
 * WideCharToMultiByte). It knows the names zbar asks for when it turns QR code bytes into
 * UTF-8 (UTF-8, ISO8859-1 to -16 where Windows has them, SJIS, BIG-5, CP437) and a few aliases
 * (GB2312, GBK, CP936, GB18030, CP932, CP950).
 *
 * Contract, narrower than POSIX iconv:
 * - iconv() converts the whole input in one step or nothing: on failure it leaves the input and
 *   output pointers and counts unchanged and sets errno to EILSEQ (bytes not valid in the source
 *   code page, including a sequence cut off at the end, or characters the target cannot hold) or
 *   E2BIG (the output does not fit).
 * - The converters keep no shift state; a call with a null input resets nothing and returns 0.
 * - A descriptor may be used by one thread at a time. */
#ifndef QC_WIN_ICONV_H
#define QC_WIN_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *iconv_t;

iconv_t iconv_open(const char *tocode, const char *fromcode);
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
