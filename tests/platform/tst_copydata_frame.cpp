// Decoding of what arrives on a window's socket in the POSIX window layer: requests as a window
// reads them and title answers as a finder reads them, from byte streams that are whole, cut
// short or not ours at all.
#include <QtTest>
#include <cstring>

#include "platform/copydata_frame_posix.h"

namespace cd = platform::copydata;

namespace {

// A peer's byte stream; reading past its end fails, as a closed connection does.
cd::ReadExactly streamOf(const QByteArray& bytes, int& at) {
  return [&bytes, &at](void* data, std::size_t size) {
    if (size > static_cast<std::size_t>(bytes.size() - at)) return false;
    if (size > 0) std::memcpy(data, bytes.constData() + at, size);
    at += static_cast<int>(size);
    return true;
  };
}

template <typename T>
QByteArray raw(T value) {
  return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

QByteArray copyDataFrame(quint64 kind, quint64 announced, const QByteArray& payload) {
  return raw(cd::kMagic) + raw(cd::kCopyData) + raw(quint32(77)) + raw(kind) + raw(announced) +
         payload;
}

}  // namespace

Q_DECLARE_METATYPE(cd::RequestKind)

class CopyDataFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void request_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<cd::RequestKind>("kind");
    QTest::addColumn<QByteArray>("bytes");  // of a copy-data request

    QTest::newRow("copy-data") << copyDataFrame(100, 5, "[1,2]") << cd::RequestKind::kCopyData
                               << QByteArray("[1,2]");
    QTest::newRow("empty copy-data") << copyDataFrame(100, 0, "") << cd::RequestKind::kCopyData
                                     << QByteArray();
    QTest::newRow("bytes after the announced size are not taken")
        << copyDataFrame(100, 2, "abcd") << cd::RequestKind::kCopyData << QByteArray("ab");
    QTest::newRow("title query") << raw(cd::kMagic) + raw(cd::kTitleQuery)
                                 << cd::RequestKind::kTitleQuery << QByteArray();
    QTest::newRow("probe: nothing sent") << QByteArray() << cd::RequestKind::kNone << QByteArray();
    QTest::newRow("wrong magic") << raw(quint32(0x31574352)) + raw(cd::kTitleQuery)
                                 << cd::RequestKind::kNone << QByteArray();
    QTest::newRow("unknown operation") << raw(cd::kMagic) + raw(quint32(3))
                                       << cd::RequestKind::kNone << QByteArray();
    QTest::newRow("header cut short") << copyDataFrame(100, 5, "").left(20)
                                      << cd::RequestKind::kNone << QByteArray();
    QTest::newRow("fewer bytes than announced")
        << copyDataFrame(100, 6, "[1,2]") << cd::RequestKind::kNone << QByteArray();
    QTest::newRow("size beyond any memory, few bytes sent")
        << copyDataFrame(100, ~quint64(0), "abc") << cd::RequestKind::kNone << QByteArray();
  }

  void request() {
    QFETCH(QByteArray, stream);
    QFETCH(cd::RequestKind, kind);
    QFETCH(QByteArray, bytes);
    int at = 0;
    platform::CopyDataMessage message;
    QCOMPARE(cd::readRequest(streamOf(stream, at), message), kind);
    if (kind == cd::RequestKind::kCopyData) {
      QCOMPARE(QByteArray::fromStdString(message.bytes), bytes);
      QCOMPARE(message.sender, platform::WindowHandle(77));
      QCOMPARE(message.kind, std::uintptr_t(100));
    }
  }

  void titleAnswer_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("title");

    const QString quillo = QStringLiteral("Quillo 标签");
    const QByteArray units(reinterpret_cast<const char*>(quillo.utf16()), quillo.size() * 2);
    QTest::newRow("title") << raw(quint32(quillo.size())) + units << true << quillo;
    QTest::newRow("empty title") << raw(quint32(0)) << true << QString();
    QTest::newRow("nothing") << QByteArray() << false << QString();
    QTest::newRow("cut short") << raw(quint32(quillo.size())) + units.left(5) << false << QString();
    QTest::newRow("longest title announced, not sent")
        << raw(cd::kMaxTitleLength) << false << QString();
    QTest::newRow("beyond the title limit")
        << raw(quint32(cd::kMaxTitleLength + 1)) + units << false << QString();
  }

  void titleAnswer() {
    QFETCH(QByteArray, stream);
    QFETCH(bool, read);
    QFETCH(QString, title);
    int at = 0;
    std::u16string got;
    QCOMPARE(cd::readTitleAnswer(streamOf(stream, at), got), read);
    if (read) QCOMPARE(QString::fromStdU16String(got), title);
  }
};

QTEST_APPLESS_MAIN(CopyDataFrameTest)
#include "tst_copydata_frame.moc"
