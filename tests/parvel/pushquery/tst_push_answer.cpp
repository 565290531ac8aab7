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

namespace {

struct Entry {
  std::uint32_t line;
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
  void repeatedNames_data();
  void repeatedNames();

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
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("result");
  QTest::addColumn<QStringList>("emitted");
  QTest::addColumn<int>("period");
  QTest::addColumn<QList<Entry>>("entries");  // of PushQuery::parsePushMessage, in order

  const QList<Entry> okEntry{{132, "ok"}};
  const QByteArray success =
      R"({"code":100,"message":"ok","data":{"rate":30,"systemMess":[{"id":1,"title":"Hi"}],)"
      R"("activityMess":[],"memberMess":[{"id":2},{"id":3, "n": [1, 2]}]}})";
  QTest::newRow("two categories, rate 30")
      << success << -1
      << QStringList{R"([{"id":1,"title":"Hi"}])", R"([{"id":2},{"id":3,"n":[1,2]}])"} << 30
      << okEntry;
  QTest::newRow("four categories in fixed order")
      << QByteArray(R"({"code":100,"message":"ok","data":{"dilatationMess":["d"],)"
                    R"("memberMess":["m"],"activityMess":["a"],"systemMess":["s"]}})")
      << -1 << QStringList{R"(["s"])", R"(["a"])", R"(["m"])", R"(["d"])"} << 10 << okEntry;
  QTest::newRow("non-ASCII messages pass through")
      << QString(R"({"code":100,"message":"ok","data":{"systemMess":["标签 ✓"]}})").toUtf8()
      << -1 << QStringList{QString(R"(["标签 ✓"])")} << 10 << okEntry;

  auto withRate = [](const QByteArray& rate) {
    return R"({"code":100,"message":"ok","data":{"rate":)" + rate + "}}";
  };
  QTest::newRow("rate 0") << withRate("0") << -1 << QStringList{} << 10 << okEntry;
  QTest::newRow("negative rate") << withRate("-30") << -1 << QStringList{} << 10 << okEntry;
  QTest::newRow("fractional rate") << withRate("12.5") << -1 << QStringList{} << 10 << okEntry;
  QTest::newRow("rate as text") << withRate(R"("30")") << -1 << QStringList{} << 10 << okEntry;
  QTest::newRow("largest rate that fits") << withRate("2147483") << -1 << QStringList{}
                                          << 2147483 << okEntry;
  QTest::newRow("rate beyond the timer") << withRate("2147484") << -1 << QStringList{} << 10
                                         << okEntry;
  QTest::newRow("rate beyond 32 bits") << withRate("1e12") << -1 << QStringList{} << 10 << okEntry;

