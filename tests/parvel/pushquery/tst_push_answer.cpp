// Answers of the push-message service, handed straight to the completion function: what is
// logged, what is emitted, and what happens to the poll period.
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "parvel_test_kit.h"
#include "push_query.h"

using namespace parvellog;

namespace {

struct Entry {
  LogRecord record;
  QByteArray message;
};

// The parser's own error number for a text, so the table does not hard-code Qt's numbering.
int parseErrorOf(const QByteArray& text) {
  QJsonParseError error{};
  QJsonDocument::fromJson(text, &error);
  return error.error;
}

QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

}  // namespace

Q_DECLARE_METATYPE(QList<Entry>)

class PushAnswerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void handlesAnswer_data();
  void handlesAnswer();
  void nullBodyOrNoQueryIsNotParsed();
  void equalRateLeavesTimerRunning();
  void startsWithTenSecondPeriod();
  void metaObjectListsSignalThenSlot();

 private:
  QTemporaryDir logDir_;
  QString logPath_;
};

void PushAnswerTest::initTestCase() {
  QVERIFY(logDir_.isValid());
  redirectDebugLog(logDir_.path());
  logPath_ = logDir_.filePath("ctdebug.log");
}

void PushAnswerTest::init() { QFile::remove(logPath_); }

void PushAnswerTest::handlesAnswer_data() {
  // The HTTP status or transport failure the service reports. It is only logged: an answer is
  // parsed and acted on whatever it is, so the rows spread over success, failure and odd codes.
  QTest::addColumn<int>("code");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("result");
  QTest::addColumn<QStringList>("emitted");
  QTest::addColumn<int>("period");
  QTest::addColumn<QList<Entry>>("entries");  // of PushQuery::parsePushMessage, in order

  const QList<Entry> okEntry{{kAnswerMessage, "ok"}};
  const QByteArray success =
      R"({"code":100,"message":"ok","data":{"rate":30,"systemMess":[{"id":1,"title":"Hi"}],)"
      R"("activityMess":[],"memberMess":[{"id":2},{"id":3, "n": [1, 2]}]}})";
  QTest::newRow("two categories, rate 30") << 200
      << success << -1
      << QStringList{R"([{"id":1,"title":"Hi"}])", R"([{"id":2},{"id":3,"n":[1,2]}])"} << 30
      << okEntry;
  QTest::newRow("four categories in fixed order") << 0
      << QByteArray(R"({"code":100,"message":"ok","data":{"dilatationMess":["d"],)"
                    R"("memberMess":["m"],"activityMess":["a"],"systemMess":["s"]}})")
      << -1 << QStringList{R"(["s"])", R"(["a"])", R"(["m"])", R"(["d"])"} << 10 << okEntry;
  QTest::newRow("non-ASCII messages pass through") << -28
      << QString(R"({"code":100,"message":"ok","data":{"systemMess":["标签 ✓"]}})").toUtf8()
      << -1 << QStringList{QString(R"(["标签 ✓"])")} << 10 << okEntry;

  auto withRate = [](const QByteArray& rate) {
    return R"({"code":100,"message":"ok","data":{"rate":)" + rate + "}}";
  };
  QTest::newRow("rate 0") << 500 << withRate("0") << -1 << QStringList{} << 10 << okEntry;
  QTest::newRow("negative rate") << 404 << withRate("-30") << -1 << QStringList{} << 10 << okEntry;
  QTest::newRow("fractional rate") << 100 << withRate("12.5") << -1 << QStringList{} << 10
                                   << okEntry;
  QTest::newRow("rate as text") << 302 << withRate(R"("30")") << -1 << QStringList{} << 10
                                << okEntry;
  QTest::newRow("largest rate that fits") << -6 << withRate("2147483") << -1 << QStringList{}
                                          << 2147483 << okEntry;
  QTest::newRow("rate beyond the timer") << 200 << withRate("2147484") << -1 << QStringList{} << 10
                                         << okEntry;
  QTest::newRow("rate beyond 32 bits") << 503 << withRate("1e12") << -1 << QStringList{} << 10
                                       << okEntry;

  // The service's own code 100 does not stand in for the answer's "code".
  QTest::newRow("code as text") << 100 << QByteArray(R"({"code":"100","data":{"systemMess":[1]}})") << 0
                                << QStringList{} << 10 << QList<Entry>{{kAnswerNotSuccess, "retCode = 0"}};
  QTest::newRow("other code") << 401 << QByteArray(R"({"code":401,"message":"no","data":{}})") << 0
                              << QStringList{} << 10 << QList<Entry>{{kAnswerNotSuccess, "retCode = 401"}};
  QTest::newRow("fractional code") << 200 << QByteArray(R"({"code":100.5})") << 0 << QStringList{} << 10
                                   << QList<Entry>{{kAnswerNotSuccess, "retCode = 0"}};
  QTest::newRow("huge code") << 0 << QByteArray(R"({"code":1e300})") << 0 << QStringList{} << 10
                             << QList<Entry>{{kAnswerNotSuccess, "retCode = 0"}};
  QTest::newRow("no code") << 500 << QByteArray(R"({ "data" : { "systemMess" : [1] } })") << 0
                           << QStringList{} << 10
                           << QList<Entry>{{kAnswerWithoutCode, R"(No code ===> {"data":{"systemMess":[1]}})"}};
  QTest::newRow("empty object") << 204 << QByteArray("{}") << 0 << QStringList{} << 10
                                << QList<Entry>{{kAnswerWithoutCode, "No code ===> {}"}};
  QTest::newRow("no data") << -7 << QByteArray(R"({"code":100})") << -1 << QStringList{} << 10
                           << QList<Entry>{{kAnswerMessage, ""}, {kAnswerWithoutData, R"(No data object. ===> {"code":100})"}};
  QTest::newRow("data not an object") << 200
      << QByteArray(R"({"code":100,"message":"ok","data":[{"systemMess":[1]}]})") << -1
      << QStringList{} << 10
      << QList<Entry>{{kAnswerMessage, "ok"},
                      {kAnswerWithoutData, R"(No data object. ===> {"code":100,"data":[{"systemMess":[1]}],"message":"ok"})"}};
  QTest::newRow("array document") << 400 << QByteArray("[1]") << -1 << QStringList{} << 10
                                  << QList<Entry>{};
  QTest::newRow("not JSON") << 502 << QByteArray("abc") << -1 << QStringList{} << 10
                            << QList<Entry>{{kAnswerNotJson, "to json document fail. jsonError = " +
                                                      QByteArray::number(parseErrorOf("abc"))}};
  QTest::newRow("truncated JSON") << -56 << QByteArray(R"({"code":100,"data":{)") << -1 << QStringList{}
                                  << 10
                                  << QList<Entry>{{kAnswerNotJson, "to json document fail. jsonError = " +
                                                            QByteArray::number(parseErrorOf(R"({"code":100,"data":{)"))}};
  QTest::newRow("empty body") << 200 << QByteArray() << 0 << QStringList{} << 10 << QList<Entry>{};
  QTest::newRow("format characters in message") << 201
      << QByteArray(R"({"code":100,"message":"%d%s%n %x 100%","data":{}})") << -1 << QStringList{}
      << 10 << QList<Entry>{{kAnswerMessage, "%d%s%n %x 100%"}};
  QTest::newRow("non-ASCII message") << 0
      << QString(R"({"code":100,"message":"新消息","data":{}})").toUtf8() << -1 << QStringList{}
      << 10 << QList<Entry>{{kAnswerMessage, QString("新消息").toLocal8Bit()}};
  QTest::newRow("wrong member types") << 418
      << QByteArray(R"({"code":100,"message":42,"data":{"rate":"x","systemMess":{"a":1},)"
                    R"("activityMess":"[1]","memberMess":7,"dilatationMess":null}})")
      << -1 << QStringList{} << 10 << QList<Entry>{{kAnswerMessage, ""}};

  // The parser keeps the last of several members with one name (Qt 5's own parser leaks the
  // arrays and objects of the earlier ones; nothing on our side can avoid that).
  QTest::newRow("repeated member names") << 200
      << QByteArray(R"({"code":100,"message":"ok","data":{"systemMess":["a"],"rate":20,)"
                    R"("systemMess":["b"],"rate":40},"data":{"systemMess":["c"]}})")
      << -1 << QStringList{R"(["c"])"} << 10 << okEntry;

  const QByteArray tooDeep = nested(100000);
  QTest::newRow("nesting too deep") << 200
      << tooDeep << -1 << QStringList{} << 10
      << QList<Entry>{{kAnswerNotJson, "to json document fail. jsonError = " +
                                QByteArray::number(parseErrorOf(tooDeep))}};
  const QByteArray deepMessage = nested(500);
  QTest::newRow("deep message passes through") << 500
      << R"({"code":100,"message":"ok","data":{"memberMess":)" + deepMessage + "}}" << -1
      << QStringList{QString::fromLatin1(deepMessage)} << 10 << okEntry;

  const QByteArray bulk(4 * 1024 * 1024, 'x');
  QTest::newRow("several MiB of messages") << -23
      << R"({"code":100,"message":"ok","data":{"systemMess":[")" + bulk + R"("]}})" << -1
      << QStringList{"[\"" + QString::fromLatin1(bulk) + "\"]"} << 10 << okEntry;
  QTest::newRow("several MiB of garbage") << 200
      << QByteArray(5 * 1024 * 1024, '{') << -1 << QStringList{} << 10
      << QList<Entry>{{kAnswerNotJson, "to json document fail. jsonError = " +
                                QByteArray::number(parseErrorOf(QByteArray(5 * 1024 * 1024, '{')))}};
}

