/* iconv over the Windows code-page conversions; see iconv.h for what it promises. */
#include "iconv.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "iso8859.h"

/* How the bytes of a character set become UTF-16. zbar's guess between encodings rests on
   which conversions fail, so every source reads what glibc's converter of the same name reads
   and refuses what it refuses. */
enum kind {
  CODE_PAGE, /* the Windows code page as it is */
  ISO8859,   /* a part of ISO 8859, from our own tables */
  JIS,       /* Shift_JIS of JIS X 0208: code page 932 without Microsoft's additions */
  BIG5,      /* Big5 without the user-defined rows: code page 950 narrowed */
};

struct charset {
  enum kind kind;
  UINT value; /* the code page, or the ISO 8859 part */
};

struct converter {
  struct charset from;
  UINT to; /* always a code page */
};

struct charset_name {
  const char *name;
  struct charset set;
};

/* Spelling as zbar and common iconv use it; compared ignoring case, '-' and '_'. */
static const struct charset_name names[] = {
  {"UTF8", {CODE_PAGE, CP_UTF8}},  {"ISO88591", {ISO8859, 1}},   {"LATIN1", {ISO8859, 1}},
  {"ISO88592", {ISO8859, 2}},      {"ISO88593", {ISO8859, 3}},   {"ISO88594", {ISO8859, 4}},
  {"ISO88595", {ISO8859, 5}},      {"ISO88596", {ISO8859, 6}},   {"ISO88597", {ISO8859, 7}},
  {"ISO88598", {ISO8859, 8}},      {"ISO88599", {ISO8859, 9}},   {"ISO885910", {ISO8859, 10}},
  {"ISO885911", {ISO8859, 11}},    {"ISO885913", {ISO8859, 13}}, {"ISO885914", {ISO8859, 14}},
  {"ISO885915", {ISO8859, 15}},    {"ISO885916", {ISO8859, 16}}, {"SJIS", {JIS, 932}},
  {"SHIFTJIS", {JIS, 932}},        {"BIG5", {BIG5, 950}},        {"CP932", {CODE_PAGE, 932}},
  {"CP950", {CODE_PAGE, 950}},     {"CP437", {CODE_PAGE, 437}},  {"GB2312", {CODE_PAGE, 936}},
  {"GBK", {CODE_PAGE, 936}},       {"CP936", {CODE_PAGE, 936}},  {"GB18030", {CODE_PAGE, 54936}},
};

