// Conversions of the iconv that zbar turns QR code bytes into UTF-8 with. zbar guesses a code's
// encoding by which conversions fail, so the Windows iconv (zbar-iconv/) must succeed
// and fail where glibc's does: the one table runs against glibc on Linux and against ours under
// Windows.
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <iconv.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Converts `input` in one call into a buffer of `room` bytes. Returns 0 and sets `output`, or
// the errno of the failure.
int convert(const QByteArray& to, const QByteArray& from, QByteArray input, size_t room,
            QByteArray* output) {
  iconv_t cd = iconv_open(to.constData(), from.constData());
  if (cd == kNoConverter) return errno;
  QByteArray buffer(int(room), '\0');
  char* in = input.data();
  size_t inLeft = size_t(input.size());
  char* out = buffer.data();
  size_t outLeft = room;
  errno = 0;
  const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
  const int error = result == size_t(-1) ? errno : 0;
  iconv_close(cd);
  if (error == 0) *output = buffer.left(int(room - outLeft));
  return error;
}

}  // namespace

class IconvTest : public QObject {
  Q_OBJECT

 private slots:
  void conversions_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("input");     // hex
    QTest::addColumn<int>("error");            // errno, 0 for success
    QTest::addColumn<QByteArray>("output");    // hex, when it succeeds
    QTest::addColumn<int>("codePage");         // the Windows code page the row needs

    // GB18030: Windows takes neither WC_NO_BEST_FIT_CHARS nor a used-default flag for it.
    QTest::newRow("UTF-8 to GB18030, two bytes") << QByteArray("UTF-8") << QByteArray("GB18030")
        << QByteArray("e4b8ad") << 0 << QByteArray("d6d0") << 54936;
    QTest::newRow("UTF-8 to GB18030, four bytes") << QByteArray("UTF-8") << QByteArray("GB18030")
        << QByteArray("f09f9880") << 0 << QByteArray("9439fc36") << 54936;
    QTest::newRow("GB18030 to UTF-8, two bytes") << QByteArray("GB18030") << QByteArray("UTF-8")
        << QByteArray("d6d0") << 0 << QByteArray("e4b8ad") << 54936;
    QTest::newRow("GB18030 to UTF-8, four bytes") << QByteArray("GB18030") << QByteArray("UTF-8")
        << QByteArray("9439fc36") << 0 << QByteArray("f09f9880") << 54936;
    QTest::newRow("bad UTF-8 to GB18030") << QByteArray("UTF-8") << QByteArray("GB18030")
        << QByteArray("c328") << EILSEQ << QByteArray() << 54936;

    // The double-byte code pages: a character they lack fails, a best-fit look-alike included.
    QTest::newRow("UTF-8 to GBK") << QByteArray("UTF-8") << QByteArray("GBK")
        << QByteArray("e4b8ad") << 0 << QByteArray("d6d0") << 936;
    QTest::newRow("GBK to UTF-8") << QByteArray("GBK") << QByteArray("UTF-8")
        << QByteArray("d6d0") << 0 << QByteArray("e4b8ad") << 936;
    QTest::newRow("UTF-8 to GBK, outside GBK") << QByteArray("UTF-8") << QByteArray("GBK")
        << QByteArray("f09f9880") << EILSEQ << QByteArray() << 936;
    QTest::newRow("UTF-8 to GBK, no best fit") << QByteArray("UTF-8") << QByteArray("GBK")
        << QByteArray("c380") << EILSEQ << QByteArray() << 936;
    QTest::newRow("UTF-8 to CP932") << QByteArray("UTF-8") << QByteArray("CP932")
        << QByteArray("e4b8ad") << 0 << QByteArray("9286") << 932;
    QTest::newRow("UTF-8 to CP950") << QByteArray("UTF-8") << QByteArray("CP950")
        << QByteArray("e4b8ad") << 0 << QByteArray("a4a4") << 950;
    QTest::newRow("UTF-8 to CP437") << QByteArray("UTF-8") << QByteArray("CP437")
        << QByteArray("c3a9") << 0 << QByteArray("82") << 437;
    QTest::newRow("UTF-8 to CP437, outside it") << QByteArray("UTF-8") << QByteArray("CP437")
        << QByteArray("e4b8ad") << EILSEQ << QByteArray() << 437;

    // The sources zbar tries, read as glibc reads them.
    QTest::newRow("SJIS yen sign") << QByteArray("SJIS") << QByteArray("UTF-8")
        << QByteArray("5c") << 0 << QByteArray("c2a5") << 932;
    QTest::newRow("BIG-5 to UTF-8") << QByteArray("BIG-5") << QByteArray("UTF-8")
        << QByteArray("a4a4") << 0 << QByteArray("e4b8ad") << 950;
    // What the code pages add to Shift_JIS and Big5 (NEC's row 13 and IBM's extension in 932,
    // the user-defined rows of 950) glibc refuses.
    QTest::newRow("SJIS, NEC row 13") << QByteArray("SJIS") << QByteArray("UTF-8")
        << QByteArray("8740") << EILSEQ << QByteArray() << 932;
    QTest::newRow("SJIS, IBM extension") << QByteArray("SJIS") << QByteArray("UTF-8")
        << QByteArray("fa40") << EILSEQ << QByteArray() << 932;
    QTest::newRow("BIG-5, user-defined row") << QByteArray("BIG-5") << QByteArray("UTF-8")
        << QByteArray("8140") << EILSEQ << QByteArray() << 950;
    QTest::newRow("ISO8859-7 to UTF-8") << QByteArray("ISO8859-7") << QByteArray("UTF-8")
        << QByteArray("e1") << 0 << QByteArray("ceb1") << 0;
    // The 2003 edition's additions, which Windows' own code page 28597 lacks.
    QTest::newRow("ISO8859-7 euro sign") << QByteArray("ISO8859-7") << QByteArray("UTF-8")
        << QByteArray("a4") << 0 << QByteArray("e282ac") << 0;
    QTest::newRow("ISO8859-7 drachma sign") << QByteArray("ISO8859-7") << QByteArray("UTF-8")
        << QByteArray("a5") << 0 << QByteArray("e282af") << 0;
    QTest::newRow("UTF-8, encoded surrogate") << QByteArray("UTF-8") << QByteArray("UTF-8")
        << QByteArray("eda080") << EILSEQ << QByteArray() << 0;
  }
  void conversions() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, input);
    QFETCH(int, error);
    QFETCH(QByteArray, output);
    QFETCH(int, codePage);
