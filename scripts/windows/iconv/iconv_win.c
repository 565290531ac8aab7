/* iconv over the Windows code-page conversions; see iconv.h for what it promises. */
#include "iconv.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

struct converter {
  UINT from;
  UINT to;
};

struct code_page_name {
  const char *name;
  UINT code_page;
};

/* Spelling as zbar and common iconv use it; compared ignoring case, '-' and '_'. */
static const struct code_page_name names[] = {
  {"UTF8", CP_UTF8},          {"ISO88591", 28591},  {"ISO88592", 28592},
  {"ISO88593", 28593},        {"ISO88594", 28594},  {"ISO88595", 28595},
  {"ISO88596", 28596},        {"ISO88597", 28597},  {"ISO88598", 28598},
  {"ISO88599", 28599},        {"ISO885913", 28603}, {"ISO885915", 28605},
  {"LATIN1", 28591},          {"SJIS", 932},        {"SHIFTJIS", 932},
  {"CP932", 932},             {"BIG5", 950},        {"CP950", 950},
  {"CP437", 437},             {"GB2312", 936},      {"GBK", 936},
  {"CP936", 936},             {"GB18030", 54936},
};

static int same_name(const char *wanted, const char *given) {
  for (;; ++given) {
    if (*given == '-' || *given == '_')
      continue;
    char c = *given;
    if (c >= 'a' && c <= 'z')
      c = (char)(c - 'a' + 'A');
    if (c != *wanted)
      return 0;
    if (c == '\0')
      return 1;
    ++wanted;
  }
}

static UINT code_page_of(const char *name) {
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (same_name(names[i].name, name))
      return names[i].code_page;
  return 0;
}

iconv_t iconv_open(const char *tocode, const char *fromcode) {
  UINT to = tocode ? code_page_of(tocode) : 0;
  UINT from = fromcode ? code_page_of(fromcode) : 0;
  /* A code page the system does not have (Wine and older Windows lack some) is refused here,
     not at the first conversion. */
  if (to == 0 || from == 0 || !IsValidCodePage(to) || !IsValidCodePage(from)) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  struct converter *c = malloc(sizeof *c);
  if (!c) {
    errno = ENOMEM;
    return (iconv_t)-1;
  }
  c->from = from;
  c->to = to;
  return c;
}

int iconv_close(iconv_t cd) {
  if (cd == (iconv_t)-1 || cd == NULL) {
    errno = EBADF;
    return -1;
  }
  free(cd);
  return 0;
}

size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if (cd == (iconv_t)-1 || cd == NULL) {
    errno = EBADF;
    return (size_t)-1;
  }
  if (!inbuf || !*inbuf || !inbytesleft || *inbytesleft == 0)
    return 0;
  if (!outbuf || !*outbuf || !outbytesleft) {
    errno = E2BIG;
    return (size_t)-1;
  }
  if (*inbytesleft > INT_MAX) {
    errno = E2BIG;
    return (size_t)-1;
  }
  const struct converter *c = cd;
  const int in_len = (int)*inbytesleft;
  const int wide_len = MultiByteToWideChar(c->from, MB_ERR_INVALID_CHARS, *inbuf, in_len, NULL, 0);
  if (wide_len <= 0) {
    errno = EILSEQ;
    return (size_t)-1;
  }
  WCHAR *wide = malloc((size_t)wide_len * sizeof *wide);
  if (!wide) {
    errno = ENOMEM;
    return (size_t)-1;
  }
  MultiByteToWideChar(c->from, MB_ERR_INVALID_CHARS, *inbuf, in_len, wide, wide_len);

  /* UTF-8 output takes no default character; any other code page reports one it had to use. */
  BOOL used_default = FALSE;
  const DWORD flags = c->to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL *used_default_p = c->to == CP_UTF8 ? NULL : &used_default;
  const int out_len = WideCharToMultiByte(c->to, flags, wide, wide_len, NULL, 0, NULL, used_default_p);
  if (out_len <= 0 || used_default) {
    free(wide);
    errno = EILSEQ;
    return (size_t)-1;
  }
  if ((size_t)out_len > *outbytesleft) {
    free(wide);
    errno = E2BIG;
    return (size_t)-1;
  }
  WideCharToMultiByte(c->to, flags, wide, wide_len, *outbuf, out_len, NULL, NULL);
  free(wide);
  *inbuf += in_len;
  *inbytesleft = 0;
  *outbuf += out_len;
  *outbytesleft -= (size_t)out_len;
  return 0;
}