static const unsigned short *const iso8859_upper[17] = {
  NULL,        NULL,        iso8859_2,  iso8859_3,  iso8859_4,  iso8859_5,
  iso8859_6,   iso8859_7,   iso8859_8,  iso8859_9,  iso8859_10, iso8859_11,
  NULL,        iso8859_13,  iso8859_14, iso8859_15, iso8859_16,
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

static const struct charset *charset_of(const char *name) {
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (same_name(names[i].name, name))
      return &names[i].set;
  return NULL;
}

/* A code page the system does not have (Wine and older Windows lack some) is refused at
   iconv_open, not at the first conversion. */
static int available(const struct charset *set) {
  return set->kind == ISO8859 || IsValidCodePage(set->value);
}

/* Code pages whose conversions, both ways, take no flags: MultiByteToWideChar and
   WideCharToMultiByte fail with ERROR_INVALID_FLAGS for anything else. ISO-2022 (50220 to
   50229), ISCII (57002 to 57011), UTF-7 and Symbol. Read without MB_ERR_INVALID_CHARS, such a
   source cannot refuse bytes that are not valid in it. */
static int conversions_take_no_flags(UINT cp) {
  return cp == 50220 || cp == 50221 || cp == 50222 || cp == 50225 || cp == 50227 || cp == 50229 ||
         (cp >= 57002 && cp <= 57011) || cp == CP_UTF7 || cp == 42;
}

/* Code pages that WideCharToMultiByte writes only without flags and without lpUsedDefaultChar:
   the above, and HZ-GB2312 (52936) and GB18030 (54936), which refuse WC_NO_BEST_FIT_CHARS.
   (UTF-8 and GB18030 take WC_ERR_INVALID_CHARS too; for UTF-8 it is used.) */
static int encoding_takes_no_flags(UINT cp) {
  return conversions_take_no_flags(cp) || cp == 52936 || cp == 54936;
}

/* Code pages that hold every Unicode scalar value: writing one loses no character, so it needs
   no default character to report one. */
static int holds_all_of_unicode(UINT cp) {
  return cp == CP_UTF8 || cp == CP_UTF7 || cp == 54936;
}

/* zbar's guess rests on failures, so a character set takes part only where a conversion can fail:
   a source must refuse invalid bytes, a target must report a character it cannot hold. */
static int can_fail_as_source(const struct charset *set) {
  return set->kind != CODE_PAGE || !conversions_take_no_flags(set->value);
}
static int can_fail_as_target(UINT cp) {
  return !encoding_takes_no_flags(cp) || holds_all_of_unicode(cp);
}

/* Whether UTF-16 text pairs every surrogate. Only UTF-8 targets check that themselves
   (WC_ERR_INVALID_CHARS); the flagless ones would write a replacement character. */
static int surrogates_paired(const WCHAR *s, int n) {
  for (int i = 0; i < n; ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      ++i;
    else if (s[i] >= 0xD800 && s[i] <= 0xDFFF)
      return 0;
  }
  return 1;
}

iconv_t iconv_open(const char *tocode, const char *fromcode) {
  const struct charset *to = tocode ? charset_of(tocode) : NULL;
  const struct charset *from = fromcode ? charset_of(fromcode) : NULL;
  /* Only code pages are written: zbar converts to UTF-8 alone, and our own readings of ISO 8859,
     Shift_JIS and Big5 have no way back. */
  if (!to || !from || to->kind != CODE_PAGE || !available(to) || !available(from) ||
      !can_fail_as_source(from) || !can_fail_as_target(to->value)) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  struct converter *c = malloc(sizeof *c);
  if (!c) {
    errno = ENOMEM;
    return (iconv_t)-1;
  }
  c->from = *from;
  c->to = to->value;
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

/* Whether the lead and trail bytes of a double-byte text lie where glibc's converter takes them:
   `lead_ok` says which bytes of 0x80 and above may start a character, `trail_ok` which may
   follow; every other byte of 0x80 and above stands alone. The code page decides the rest. */
static int double_bytes_valid(const unsigned char *s, int n, int (*single)(unsigned char),
                              int (*lead_ok)(unsigned char), int (*trail_ok)(unsigned char)) {
  for (int i = 0; i < n; ++i) {
    if (s[i] < 0x80 || single(s[i]))
      continue;
    if (!lead_ok(s[i]) || i + 1 == n || !trail_ok(s[i + 1]))
      return 0;
    ++i;
  }
  return 1;
}

/* Shift_JIS: the half-width katakana stand alone. Code page 932 adds characters at leads 0x87
   (NEC's row 13), 0xED and 0xEE (NEC's selection of IBM's), 0xF0 to 0xF9 (user-defined, to the
   private use area) and 0xFA to 0xFC (IBM's), and lets 0x80 through; JIS X 0208 has none. */
static int jis_single(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }
static int jis_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F && b != 0x87) || (b >= 0xE0 && b <= 0xEC); }
static int jis_trail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

/* Big5: 0x80 stands alone (glibc reads it as U+0080, as does code page 950); code page 950's
   user-defined rows at leads 0x81 to 0xA0 and 0xFA to 0xFE go to the private use area, glibc
   refuses them. */
static int big5_single(unsigned char b) { return b == 0x80; }
static int big5_lead(unsigned char b) { return b >= 0xA1 && b <= 0xF9; }
static int big5_trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