#ifdef _WIN32
    // Our iconv refuses a code page the system lacks; Wine 8 has no GB18030.
    if (codePage != 0 && !IsValidCodePage(UINT(codePage)))
      QSKIP(QByteArray("this Windows has no code page " + QByteArray::number(codePage)).constData());
#else
    Q_UNUSED(codePage);
#endif
    QByteArray converted;
    const int got = convert(to, from, QByteArray::fromHex(input), 64, &converted);
    QCOMPARE(QByteArray(std::strerror(got)), QByteArray(std::strerror(error)));
    if (error == 0) QCOMPARE(converted.toHex(), output);
  }

  // Each ISO 8859 table of ours (bytes 0xA0 to 0xFF), byte by byte, against the system's code
  // page of the same part where Windows has one (code page 874 is TIS-620, which part 11 is): both read a byte the same way, or both refuse it. Only the bytes that
  // the system's older edition of a part lacks may differ; the rows above pin them down.
  void isoTablesAgreeWithTheSystem_data() {
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("newerEdition");  // hex bytes the system's edition may lack
    const struct {
      int part;
      int codePage;
      const char* newerEdition;
    } parts[] = {
        {2, 28592, ""},  {3, 28593, ""},  {4, 28594, ""},
        {5, 28595, ""},  {6, 28596, ""},
        // The system's reads 0xA1 and 0xA2 as modifier letters and lacks 2003's euro, drachma
        // and ypogegrammeni.
        {7, 28597, "a1a2a4a5aa"},
        // The system's reads 0xAF as an overline and lacks the direction marks.
        {8, 28598, "affdfe"},
        {9, 28599, ""},  {11, 874, ""}, {13, 28603, ""}, {15, 28605, ""},
    };
    for (const auto& p : parts)
      QTest::newRow(qPrintable(QString("ISO8859-%1, code page %2").arg(p.part).arg(p.codePage)))
          << p.part << p.codePage << QByteArray(p.newerEdition);
  }
  void isoTablesAgreeWithTheSystem() {
#ifndef _WIN32
    QSKIP("the tables are those of the Windows iconv; here glibc's converts");
#else
    QFETCH(int, part);
    QFETCH(int, codePage);
    QFETCH(QByteArray, newerEdition);
    if (!IsValidCodePage(UINT(codePage)))
      QSKIP(QByteArray("this Windows has no code page " + QByteArray::number(codePage)).constData());
    const QByteArray exempt = QByteArray::fromHex(newerEdition);
    QStringList differences;
    for (int byte = 0xA0; byte < 0x100; ++byte) {
      const char in = char(byte);
      QByteArray ours;
      const int error = convert("UTF-8", "ISO8859-" + QByteArray::number(part),
                                QByteArray(1, in), 8, &ours);
      wchar_t wide[4];
      const int length = ::MultiByteToWideChar(UINT(codePage), MB_ERR_INVALID_CHARS, &in, 1, wide, 4);
      // A byte the system leaves unassigned reads as a private-use character or not at all.
      const bool systemReads = length == 1 && !(wide[0] >= 0xE000 && wide[0] <= 0xF8FF);
      const QByteArray system =
          systemReads ? QString::fromWCharArray(wide, length).toUtf8() : QByteArray();
      if ((error == 0) == systemReads && (error != 0 || ours == system)) continue;
      if (exempt.contains(in)) continue;
      differences << QString("%1: ours %2, the system's %3")
                         .arg(byte, 2, 16, QChar('0'))
                         .arg(error == 0 ? QString(ours.toHex()) : QString("refused"))
                         .arg(systemReads ? QString(system.toHex()) : QString("refused"));
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join("; ")));
#endif
  }

  // A buffer too small fails with E2BIG; one just large enough takes the whole text.
  void outputRoom() {
    QByteArray converted;
    QCOMPARE(convert("GBK", "UTF-8", QByteArray::fromHex("e4b8ade4b8ad"), 3, &converted), E2BIG);
    QCOMPARE(convert("GBK", "UTF-8", QByteArray::fromHex("e4b8ade4b8ad"), 4, &converted), 0);
    QCOMPARE(converted.toHex(), QByteArray("d6d0d6d0"));
  }

  void unknownNamesAreRefused() {
    QByteArray converted;
    QCOMPARE(convert("UTF-8", "NO-SUCH-CHARSET", "a", 8, &converted), EINVAL);
    QCOMPARE(convert("NO-SUCH-CHARSET", "UTF-8", "a", 8, &converted), EINVAL);
  }
};

QTEST_GUILESS_MAIN(IconvTest)
#include "tst_iconv.moc"
