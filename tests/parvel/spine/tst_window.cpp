// The hidden window: its set-up, its refusal to close, and forwarding of batches into a real
// desktop-application stand-in.
#include <QCloseEvent>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "parvel_test_kit.h"
#include "parvel_window.h"
#include "push_query.h"
#include "quillo_process.h"
#include "test_environment.h"

namespace {

QStringList g_debugMessages;

void captureDebug(QtMsgType, const QMessageLogContext&, const QString& message) {
  g_debugMessages << message;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void setsUpAsAHiddenPopup();
  void metaObjectListsTheTwoSlots();
  void refusesToClose();
  void forwardsToTheRightWindow_data();
  void forwardsToTheRightWindow();
  void reportsANonZeroAnswer();
  void fourCategoriesBecomeFourMessages();

 private:
  QString recordOf(const QString& name) const { return environment_->root() + "/" + name + ".rec"; }
  // Records of `name` that came since the last call; waits for `count` of them (0: no wait).
  QVector<QuilloProcess::Record> newRecords(const QString& name, int count);

  QMap<QString, int> seen_;

  std::unique_ptr<TestEnvironment> environment_;
  QString logPath_;
  QuilloProcess quilloA_, quilloB_, quilloUntitled_;
  quint32 staleHandle_ = 0;
};

void WindowTest::initTestCase() {
  environment_ = std::make_unique<TestEnvironment>();
  QVERIFY(environment_->isValid());
  redirectDebugLog(environment_->makeFolder("log"));
  logPath_ = environment_->root() + "/log/ctdebug.log";

  QVERIFY2(quilloA_.start(QString("Quillo A – 标签"), recordOf("a")), qPrintable(quilloA_.errorString()));
  QVERIFY2(quilloB_.start("Quillo B", recordOf("b")), qPrintable(quilloB_.errorString()));
  QVERIFY2(quilloUntitled_.start("", recordOf("untitled")), qPrintable(quilloUntitled_.errorString()));
  QuilloProcess gone;
  QVERIFY2(gone.start("Quillo Gone"), qPrintable(gone.errorString()));
  staleHandle_ = gone.handle();
  QVERIFY(gone.stop());
}

void WindowTest::cleanupTestCase() {
  quilloA_.stop();
  quilloB_.stop();
  quilloUntitled_.stop();
  environment_.reset();
}

void WindowTest::init() { QFile::remove(logPath_); }

QVector<QuilloProcess::Record> WindowTest::newRecords(const QString& name, int count) {
  // Quillo.exe keeps its record file open, so the file grows over the whole test.
  const int before = seen_.value(name);
  const QVector<QuilloProcess::Record> all =
      count > 0 ? QuilloProcess::waitForRecords(recordOf(name), before + count)
                : QuilloProcess::readRecords(recordOf(name));
  seen_[name] = all.size();
  return all.mid(before);
}

void WindowTest::setsUpAsAHiddenPopup() {
  parvel window;
  QCOMPARE(window.objectName(), QString("parvelClass"));
  QCOMPARE(window.size(), QSize(600, 400));
  QVERIFY(window.centralWidget());
  QCOMPARE(window.centralWidget()->objectName(), QString("centralWidget"));
  QCOMPARE(window.centralWidget()->parent(), &window);
  QCOMPARE(window.windowTitle(), QString("parvel"));
  QCOMPARE(int(window.windowFlags()), 0x809);
  QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
  QVERIFY(!window.isVisible());
  QVERIFY(!window.testAttribute(Qt::WA_WState_Created));  // no native window
  QCOMPARE(window.effectiveWinId(), WId(0));
  QVERIFY(window.findChildren<QTimer*>().isEmpty());

  window.setTargetWindow("Quillo B", 1234);
  QCOMPARE(window.targetWindowTitle(), QString("Quillo B"));
  QCOMPARE(window.targetWindowHandle(), 1234);
  const QList<QTimer*> timers = window.findChildren<QTimer*>();
  QCOMPARE(timers.size(), 1);
  QCOMPARE(timers[0]->interval(), 3000);
  QVERIFY(timers[0]->isActive());
  QVERIFY(!timers[0]->isSingleShot());
}

void WindowTest::metaObjectListsTheTwoSlots() {
  const QMetaObject& meta = parvel::staticMetaObject;
  QCOMPARE(meta.className(), "parvel");
  QCOMPARE(meta.methodCount() - meta.methodOffset(), 2);
  const QMetaMethod forward = meta.method(meta.methodOffset());
  QCOMPARE(forward.methodSignature(), QByteArray("showMessagePushHintSlot(QVariant)"));
  QCOMPARE(forward.methodType(), QMetaMethod::Slot);
  QCOMPARE(forward.access(), QMetaMethod::Public);
  QCOMPARE(QByteArray(forward.typeName()), QByteArray("void"));
  const QMetaMethod close = meta.method(meta.methodOffset() + 1);
  QCOMPARE(close.methodSignature(), QByteArray("close()"));
  QCOMPARE(close.methodType(), QMetaMethod::Slot);
  QCOMPARE(close.access(), QMetaMethod::Public);
  QCOMPARE(QByteArray(close.typeName()), QByteArray("bool"));
  QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 0);
}