void PushAnswerTest::handlesAnswer() {
  QFETCH(int, code);
  QFETCH(QByteArray, body);
  QFETCH(int, result);
  QFETCH(QStringList, emitted);
  QFETCH(int, period);
  QFETCH(QList<Entry>, entries);

  PushQuery query;
  QSignalSpy spy(&query, &PushQuery::showMessagePushHintSignal);
  QCOMPARE(PushQuery::queryPushMessageResult(7, code, body.constData(), &query), result);

  QCOMPARE(spy.size(), emitted.size());
  for (int i = 0; i < spy.size(); ++i) {
    const QVariant value = spy[i].at(0);
    QCOMPARE(value.userType(), int(QMetaType::QString));
    QCOMPARE(value.toString(), emitted[i]);
  }
  QCOMPARE(query.period(), period);
  QCOMPARE(query.pollTimer()->interval(), period * 1000);
  QVERIFY(query.pollTimer()->isActive());

  const QList<LogLine> lines = readLogLines(logPath_);
  QVERIFY(!lines.isEmpty());
  QCOMPARE(recordKey(lines[0]), recordKey(kAnswerCode));
  QCOMPARE(lines[0].message, "code = " + QByteArray::number(code));
  const QList<LogLine> parsing = lines.mid(1);
  QCOMPARE(parsing.size(), entries.size());
  for (int i = 0; i < parsing.size(); ++i) {
    QCOMPARE(recordKey(parsing[i]), recordKey(entries[i].record));
    // The log cuts a message at 10,239 bytes; compare what fits.
    QCOMPARE(parsing[i].message, entries[i].message.left(parsing[i].message.size()));
    QVERIFY(parsing[i].message.size() == entries[i].message.size() ||
            parsing[i].message.size() > 10000);
  }
}

