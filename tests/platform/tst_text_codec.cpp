#include <QtTest>

#include <clocale>
#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <string>

#include "platform/text_codec.h"

// QTest columns carry their values as QVariant, which needs these standard types declared as
// metatypes.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::u16string)

namespace {

std::u16string u16(const QString& text) { return text.toStdU16String(); }
// Spells encoded bytes as hex digits: "b1ea" becomes the two bytes 0xB1 0xEA.
std::string bytes(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

}  // namespace

class TextCodecTest : public QObject {
  Q_OBJECT

 private slots:
  // Texts that code page 936 holds convert both ways without loss.
  void cp936RoundTrip_data() {
    QTest::addColumn<std::u16string>("text");
    QTest::addColumn<std::string>("encoded");
    QTest::newRow("empty") << std::u16string() << std::string();
    QTest::newRow("ascii path") << u16("C:\\Quillo\\ctdebug.log") << std::string("C:\\Quillo\\ctdebug.log");
    QTest::newRow("load failure message") << u16(QStringLiteral(u"加载动态库失败 %s"))
                                          << bytes("bcd3d4d8b6afccacbfe2caa7b0dc") + " %s";
    QTest::newRow("label printing") << u16(QStringLiteral(u"标签打印")) << bytes("b1eac7a9b4f2d3a1");
    QTest::newRow("pinyin with tone") << u16(QStringLiteral(u"é")) << bytes("a8a6");
    // Code page 936 has the euro sign as the single byte 0x80, unlike the two-byte characters in
    // the rows above.
    QTest::newRow("euro sign, single byte") << u16(QStringLiteral(u"€")) << bytes("80");
  }
  void cp936RoundTrip() {
    QFETCH(std::u16string, text);
    QFETCH(std::string, encoded);
    QCOMPARE(platform::utf16ToCp936(text), encoded);
    QCOMPARE(platform::cp936ToUtf16(encoded), text);
  }

  // What the code page lacks becomes one '?' per character, and the rest still converts.
  void cp936Unrepresentable_data() {
    QTest::addColumn<std::u16string>("text");
    QTest::addColumn<std::string>("encoded");
    QTest::newRow("thai") << u16(QStringLiteral(u"ก")) << std::string("?");
    // Expected are five bytes: B1 EA for the first character, 3F for the missing one, C7 A9 for
    // the last.
    QTest::newRow("hangul between chinese") << u16(QStringLiteral(u"标한签")) << bytes("b1ea") + "?" + bytes("c7a9");
    QTest::newRow("lone surrogate") << std::u16string(1, char16_t(0xD800)) + u"a" << std::string("?a");
  }
  void cp936Unrepresentable() {
    QFETCH(std::u16string, text);
    QFETCH(std::string, encoded);
    // Checked in one direction only, since a '?' no longer tells which character it replaced.
    QCOMPARE(platform::utf16ToCp936(text), encoded);
  }

  // Bytes that are not code page 936 become U+FFFD; the text around them survives.
  void undecodableBytes_data() {
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::u16string>("text");
#ifndef Q_OS_WIN
    // Windows puts its own replacement for these, whatever the table of the code page says.
    QTest::newRow("cp936 lead byte at the end") << false << std::string("ab\x81") << std::u16string(u"ab\uFFFD");
    // The literal is split because a hex escape takes every hex digit that follows, and 'b' is
    // one.
    QTest::newRow("cp936 0xFF") << false << std::string("a\xFF" "b") << std::u16string(u"a\uFFFDb");
#endif
    QTest::newRow("utf8 cut sequence") << true << std::string("x\xC3") << std::u16string(u"x\uFFFD");
    // The '(' cannot continue the sequence begun by 0xC3, so it must come out as a character of
    // its own and not be swallowed.
    QTest::newRow("utf8 bad continuation") << true << std::string("\xC3(") << std::u16string(u"\uFFFD(");
    QTest::newRow("utf8 stray continuation") << true << std::string("a\x80z") << std::u16string(u"a\uFFFDz");
  }
  void undecodableBytes() {
    QFETCH(bool, utf8);
    QFETCH(std::string, input);
    QFETCH(std::u16string, text);
    QCOMPARE(utf8 ? platform::utf8ToUtf16(input) : platform::cp936ToUtf16(input), text);
  }