  QTest::newRow("code as text") << QByteArray(R"({"code":"100","data":{"systemMess":[1]}})") << 0
                                << QStringList{} << 10 << QList<Entry>{{166, "retCode = 0"}};
  QTest::newRow("other code") << QByteArray(R"({"code":401,"message":"no","data":{}})") << 0
                              << QStringList{} << 10 << QList<Entry>{{166, "retCode = 401"}};
  QTest::newRow("fractional code") << QByteArray(R"({"code":100.5})") << 0 << QStringList{} << 10
                                   << QList<Entry>{{166, "retCode = 0"}};
  QTest::newRow("huge code") << QByteArray(R"({"code":1e300})") << 0 << QStringList{} << 10
                             << QList<Entry>{{166, "retCode = 0"}};
  QTest::newRow("no code") << QByteArray(R"({ "data" : { "systemMess" : [1] } })") << 0
                           << QStringList{} << 10
                           << QList<Entry>{{172, R"(No code ===> {"data":{"systemMess":[1]}})"}};
  QTest::newRow("empty object") << QByteArray("{}") << 0 << QStringList{} << 10
                                << QList<Entry>{{172, "No code ===> {}"}};
  QTest::newRow("no data") << QByteArray(R"({"code":100})") << -1 << QStringList{} << 10
                           << QList<Entry>{{132, ""}, {161, R"(No data object. ===> {"code":100})"}};
  QTest::newRow("data not an object")
      << QByteArray(R"({"code":100,"message":"ok","data":[{"systemMess":[1]}]})") << -1
      << QStringList{} << 10
      << QList<Entry>{{132, "ok"},
                      {161, R"(No data object. ===> {"code":100,"data":[{"systemMess":[1]}],"message":"ok"})"}};
  QTest::newRow("array document") << QByteArray("[1]") << -1 << QStringList{} << 10
                                  << QList<Entry>{};
  QTest::newRow("not JSON") << QByteArray("abc") << -1 << QStringList{} << 10
                            << QList<Entry>{{115, "to json document fail. jsonError = " +
                                                      QByteArray::number(parseErrorOf("abc"))}};
  QTest::newRow("truncated JSON") << QByteArray(R"({"code":100,"data":{)") << -1 << QStringList{}
                                  << 10
                                  << QList<Entry>{{115, "to json document fail. jsonError = " +
                                                            QByteArray::number(parseErrorOf(R"({"code":100,"data":{)"))}};
  QTest::newRow("empty body") << QByteArray() << 0 << QStringList{} << 10 << QList<Entry>{};
  QTest::newRow("format characters in message")
      << QByteArray(R"({"code":100,"message":"%d%s%n %x 100%","data":{}})") << -1 << QStringList{}
      << 10 << QList<Entry>{{132, "%d%s%n %x 100%"}};
  QTest::newRow("non-ASCII message")
      << QString(R"({"code":100,"message":"新消息","data":{}})").toUtf8() << -1 << QStringList{}
      << 10 << QList<Entry>{{132, QString("新消息").toLocal8Bit()}};
  QTest::newRow("wrong member types")
      << QByteArray(R"({"code":100,"message":42,"data":{"rate":"x","systemMess":{"a":1},)"
                    R"("activityMess":"[1]","memberMess":7,"dilatationMess":null}})")
      << -1 << QStringList{} << 10 << QList<Entry>{{132, ""}};

  // The parser keeps the last of several members with one name (more in repeatedNames()).
  QTest::newRow("repeated member names")
      << QByteArray(R"({"code":100,"message":"ok","data":{"systemMess":["a"],"rate":20,)"
                    R"("systemMess":["b"],"rate":40},"data":{"systemMess":["c"]}})")
      << -1 << QStringList{R"(["c"])"} << 10 << okEntry;

  const QByteArray tooDeep = nested(100000);
  QTest::newRow("nesting too deep")
      << tooDeep << -1 << QStringList{} << 10
      << QList<Entry>{{115, "to json document fail. jsonError = " +
                                QByteArray::number(parseErrorOf(tooDeep))}};
  const QByteArray deepMessage = nested(500);
  QTest::newRow("deep message passes through")
      << R"({"code":100,"message":"ok","data":{"memberMess":)" + deepMessage + "}}" << -1
      << QStringList{QString::fromLatin1(deepMessage)} << 10 << okEntry;

