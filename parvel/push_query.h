// The poll cycle: on a repeating timer, asks the push-message service (through the core
// module's HTTPS service) for the signed-in user's messages, lets the answer set the poll
// period, and emits every non-empty message category as one compact JSON text.
//
// Threads: main thread only. The HTTPS service must call queryPushMessageResult() on the
// thread that sent the request.
// Ownership: the push query owns its timer (a framework child). Nothing else survives a poll;
// services are looked up afresh every time.
#pragma once

#include <QJsonArray>
#include <QObject>
#include <QVariant>
#include <cstdint>

class QTimer;

// The class name is relied on and must not change: readers of the log find the poll's records
// by their tags "PushQuery::...", and the tests pin the meta-object's class name.
class PushQuery : public QObject {
  Q_OBJECT

 public:
  // Starts the timer with a period of 10 s; the first poll comes one period after this.
  explicit PushQuery(QObject* parent = nullptr);
  ~PushQuery() override;

  // One poll: builds the URL from the local option service, protects the request envelope
  // and hands the request to the HTTPS service. Ends quietly when a service is missing.
  void queryPushMessage();

  // Completion function of a poll (an HttpsResultCallback). `userData` is the PushQuery that
  // sent the request. Returns parsePushMessage()'s result, or 0 for an empty body.
  static int queryPushMessageResult(int first, int code, const char* body, void* userData);

  // Parses one answer and acts on it: may change the period and emits the messages. Returns 0
  // when the answer has no "code" or a code other than 100, -1 in every other case.
  int parsePushMessage(int first, int code, const char* body);

  // Emits one category's messages as compact JSON text, unless `messages` is empty.
  void emitPushMessages(const QJsonArray& messages);

  // The current poll period in seconds, and the timer, for inspection.
  int period() const { return period_; }
  const QTimer* pollTimer() const { return timer_; }

 signals:
  // The signal's and the slot's names and signatures are relied on and must not change: the
  // tests pin the meta-object's two methods in this order.
  // One batch: a QString holding the compact JSON array of one message category.
  void showMessagePushHintSignal(const QVariant& data);

 private slots:
  void onTimeoutSlot();

 private:
  QTimer* timer_ = nullptr;
  std::int32_t period_ = 10;
};