void PushAnswerTest::nullBodyOrNoQueryIsNotParsed() {
  PushQuery query;
  QSignalSpy spy(&query, &PushQuery::showMessagePushHintSignal);
  QCOMPARE(PushQuery::queryPushMessageResult(0, -1, nullptr, &query), 0);
  const QByteArray body = R"({"code":100,"data":{"systemMess":[1]}})";
  QCOMPARE(PushQuery::queryPushMessageResult(0, 200, body.constData(), nullptr), 0);
  QCOMPARE(spy.size(), 0);

  const QList<LogLine> lines = readLogLines(logPath_);
  QCOMPARE(lines.size(), 2);
  QCOMPARE(lines[0].message, QByteArray("code = -1"));
  QCOMPARE(lines[1].message, QByteArray("code = 200"));
}

void PushAnswerTest::equalRateLeavesTimerRunning() {
  PushQuery query;
  auto answer = [&query](int rate) {
    const QByteArray body = R"({"code":100,"data":{"rate":)" + QByteArray::number(rate) + "}}";
    return PushQuery::queryPushMessageResult(0, 200, body.constData(), &query);
  };
  QCOMPARE(answer(30), -1);
  QCOMPARE(query.pollTimer()->interval(), 30000);
  // The timer is coarse (its expiry may move by a few percent), so allow a second of slack.
  const int before = query.pollTimer()->remainingTime();
  QTest::qWait(1500);

  QCOMPARE(answer(30), -1);
  const int after = query.pollTimer()->remainingTime();
  QVERIFY2(after <= before - 1000, qPrintable(QString("%1 -> %2").arg(before).arg(after)));

  QCOMPARE(answer(45), -1);  // a new period restarts the count
  QCOMPARE(query.period(), 45);
  QCOMPARE(query.pollTimer()->interval(), 45000);
  QVERIFY(query.pollTimer()->remainingTime() > 44000);
  QVERIFY(!query.pollTimer()->isSingleShot());
}

void PushAnswerTest::startsWithTenSecondPeriod() {
  PushQuery query;
  QCOMPARE(query.period(), 10);
  QCOMPARE(query.pollTimer()->interval(), 10000);
  QVERIFY(query.pollTimer()->isActive());
  QVERIFY(!query.pollTimer()->isSingleShot());
  QCOMPARE(query.pollTimer()->parent(), &query);
  QVERIFY(query.pollTimer()->remainingTime() > 9000);  // no poll at once
  QVERIFY(readLogLines(logPath_).isEmpty());
}

void PushAnswerTest::metaObjectListsSignalThenSlot() {
  const QMetaObject& meta = PushQuery::staticMetaObject;
  QCOMPARE(meta.className(), "PushQuery");
  QCOMPARE(meta.methodCount() - meta.methodOffset(), 2);
  const QMetaMethod signal = meta.method(meta.methodOffset());
  QCOMPARE(signal.methodSignature(), QByteArray("showMessagePushHintSignal(QVariant)"));
  QCOMPARE(signal.methodType(), QMetaMethod::Signal);
  QCOMPARE(signal.access(), QMetaMethod::Public);
  const QMetaMethod slot = meta.method(meta.methodOffset() + 1);
  QCOMPARE(slot.methodSignature(), QByteArray("onTimeoutSlot()"));
  QCOMPARE(slot.methodType(), QMetaMethod::Slot);
  QCOMPARE(slot.access(), QMetaMethod::Private);
}

QTEST_GUILESS_MAIN(PushAnswerTest)
#include "tst_push_answer.moc"
