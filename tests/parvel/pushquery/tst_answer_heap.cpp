// What parsing a push answer leaves on the heap, per answer and kind of answer: Qt's JSON parser
// on its own and Parvel's whole answer handling. Parvel polls as often as once a second for
// as long as the desktop application runs, in a 32-bit process: whatever an answer leaves
// behind adds up.
//
// Qt 5.15's parser leaves the array or object value of a member whose name comes again later
// in the same object. The Windows build's Qt is built by scripts/windows/build-deps.sh with
// the parser mended (scripts/windows/qt-patches/); Debian's Qt, which the Linux build uses,
// still leaks there, which those rows expect.
#include <QByteArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "answer_kinds.h"
#include "heap_usage.h"
#include "parvel_test_kit.h"
#include "push_query.h"

namespace {

constexpr int kRounds = 4000;
// One-off allocations of the rounds (a hash growing, the log's buffers) spread over them stay
// well below this; the smallest leak seen, one dropped array of one member, is 240 bytes.
constexpr double kBoundPerAnswer = 1.0;

bool qtParserMended() {
#ifdef Q_OS_WIN
  return true;
#else
  return false;
#endif
}

}  // namespace

class AnswerHeapTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (heapBytesInUse() < 0) QSKIP("this build cannot tell the heap's bytes in use");
    QVERIFY(logFolder_.isValid());
    redirectDebugLog(logFolder_.path());  // the answer handling logs
  }

  void nothingLeftPerAnswer_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("parvel");
    QTest::addColumn<bool>("repeatsContainer");
    for (const AnswerKind& kind : kAnswerKinds) {
      // The answers whose repeated member held an array or object.
      const QByteArray name(kind.name);
      const bool repeatsContainer = name == "repeated arrays" || name == "repeated objects" ||
                                    name == "cut short, repeats" ||
                                    name == "invalid, with repeats";
      QTest::addRow("Qt's parser: %s", kind.name) << kind.body << false << repeatsContainer;
      QTest::addRow("Parvel: %s", kind.name) << kind.body << true << repeatsContainer;
    }
  }

  void nothingLeftPerAnswer() {
    QFETCH(QByteArray, body);
    QFETCH(bool, parvel);
    QFETCH(bool, repeatsContainer);

    std::function<void()> parse = [&body] { QJsonDocument::fromJson(body); };
    if (parvel) {
      parse = [this, &body] {
        PushQuery::queryPushMessageResult(0, 200, body.constData(), &query_);
      };
    }
    const double perAnswer = heapGrowthPerRound(kRounds, parse);
    qInfo("%.1f bytes left per answer", perAnswer);
    if (repeatsContainer && !qtParserMended())
      QEXPECT_FAIL("", "Debian's Qt 5.15 leaks the earlier value of a repeated member", Continue);
    QVERIFY2(perAnswer < kBoundPerAnswer, qPrintable(QString::number(perAnswer)));
  }

 private:
  QTemporaryDir logFolder_;
  PushQuery query_;
};

QTEST_GUILESS_MAIN(AnswerHeapTest)
#include "tst_answer_heap.moc"