  void utf8RoundTrip_data() {
    QTest::addColumn<std::u16string>("text");
    QTest::newRow("empty") << std::u16string();
    QTest::newRow("mixed") << u16(QStringLiteral(u"Quillo 标签 Ärger €"));
    QTest::newRow("outside the basic plane") << u16(QStringLiteral(u"a😀b"));
    // The length is given because the constructor would otherwise stop at the NUL and the row
    // would hold just "a".
    QTest::newRow("embedded NUL") << std::u16string(u"a\0b", 3);
  }
  void utf8RoundTrip() {
    QFETCH(std::u16string, text);
    const std::string encoded = platform::utf16ToUtf8(text);
    // Compared with Qt's own encoder, so that an error made alike in both directions cannot cancel
    // itself out.
    QCOMPARE(QByteArray::fromStdString(encoded), QString::fromStdU16String(text).toUtf8());
    QCOMPARE(platform::utf8ToUtf16(encoded), text);
  }

  void utf8LoneSurrogate() {
    QCOMPARE(platform::utf16ToUtf8(std::u16string(u"a") + char16_t(0xDC00)), std::string("a\xEF\xBF\xBD"));
  }

  // The local code page follows the current locale on POSIX and is the system's ANSI code page
  // on Windows, whichever that is (the lane runs this suite in a prefix of code page 936 and in
  // one of 1252, where the rows of code page 936 above show that 936 stays 936). Each row is
  // for one locale or one ANSI code page ("cp" and its number) and is skipped elsewhere.
  void local8Bit_data() {
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<std::u16string>("text");
    QTest::addColumn<std::string>("encoded");
    QTest::newRow("C, ascii") << QByteArray("C") << u16("title = Quillo") << std::string("title = Quillo");
    QTest::newRow("C, non-ascii") << QByteArray("C") << u16(QStringLiteral(u"Ä标")) << std::string("??");
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << u16(QStringLiteral(u"Ä标")) << std::string("\xC3\x84\xE6\xA0\x87");
    QTest::newRow("936, Chinese") << QByteArray("cp936") << u16(QStringLiteral(u"标签")) << std::string("\xB1\xEA\xC7\xA9");
    QTest::newRow("1252, accented") << QByteArray("cp1252") << u16(QStringLiteral(u"Étiquette")) << std::string("\xC9tiquette");
    QTest::newRow("1252, Chinese") << QByteArray("cp1252") << u16(QStringLiteral(u"标")) << std::string("?");
  }
  void local8Bit() {
    QFETCH(QByteArray, setting);
    QFETCH(std::u16string, text);
    QFETCH(std::string, encoded);
#ifdef Q_OS_WIN
    const QByteArray ansi = "cp" + QByteArray::number(::GetACP());
    if (setting != ansi)
      QSKIP(qPrintable(QString("for %1; this system's ANSI code page is %2").arg(QString(setting), QString(ansi))));
    const std::string got = platform::utf16ToLocal8Bit(text);
    const std::u16string back = platform::local8BitToUtf16(encoded);
#else
    if (setting.startsWith("cp")) QSKIP("for a Windows ANSI code page");
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, setting.constData())) QSKIP("locale not available");
    const std::string got = platform::utf16ToLocal8Bit(text);
    const std::u16string back = platform::local8BitToUtf16(encoded);
    std::setlocale(LC_ALL, saved.c_str());
#endif
    QCOMPARE(got, encoded);
    if (encoded.find('?') == std::string::npos) QCOMPARE(back, text);
  }
};

QTEST_GUILESS_MAIN(TextCodecTest)
#include "tst_text_codec.moc"
