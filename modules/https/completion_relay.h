// Carries the completions of a service's requests back to the threads that made them.
//
// A request is registered on the thread that makes it (add); whoever finishes it, on any
// thread, posts its result (post); the callback then runs from the registering thread's Qt
// event loop, through a small receiver object that lives in that thread. close() drops every
// completion not delivered yet, queued ones included.
//
// Lifetime: held by a shared_ptr (make it with std::make_shared); every receiver keeps the relay
// alive, so a completion event that is already queued finds its table after the service is
// gone, and then sees that its request was dropped.
//
// Threads: add() from a thread that runs a Qt event loop; post() and close() from any thread.
// A callback that is already running when close() is called still finishes.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <memory>

#include "hostapi/host_services.h"

class QThread;

namespace modules {

class CompletionReceiver;

class CompletionRelay final : public std::enable_shared_from_this<CompletionRelay> {
 public:
  CompletionRelay() = default;
  CompletionRelay(const CompletionRelay&) = delete;
  CompletionRelay& operator=(const CompletionRelay&) = delete;

  // Registers a request made on the calling thread; returns its id (never 0). Returns 0 after
  // close().
  quint64 add(HttpsResultCallback callback, void* userData);
  // Queues the completion of `id` for its thread. Nothing happens when it was dropped.
  void post(quint64 id, int code, const QByteArray& body);
  // Forgets `id`: no callback will come for it.
  void drop(quint64 id);
  // Drops every completion not yet delivered and lets the receivers go.
  void close();

 private:
  friend class CompletionReceiver;
  struct Entry {
    HttpsResultCallback callback = nullptr;
    void* userData = nullptr;
    CompletionReceiver* receiver = nullptr;
  };

  // Called by a receiver on its own thread.
  void deliver(quint64 id, int code, const QByteArray& body);
  void forget(CompletionReceiver* receiver, QThread* thread);

  QMutex mutex_;  // guards everything below; never held while a callback runs
  QHash<quint64, Entry> pending_;
  QHash<QThread*, CompletionReceiver*> receivers_;
  quint64 nextId_ = 1;
  bool closed_ = false;
};

}  // namespace modules