void WindowTest::refusesToClose() {
  parvel window;
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  QSignalSpy destroyed(&window, &QObject::destroyed);

  bool result = false;
  QVERIFY(QMetaObject::invokeMethod(&window, "close", Qt::DirectConnection,
                                    Q_RETURN_ARG(bool, result)));
  QVERIFY(result);

  QCloseEvent event;
  event.accept();
  QCoreApplication::sendEvent(&window, &event);
  QVERIFY(!event.isAccepted());

  QCoreApplication::processEvents();
  QCOMPARE(destroyed.size(), 0);
  QVERIFY(!window.isVisible());
  QCOMPARE(window.objectName(), QString("parvelClass"));
}

void WindowTest::forwardsToTheRightWindow_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("handleOf");  // "a", "b", "stale" or "none"
  QTest::addColumn<QVariant>("data");
  QTest::addColumn<QString>("receiver");  // record that gets the message; empty for none
  QTest::addColumn<parvellog::LogRecord>("logged");  // no tag: nothing logged

  const QVariant batch(QString(R"([{"id":1,"title":"新消息 ✓"}])"));
  const parvellog::LogRecord byTitle = parvellog::kSentToTitledWindow;
  const parvellog::LogRecord byHandle = parvellog::kSentToHandleWindow;
  const parvellog::LogRecord nothing{};
  QTest::newRow("title wins over another live handle")
      << QString("Quillo A – 标签") << "b" << batch << "a" << byTitle;
  QTest::newRow("title found ignoring case")
      << QString("QUILLO b") << "none" << batch << "b" << byTitle;
  QTest::newRow("handle when the title names nothing")
      << QString("No Such Window") << "b" << batch << "b" << byHandle;
  QTest::newRow("empty title looked up as it is")
      << QString() << "b" << batch << "untitled" << byTitle;
  QTest::newRow("stale handle dropped silently")
      << QString("No Such Window") << "stale" << batch << QString() << nothing;
  QTest::newRow("no handle dropped silently")
      << QString("No Such Window") << "none" << batch << QString() << nothing;
  QTest::newRow("one ASCII byte")
      << QString("Quillo B") << "none" << QVariant(QString("x")) << "b" << byTitle;
}