  const QByteArray bulk(4 * 1024 * 1024, 'x');
  QTest::newRow("several MiB of messages")
      << R"({"code":100,"message":"ok","data":{"systemMess":[")" + bulk + R"("]}})" << -1
      << QStringList{"[\"" + QString::fromLatin1(bulk) + "\"]"} << 10 << okEntry;
  QTest::newRow("several MiB of garbage")
      << QByteArray(5 * 1024 * 1024, '{') << -1 << QStringList{} << 10
      << QList<Entry>{{115, "to json document fail. jsonError = " +
                                QByteArray::number(parseErrorOf(QByteArray(5 * 1024 * 1024, '{')))}};
}

void PushAnswerTest::handlesAnswer() {
  QFETCH(QByteArray, body);
  QFETCH(int, result);
  QFETCH(QStringList, emitted);
  QFETCH(int, period);
  QFETCH(QList<Entry>, entries);

  PushQuery query;
  QSignalSpy spy(&query, &PushQuery::showMessagePushHintSignal);
  QCOMPARE(PushQuery::queryPushMessageResult(7, 200, body.constData(), &query), result);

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
  QCOMPARE(lines[0].tag, QByteArray("PushQuery::queryPushMessageResult"));
  QCOMPARE(lines[0].line, 253u);
  QCOMPARE(lines[0].level, 0);
  QCOMPARE(lines[0].message, QByteArray("code = 200"));
  const QList<LogLine> parsing = lines.mid(1);
  QCOMPARE(parsing.size(), entries.size());
  for (int i = 0; i < parsing.size(); ++i) {
    QCOMPARE(parsing[i].tag, QByteArray("PushQuery::parsePushMessage"));
    QCOMPARE(parsing[i].level, 4);
    QCOMPARE(parsing[i].line, entries[i].line);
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

// Repeated member names in answers the parser is handed without their earlier members: the
// same checks as handlesAnswer(), on answers where that rewriting must keep the last member of
// a name and must not change the parser's verdict on text it rejects.
void PushAnswerTest::repeatedNames_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("result");
  QTest::addColumn<QStringList>("emitted");
  QTest::addColumn<int>("period");
  QTest::addColumn<QList<Entry>>("entries");

  const QList<Entry> okEntry{{132, "ok"}};
  // Past 16 members Qt's parser alone keeps an arbitrary one of the repeats.
  QByteArray manyRepeats = R"({"code":100,"message":"ok","data":{)";
  for (int i = 0; i < 20; ++i) manyRepeats += R"("systemMess":[)" + QByteArray::number(i) + "],";
  manyRepeats += R"("rate":30,"rate":40}})";
  QTest::newRow("last of twenty") << manyRepeats << -1 << QStringList{"[19]"} << 40 << okEntry;
  // The same name in twenty spellings, letters written as escapes or not.
  const QByteArray name = "systemMess";
  QByteArray spellings = R"({"code":100,"message":"ok","data":{)";
  for (int i = 0; i < 20; ++i) {
    QByteArray spelled;
    for (int j = 0; j < name.size(); ++j)
      spelled +=
          (i >> j) & 1 ? "\\u00" + QByteArray::number(name[j], 16) : QByteArray(1, name[j]);
    spellings += '"' + spelled + "\":[" + QByteArray::number(i) + "],";
  }
  spellings += R"("rate":30}})";
  QTest::newRow("last of twenty spellings") << spellings << -1 << QStringList{"[19]"} << 30
                                            << okEntry;
  QTest::newRow("repeats inside repeats")
      << QByteArray(R"({"code":100,"message":"ok","data":{"systemMess":[{"a":[1],"a":[2]}],)"
                    R"("systemMess":[{"b":{"x":1},"b":{"y":[2]}}]}})")
      << -1 << QStringList{R"([{"b":{"y":[2]}}])"} << 10 << okEntry;
  QTest::newRow("separators inside strings")
      << QByteArray(R"({"code":100,"message":"},{\"","data":{"memberMess":["{\"a\":1,"],)"
                    R"("memberMess":["]},\"x:"]},"message":"ok"})")
      << -1 << QStringList{R"(["]},\"x:"])"} << 10 << okEntry;

  auto parseFailure = [](const QByteArray& text) {
    return QList<Entry>{
        {115, "to json document fail. jsonError = " + QByteArray::number(parseErrorOf(text))}};
  };
  const QByteArray invalidEarlier =
      R"({"code":100,"message":"ok","data":{"systemMess":[tru],"systemMess":["b"]}})";
  const QByteArray invalidName =
      R"({"code":100,"message":"ok","data":{"\uZZZZ":[1],"\uZZZZ":[2]}})";
  const QByteArray cutShort =
      R"({"code":100,"data":{"systemMess":[1],"systemMess":[2]},"memberMess":[)";
  const QByteArray trailingComma = R"({"code":100,"data":{"systemMess":[1],"systemMess":[2]},})";
  QTest::newRow("invalid value in an earlier repeat")
      << invalidEarlier << -1 << QStringList{} << 10 << parseFailure(invalidEarlier);
  QTest::newRow("invalid repeated name")
      << invalidName << -1 << QStringList{} << 10 << parseFailure(invalidName);
  QTest::newRow("cut short after repeats")
      << cutShort << -1 << QStringList{} << 10 << parseFailure(cutShort);
  QTest::newRow("trailing comma after repeats")
      << trailingComma << -1 << QStringList{} << 10 << parseFailure(trailingComma);
}

void PushAnswerTest::repeatedNames() { handlesAnswer(); }

QTEST_GUILESS_MAIN(PushAnswerTest)
#include "tst_push_answer.moc"
