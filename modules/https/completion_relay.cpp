#include "https/completion_relay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

namespace modules {

namespace {

const QEvent::Type kCompletionEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CompletionEvent final : public QEvent {
 public:
  CompletionEvent(quint64 id, int code, const QByteArray& body)
      : QEvent(kCompletionEvent), id(id), code(code), body(body) {}
  const quint64 id;
  const int code;
  const QByteArray body;
};

}  // namespace

// Lives in one calling thread and runs the callbacks of that thread's requests.
class CompletionReceiver final : public QObject {
 public:
  explicit CompletionReceiver(std::shared_ptr<CompletionRelay> relay) : relay_(std::move(relay)) {}
  ~CompletionReceiver() override { relay_->forget(this, thread()); }

  bool event(QEvent* event) override {
    if (event->type() != kCompletionEvent) return QObject::event(event);
    const auto* completion = static_cast<CompletionEvent*>(event);
    // A copy: the callback may release the service, and with it the last other holder.
    const std::shared_ptr<CompletionRelay> relay = relay_;
    relay->deliver(completion->id, completion->code, completion->body);
    return true;
  }

 private:
  const std::shared_ptr<CompletionRelay> relay_;
};

quint64 CompletionRelay::add(HttpsResultCallback callback, void* userData) {
  QThread* const thread = QThread::currentThread();
  QMutexLocker lock(&mutex_);
  if (closed_) return 0;
  CompletionReceiver*& receiver = receivers_[thread];
  if (!receiver) {
    receiver = new CompletionReceiver(shared_from_this());
    // A worker thread's receiver goes with the thread. Connected by name, so that the
    // connection itself holds no code of this module.
    QObject::connect(thread, SIGNAL(finished()), receiver, SLOT(deleteLater()));
  }
  const quint64 id = nextId_++;
  pending_.insert(id, Entry{callback, userData, receiver});
  return id;
}

void CompletionRelay::post(quint64 id, int code, const QByteArray& body) {
  QMutexLocker lock(&mutex_);
  const auto it = pending_.constFind(id);
  // Under the lock: a receiver in the table is not destroyed yet (its destructor waits here).
  if (it != pending_.constEnd() && it->receiver)
    QCoreApplication::postEvent(it->receiver, new CompletionEvent(id, code, body));
}

void CompletionRelay::drop(quint64 id) {
  QMutexLocker lock(&mutex_);
  pending_.remove(id);
}

void CompletionRelay::close() {
  QMutexLocker lock(&mutex_);
  closed_ = true;
  pending_.clear();
  for (CompletionReceiver* receiver : qAsConst(receivers_)) receiver->deleteLater();
  receivers_.clear();
}

void CompletionRelay::deliver(quint64 id, int code, const QByteArray& body) {
  Entry entry;
  {
    QMutexLocker lock(&mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;  // dropped
    entry = *it;
    pending_.erase(it);
  }
  // Nothing of this object is touched after the callback: it may end the process or release
  // the service.
  if (entry.callback) entry.callback(0, code, body.constData(), entry.userData);
}

void CompletionRelay::forget(CompletionReceiver* receiver, QThread* thread) {
  QMutexLocker lock(&mutex_);
  const auto it = receivers_.find(thread);
  if (it != receivers_.end() && it.value() == receiver) receivers_.erase(it);
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    entry = entry->receiver == receiver ? pending_.erase(entry) : std::next(entry);
  }
}

}  // namespace modules
