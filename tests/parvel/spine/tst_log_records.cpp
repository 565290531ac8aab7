// The records Parvel writes, against the values that readers of the log look for. The other
// tests name the records; this table is where their values are written out, so that a record
// renumbered or moved to another tag by mistake fails here.
#include <QtTest>

#include "parvel_test_kit.h"

class LogRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void keepTheirValues_data();
  void keepTheirValues();
};

void LogRecordsTest::keepTheirValues_data() {
  using namespace parvellog;
  QTest::addColumn<LogRecord>("record");
  QTest::addColumn<QByteArray>("tag");
  QTest::addColumn<uint>("line");
  QTest::addColumn<int>("level");

  struct Row {
    const char* name;
    LogRecord record;
    const char* tag;
    uint line;
    int level;
  };
  const Row rows[] = {
      {"title argument", kTitleArgument, "main", 24, 0},
      {"not connected", kNotConnected, "main", 48, 0},
      {"module loaded", kModuleLoaded, "GlobalContext::loadModule", 59, 4},
      {"export missing", kExportMissing, "GlobalContext::loadModule", 64, 4},
      {"module not loaded", kModuleNotLoaded, "GlobalContext::loadModule", 69, 4},
      {"module error", kModuleError, "GlobalContext::loadModule", 74, 4},
      {"empty batch", kEmptyBatch, "parvel::showMessagePushHintSlot", 45, 0},
      {"sent by title", kSentToTitledWindow, "parvel::showMessagePushHintSlot", 63, 4},
      {"sent by handle", kSentToHandleWindow, "parvel::showMessagePushHintSlot", 78, 4},
      {"no context", kNoContext, "PushQuery::queryPushMessage", 57, 4},
      {"answer code", kAnswerCode, "PushQuery::queryPushMessageResult", 253, 0},
      {"not JSON", kAnswerNotJson, "PushQuery::parsePushMessage", 115, 4},
      {"message", kAnswerMessage, "PushQuery::parsePushMessage", 132, 4},
      {"no data", kAnswerWithoutData, "PushQuery::parsePushMessage", 161, 4},
      {"not success", kAnswerNotSuccess, "PushQuery::parsePushMessage", 166, 4},
      {"no code", kAnswerWithoutCode, "PushQuery::parsePushMessage", 172, 4},
      {"RSA failed", kRsaEncryptFailed, "DataEncryptProc::getEncryptData", 103, 4},
  };
  for (const Row& row : rows)
    QTest::newRow(row.name) << row.record << QByteArray(row.tag) << row.line << row.level;
}

void LogRecordsTest::keepTheirValues() {
  QFETCH(parvellog::LogRecord, record);
  QFETCH(QByteArray, tag);
  QFETCH(uint, line);
  QFETCH(int, level);
  QCOMPARE(QByteArray(record.tag), tag);
  QCOMPARE(uint(record.line), line);
  QCOMPARE(int(record.level), level);
}

QTEST_APPLESS_MAIN(LogRecordsTest)
#include "tst_log_records.moc"