void WindowTest::forwardsToTheRightWindow() {
  QFETCH(QString, title);
  QFETCH(QString, handleOf);
  QFETCH(QVariant, data);
  QFETCH(QString, receiver);
  QFETCH(parvellog::LogRecord, logged);

  quint32 handle = 0;
  if (handleOf == "a") handle = quilloA_.handle();
  if (handleOf == "b") handle = quilloB_.handle();
  if (handleOf == "stale") handle = staleHandle_;

  parvel window;
  window.setTargetWindow(title, static_cast<std::int32_t>(handle));
  window.showMessagePushHintSlot(data);
  // Forwarding names no sender and makes no native window for the hidden one on the way.
  QVERIFY(!window.testAttribute(Qt::WA_WState_Created));
  QCOMPARE(window.internalWinId(), WId(0));

  const QByteArray bytes = data.toString().toUtf8();
  for (const QString name : {"a", "b", "untitled"}) {
    if (name == receiver) {
      const QVector<QuilloProcess::Record> records = newRecords(name, 1);
      QCOMPARE(records.size(), 1);
      QCOMPARE(records[0].kind, quint64(100));
      QCOMPARE(records[0].size, qint64(bytes.size()));  // UTF-8 bytes, no NUL
      QCOMPARE(records[0].bytes, bytes);
      QCOMPARE(records[0].sender, quint64(0));  // wParam
    } else {
      QVERIFY2(newRecords(name, 0).isEmpty(), qPrintable(name));
    }
  }

  const QList<LogLine> lines = readLogLines(logPath_);
  if (!logged.tag) {
    QVERIFY(lines.isEmpty());
  } else {
    QCOMPARE(lines.size(), 1);
    QCOMPARE(recordKey(lines[0]), recordKey(logged));
    QCOMPARE(lines[0].message, QByteArray("SendMessage GetLastError() = 0"));
  }
}

void WindowTest::reportsANonZeroAnswer() {
  QuilloProcess answering;
  QVERIFY2(answering.start("Quillo Answers", recordOf("answers"), 1), qPrintable(answering.errorString()));
  parvel window;
  window.setTargetWindow("Quillo Answers", 0);

  struct Row {
    QVariant data;
    bool sent;
  };
  const Row rows[] = {{QVariant(QString()), false},
                      {QVariant(QVariantMap{{"a", 1}}), false},  // not convertible to text
                      {QVariant(QString("[1]")), true}};
  for (const Row& row : rows) {
    QFile::remove(logPath_);
    g_debugMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    window.showMessagePushHintSlot(row.data);
    qInstallMessageHandler(previous);

    const QList<LogLine> lines = readLogLines(logPath_);
    QCOMPARE(lines.size(), 1);
    if (row.sent) {
      QCOMPARE(g_debugMessages, QStringList{"SendMessage fail. 0"});
      QCOMPARE(recordKey(lines[0]), recordKey(parvellog::kSentToTitledWindow));
      QCOMPARE(lines[0].message, QByteArray("SendMessage GetLastError() = 0"));
    } else {
      QVERIFY(g_debugMessages.isEmpty());
      QCOMPARE(recordKey(lines[0]), recordKey(parvellog::kEmptyBatch));
      QCOMPARE(lines[0].message, QByteArray("Empty data."));
    }
  }
  QCOMPARE(QuilloProcess::waitForRecords(recordOf("answers"), 1).size(), 1);
  answering.stop();
}

void WindowTest::fourCategoriesBecomeFourMessages() {
  parvel window;
  window.setTargetWindow("Quillo B", 0);
  PushQuery query;
  QVERIFY(QObject::connect(&query, &PushQuery::showMessagePushHintSignal, &window,
                           &parvel::showMessagePushHintSlot));
  const QByteArray answer =
      R"({"code":100,"message":"ok","data":{"systemMess":[{"s":1}],"activityMess":[{"a":2}],)"
      R"("memberMess":[{"m":3}],"dilatationMess":[{"d":"扩容"}]}})";
  QCOMPARE(PushQuery::queryPushMessageResult(0, 200, answer.constData(), &query), -1);

  const QVector<QuilloProcess::Record> records = newRecords("b", 4);
  QCOMPARE(records.size(), 4);
  const QList<QByteArray> expected{R"([{"s":1}])", R"([{"a":2}])", R"([{"m":3}])",
                                   QString(R"([{"d":"扩容"}])").toUtf8()};
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(records[i].kind, quint64(100));
    QCOMPARE(records[i].bytes, expected[i]);
    QCOMPARE(records[i].sender, quint64(0));
  }
  QVERIFY(!window.testAttribute(Qt::WA_WState_Created));
  QCOMPARE(window.internalWinId(), WId(0));
  QCOMPARE(linesOf(readLogLines(logPath_), parvellog::kSentToTitledWindow).size(), 4);
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