/* Where JIS X 0208 and code page 932 give the same byte different characters: ASCII's
   backslash and tilde are the yen sign and the overline of JIS X 0201, and six symbols of row 1
   are the fullwidth forms in Microsoft's table. */
static WCHAR jis_character(WCHAR cp932) {
  switch (cp932) {
    case 0x005C: return 0x00A5;
    case 0x007E: return 0x203E;
    case 0xFF5E: return 0x301C; /* 0x8160 wave dash */
    case 0x2225: return 0x2016; /* 0x8161 double vertical line */
    case 0xFF0D: return 0x2212; /* 0x817C minus sign */
    case 0xFFE0: return 0x00A2; /* 0x8191 cent sign */
    case 0xFFE1: return 0x00A3; /* 0x8192 pound sign */
    case 0xFFE2: return 0x00AC; /* 0x81CA not sign */
    default: return cp932;
  }
}

/* The text in UTF-16, in a buffer the caller frees, its length in `*wide_len`; NULL with errno
   set when the bytes are not valid in the character set. */
static WCHAR *decode(const struct charset *set, const char *in, int in_len, int *wide_len) {
  const unsigned char *bytes = (const unsigned char *)in;
  if ((set->kind == JIS && !double_bytes_valid(bytes, in_len, jis_single, jis_lead, jis_trail)) ||
      (set->kind == BIG5 && !double_bytes_valid(bytes, in_len, big5_single, big5_lead, big5_trail))) {
    errno = EILSEQ;
    return NULL;
  }
  int len = in_len;
  /* MB_ERR_INVALID_CHARS: every code page iconv_open lets through as a source takes it (UTF-8
     and GB18030 take that flag alone). */
  if (set->kind != ISO8859) {
    len = MultiByteToWideChar(set->value, MB_ERR_INVALID_CHARS, in, in_len, NULL, 0);
    if (len <= 0) {
      errno = EILSEQ;
      return NULL;
    }
  }
  WCHAR *wide = malloc((size_t)len * sizeof *wide);
  if (!wide) {
    errno = ENOMEM;
    return NULL;
  }
  if (set->kind == ISO8859) {
    const unsigned short *upper = iso8859_upper[set->value];
    for (int i = 0; i < len; ++i) {
      wide[i] = bytes[i] < 0xA0 || !upper ? bytes[i] : upper[bytes[i] - 0xA0];
      if (wide[i] == 0 && bytes[i] != 0) {
        free(wide);
        errno = EILSEQ;
        return NULL;
      }
    }
  } else {
    MultiByteToWideChar(set->value, MB_ERR_INVALID_CHARS, in, in_len, wide, len);
    if (set->kind == JIS)
      for (int i = 0; i < len; ++i)
        wide[i] = jis_character(wide[i]);
  }
  *wide_len = len;
  return wide;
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
  int wide_len = 0;
  WCHAR *wide = decode(&c->from, *inbuf, in_len, &wide_len);
  if (!wide)
    return (size_t)-1;

  /* UTF-8 refuses unpaired surrogates itself. The flagless targets (GB18030 among ours) would
     fail with ERROR_INVALID_FLAGS or ERROR_INVALID_PARAMETER given WC_NO_BEST_FIT_CHARS or
     lpUsedDefaultChar; those iconv_open lets through hold every character, so only an unpaired
     surrogate could be lost, and that is checked here. Any other code page reports the default
     character it had to use, best-fit look-alikes refused. */
  BOOL used_default = FALSE;
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  BOOL *used_default_p = &used_default;
  if (c->to == CP_UTF8) {
    flags = WC_ERR_INVALID_CHARS;
    used_default_p = NULL;
  } else if (encoding_takes_no_flags(c->to)) {
    flags = 0;
    used_default_p = NULL;
    if (!surrogates_paired(wide, wide_len)) {
      free(wide);
      errno = EILSEQ;
      return (size_t)-1;
    }
  }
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
