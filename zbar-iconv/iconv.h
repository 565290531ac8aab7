/* A small iconv for MinGW-w64, over the system's code-page conversions (MultiByteToWideChar and
 * WideCharToMultiByte). It knows the names zbar asks for when it turns QR code bytes into
 * UTF-8 (UTF-8, ISO8859-1 to -16, SJIS, BIG-5, CP437) and a few aliases (LATIN1, SHIFT_JIS,
 * GB2312, GBK, CP936, GB18030, CP932, CP950).
 *
 * zbar guesses the encoding of a QR code by trying conversions until one succeeds, so the
 * sources read what glibc's converters of the same names read and refuse what they refuse:
 * SJIS is Shift_JIS of JIS X 0208 (yen sign at 0x5C, no Microsoft additions), not code page
 * 932, which CP932 names; BIG-5 leaves out code page 950's user-defined rows; the ISO 8859
 * parts are the current editions, parts Windows lacks included.
 *
 * Contract, narrower than POSIX iconv:
 * - Only code pages are targets (UTF-8, CP437, CP932, CP950, the GB names); the ISO 8859
 *   parts, SJIS and BIG-5 are sources only, and iconv_open refuses them as targets (EINVAL).
 * - iconv_open refuses (EINVAL) a code page the system lacks (Wine 8 has no GB18030, code page
 *   54936), and any whose conversion could not fail where glibc's does: a source read without
 *   MB_ERR_INVALID_CHARS, a target that can neither report a default character nor hold every
 *   character (the code pages Windows converts only without flags: ISO-2022, HZ-GB2312, ISCII,
 *   Symbol). None of the names above is one of those.
 * - iconv() converts the whole input in one step or nothing: on failure it leaves the input and
 *   output pointers and counts unchanged and sets errno to EILSEQ (bytes not valid in the source
 *   encoding, including a sequence cut off at the end, or characters the target cannot hold) or
 *   E2BIG (the output does not fit).
 * - UTF-8 input stops at U+10FFFF; glibc takes four-byte sequences beyond it.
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
