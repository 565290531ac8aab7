#include "settings/settings_text.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>
#include <QVariantList>

namespace settingsfile {

namespace {

// ---------------------------------------------------------------------------------------------
// The parts of Qt 5's INI reader (QConfFileSettingsPrivate and QSettingsPrivate in
// qsettings.cpp, which Qt keeps private) that find a key's line in the raw file and turn the
// line's value into a QVariant, followed step by step, so that the value of a line that Qt's
// reader cuts at a ';' can be read again with the ';' and the rest of its line. What they give
// is only ever used after it has reproduced Qt's own reading of the cut value (see
// wholeText), so a case where they part from Qt keeps Qt's reading.
// ---------------------------------------------------------------------------------------------

// Qt's charTraits: blanks and line breaks (Space), and the characters a line is scanned for.
constexpr int kSpace = 1;
constexpr int kSpecial = 2;

int traitsOf(char c) {
  switch (c) {
    case '\t':
    case ' ':
      return kSpace;
    case '\n':
    case '\r':
      return kSpace | kSpecial;
    case '"':
    case ';':
    case '=':
    case '\\':
      return kSpecial;
    default:
      return 0;
  }
}

// One line as Qt's reader takes it (readIniLine).
struct IniLine {
  int start = 0;    // its first byte, after blanks and line breaks
  int length = 0;   // up to a line break outside quotes, a ';' outside quotes, or the end
  int equals = -1;  // the first '=' outside quotes, or -1
  // For a line with an '=' that ends at a ';' (outside quotes, not the line's first byte),
  // where the rest of the physical line ends, the line break or the end of the data; the
  // reader skips that rest as a comment. -1 for every other line.
  int commentEnd = -1;
};

// readIniLine: the next line from dataPos on; false when none is left.
bool readIniLine(const QByteArray& data, int& dataPos, IniLine& line) {
  const int dataLen = data.size();
  bool inQuotes = false;
  line.equals = -1;
  line.commentEnd = -1;

  int lineStart = dataPos;
  while (lineStart < dataLen && (traitsOf(data.at(lineStart)) & kSpace)) ++lineStart;

  int i = lineStart;
  while (i < dataLen) {
    char ch = data.at(i);
    while (!(traitsOf(ch) & kSpecial)) {
      if (++i == dataLen) goto lineEnded;
      ch = data.at(i);
    }
    ++i;
    if (ch == '=') {
      if (!inQuotes && line.equals == -1) line.equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == lineStart + 1) {
        ++lineStart;
      } else if (!inQuotes) {
        --i;
        goto lineEnded;
      }
    } else if (ch == '\\') {
      if (i < dataLen) {
        const char escaped = data.at(i++);
        if (i < dataLen) {
          const char next = data.at(i);
          // \n, \r, \r\n and \n\r end a line in INI files
          if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else {  // ';'
      if (i == lineStart + 1) {
        // A comment line: skipped up to its end, and the blanks and line breaks after it.
        while (i < dataLen && (ch = data.at(i)) != '\n' && ch != '\r') ++i;
        while (i < dataLen && (traitsOf(data.at(i)) & kSpace)) ++i;
        lineStart = i;
      } else if (!inQuotes) {
        --i;
        if (line.equals != -1) {
          int end = i;
          while (end < dataLen && data.at(end) != '\n' && data.at(end) != '\r') ++end;
          line.commentEnd = end;
        }
        goto lineEnded;
      }
    }
  }

lineEnded:
  dataPos = i;
  line.start = lineStart;
  line.length = i - lineStart;
  return line.length > 0;
}

// iniUnescapedKey: a key or group name of the file ("%XX" and "%UXXXX" escapes, '\' for '/'),
// appended to `result`.
void iniUnescapedKey(const QByteArray& key, int from, int to, QString& result) {
  int i = from;
  while (i < to) {
    int ch = static_cast<uchar>(key.at(i));
    if (ch == '\\') {
      result += QLatin1Char('/');
      ++i;
      continue;
    }
    if (ch != '%' || i == to - 1) {
      result += QLatin1Char(static_cast<char>(ch));
      ++i;
      continue;
    }
    int numDigits = 2;
    int firstDigitPos = i + 1;
    if (key.at(i + 1) == 'U') {
      ++firstDigitPos;
      numDigits = 4;
    }
    if (firstDigitPos + numDigits > to) {
      result += QLatin1Char('%');
      ++i;
      continue;
    }
    bool ok = false;
    ch = key.mid(firstDigitPos, numDigits).toInt(&ok, 16);
    if (!ok) {
      result += QLatin1Char('%');
      ++i;
      continue;
    }
    result += QChar(ch);
    i = firstDigitPos + numDigits;
  }
}

// iniChopTrailingSpaces
void chopTrailingSpaces(QString& text, int limit) {
  int n = text.size() - 1;
  while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
    text.truncate(n--);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// iniUnescapedStringList: the value text from..to, with Qt's quotes, escapes and comma lists.
// Returns true when it is a list (its parts in `list`), false for one text (in `text`).
// Without a codec the bytes are Latin-1.
bool iniUnescapedStringList(const QByteArray& str, int from, int to, QString& text,
                            QStringList& list, QTextCodec* codec) {
  static const char escapeCodes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                        {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                        {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  bool isStringList = false;
  bool inQuotedString = false;
  bool currentValueIsQuoted = false;
  // Unsigned, so that a long run of digits wraps instead of overflowing; a character keeps
  // the low 16 bits, as QChar(int) does in Qt's reader.
  unsigned escapeVal = 0;
  int i = from;
  int chopLimit = 0;
  char ch;

skipSpaces:
  while (i < to && ((ch = str.at(i)) == ' ' || ch == '\t')) ++i;

normal:
  chopLimit = text.size();
  while (i < to) {
    switch (str.at(i)) {
      case '\\': {
        ++i;
        if (i >= to) goto end;
        ch = str.at(i++);
        for (const auto& code : escapeCodes) {
          if (ch == code[0]) {
            text += QLatin1Char(code[1]);
            goto normal;
          }
        }
        if (ch == 'x') {
          escapeVal = 0;
          if (i >= to) goto end;
          if (hexValue(str.at(i)) >= 0) goto hexEscape;
        } else if (ch >= '0' && ch <= '7') {
          escapeVal = static_cast<unsigned>(ch - '0');
          goto octEscape;
        } else if (ch == '\n' || ch == '\r') {
          if (i < to) {
            const char next = str.at(i);
            if ((next == '\n' || next == '\r') && next != ch) ++i;
          }
        }
        // any other escaped character is skipped
        chopLimit = text.size();
        break;
      }
      case '"':
        ++i;
        currentValueIsQuoted = true;
        inQuotedString = !inQuotedString;
        if (!inQuotedString) goto skipSpaces;
        break;
      case ',':
        if (!inQuotedString) {
          if (!currentValueIsQuoted) chopTrailingSpaces(text, chopLimit);
          if (!isStringList) {
            isStringList = true;
            list.clear();
          }
          list.append(text);
          text.clear();
          currentValueIsQuoted = false;
          ++i;
          goto skipSpaces;
        }
        Q_FALLTHROUGH();
      default: {
        int j = i + 1;
        while (j < to) {
          ch = str.at(j);
          if (ch == '\\' || ch == '"' || ch == ',') break;
          ++j;
        }
        if (codec)
          text += codec->toUnicode(str.constData() + i, j - i);
        else
          text += QString::fromLatin1(str.constData() + i, j - i);
        i = j;
      }
    }
  }
  if (!currentValueIsQuoted) chopTrailingSpaces(text, chopLimit);
  goto end;

hexEscape:
  if (i >= to) {
    text += QChar(static_cast<ushort>(escapeVal & 0xffff));
    goto end;
  }
  if (hexValue(str.at(i)) >= 0) {
    escapeVal = (escapeVal << 4) + static_cast<unsigned>(hexValue(str.at(i)));
    ++i;
    goto hexEscape;
  }
  text += QChar(static_cast<ushort>(escapeVal & 0xffff));
  goto normal;

octEscape:
  if (i >= to) {
    text += QChar(static_cast<ushort>(escapeVal & 0xffff));
    goto end;
  }
  ch = str.at(i);
  if (ch >= '0' && ch <= '7') {
    escapeVal = (escapeVal << 3) + static_cast<unsigned>(ch - '0');
    ++i;
    goto octEscape;
  }
  text += QChar(static_cast<ushort>(escapeVal & 0xffff));
  goto normal;

end:
  if (isStringList) list.append(text);
  return isStringList;
}

// stringToVariant, for the forms whose text can be told without Qt's private code: plain
// text, "@@" (a leading '@'), "@ByteArray(...)", "@String(...)" and "@Invalid()". False for
// the binary and geometry forms ("@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point(").
bool stringToVariant(const QString& s, QVariant& result) {
  if (s.startsWith(QLatin1Char('@'))) {
    if (s.endsWith(QLatin1Char(')'))) {
      if (s.startsWith(QLatin1String("@ByteArray("))) {
        result = QVariant(s.midRef(11, s.size() - 12).toLatin1());
        return true;
      }
      if (s.startsWith(QLatin1String("@String("))) {
        result = QVariant(s.mid(8, s.size() - 9));
        return true;
      }
      if (s == QLatin1String("@Invalid()")) {
        result = QVariant();
        return true;
      }
      for (const char* typed : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("})
        if (s.startsWith(QLatin1String(typed))) return false;
    }
    if (s.startsWith(QLatin1String("@@"))) {
      result = QVariant(s.mid(1));
      return true;
    }
  }
  result = QVariant(s);
  return true;
}

// stringListToVariantList, with stringToVariant's limits.
bool stringListToVariant(const QStringList& parts, QVariant& result) {
  QStringList texts = parts;
  for (QString& part : texts) {
    if (!part.startsWith(QLatin1Char('@'))) continue;
    if (part.size() >= 2 && part.at(1) == QLatin1Char('@')) {
      part.remove(0, 1);
      continue;
    }
    QVariantList variants;
    for (const QString& each : parts) {
      QVariant variant;
      if (!stringToVariant(each, variant)) return false;
      variants.append(variant);
    }
    result = variants;
    return true;
  }
  result = texts;
  return true;
}

// The value text from..to as settingsText() gives it; false when its form is one of those
// stringToVariant() leaves to Qt.
bool valueText(const QByteArray& data, int from, int to, QTextCodec* codec, QString& text) {
  QString single;
  QStringList parts;
  QVariant variant;
  const bool ok = iniUnescapedStringList(data, from, to, single, parts, codec)
                      ? stringListToVariant(parts, variant)
                      : stringToVariant(single, variant);
  if (ok) text = textOf(variant);
  return ok;
}

// QSettingsPrivate::normalizedKey: no empty parts, no '/' at either end.
QString normalizedKey(const QString& key) {
  return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Keys of INI files compare without regard to case on Windows, as Qt's do there.
constexpr Qt::CaseSensitivity kKeyCase =
#if defined(Q_OS_WIN)
    Qt::CaseInsensitive;
#else
    Qt::CaseSensitive;
#endif

// Where the value of `key` (a full key) is written in `data`: the last line that defines it,
// with its place in `data`. Qt splits the file into its groups' parts first (readIniFile) and
// then reads the lines of each part (readIniSection); so does this.
struct KeyLine {
  bool found = false;
  int valueStart = 0;
  int valueEnd = 0;     // where Qt's reader ends the value
  int commentEnd = -1;  // see IniLine::commentEnd
};

KeyLine findKeyLine(const QByteArray& data, const QString& key) {
  KeyLine found;
  const auto readSection = [&](const QString& section, int from, int to) {
    const QByteArray part = data.mid(from, to - from);
    int pos = 0;
    IniLine line;
    while (readIniLine(part, pos, line)) {
      if (line.equals == -1) continue;
      int keyEnd = line.equals;
      while (keyEnd > line.start && (part.at(keyEnd - 1) == ' ' || part.at(keyEnd - 1) == '\t'))
        --keyEnd;
      QString lineKey = section;
      iniUnescapedKey(part, line.start, keyEnd, lineKey);
      if (lineKey.compare(key, kKeyCase) != 0) continue;
      found.found = true;
      found.valueStart = from + line.equals + 1;
      found.valueEnd = from + line.start + line.length;
      found.commentEnd = line.commentEnd == -1 ? -1 : from + line.commentEnd;
    }
  };

  QString section;
  int sectionStart = 0;  // the part before the first group starts at the file's first byte
  int pos = 0;
  if (data.startsWith("\xef\xbb\xbf")) pos = 3;  // a UTF-8 byte order mark
  IniLine line;
  while (readIniLine(data, pos, line)) {
    if (data.at(line.start) != '[') continue;
    readSection(section, sectionStart, line.start);
    const int close = data.indexOf(']', line.start);
    const int nameEnd =
        (close == -1 || close >= line.start + line.length) ? line.start + line.length : close;
    const QByteArray name = data.mid(line.start + 1, nameEnd - line.start - 1).trimmed();
    section.clear();
    if (qstricmp(name.constData(), "general") != 0) {
      if (qstricmp(name.constData(), "%general") == 0)
        section = QLatin1String(name.constData() + 1);
      else
        iniUnescapedKey(name, 0, name.size(), section);
      section += QLatin1Char('/');
    }
    sectionStart = pos;
  }
  readSection(section, sectionStart, data.size());
  return found;
}

// The value of `key` read with its ';' and the rest of its line, when Qt's reader cut it at a
// ';'; otherwise `qtText`, Qt's own reading.
QString wholeText(const QSettings& settings, const QString& key, const QString& qtText) {
  if (settings.format() != QSettings::IniFormat) return qtText;
  QFile file(settings.fileName());
  if (!file.open(QIODevice::ReadOnly)) return qtText;
  const QByteArray data = file.readAll();
  if (!data.contains(';')) return qtText;

  QString fullKey = normalizedKey(key);
  if (!settings.group().isEmpty()) fullKey.prepend(settings.group() + QLatin1Char('/'));
  const KeyLine line = findKeyLine(data, fullKey);
  if (!line.found || line.commentEnd == -1) return qtText;

  // The line must read as Qt read it up to the ';' (the same line, the same rules), or its
  // rest is not added: whatever made the two part keeps Qt's reading.
  QTextCodec* codec = settings.iniCodec();
  QString cut;
  QString whole;
  if (!valueText(data, line.valueStart, line.valueEnd, codec, cut) || cut != qtText ||
      !valueText(data, line.valueStart, line.commentEnd, codec, whole))
    return qtText;
  return whole;
}

}  // namespace

QString textOf(const QVariant& value) {
  // A list whose parts are all plain texts is a QStringList; one in which a part was given as
  // "@ByteArray(...)" or "@Variant(...)" is a QVariantList. Both join their parts' texts.
  const int type = value.userType();
  if (type == QMetaType::QStringList || type == QMetaType::QVariantList)
    return value.toStringList().join(QLatin1Char(','));
  return value.toString();
}

QString settingsText(const QSettings& settings, const QString& key, const QString& defaultValue) {
  if (!settings.contains(key)) return defaultValue;
  return wholeText(settings, key, textOf(settings.value(key)));
}

}  // namespace settingsfile
