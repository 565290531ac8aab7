// A small uploading program for uploads that must run in a process of their own: for memory
// measurements, for uploads inside a namespace with another system trust store, and for the
// check that an upload's files are closed before its completion is posted. Binds the network
// module from a folder, then uploads the given files to BASE_URL + "/upload" and reports the
// upload's code.
//
//   upload_probe MODULE_FOLDER BASE_URL FILE_LIST
//     warms the HTTPS client up with one request first.
//     stdout: "code=<n> rss_before_kib=<n> peak_kib=<n> peak_reset=<0|1>" (resident memory
//     before the upload and the peak during it, Linux only: -1 elsewhere).
//   upload_probe --files-closed MODULE_FOLDER BASE_URL FILE_LIST
//     no warm-up: the upload is the first transfer of the process. Looks which of the files
//     the process holds open at the moment the completion is posted to the main thread (see
//     WatchingDispatcher) and again when the callback runs.
//     stdout: "code=<n> held_when_posted=<count, -1: no post seen> held_at_callback=<count>",
//     then a line "held when posted: <path>" or "held at callback: <path>" for each.
//   Exit code 0 when the callback came, else non-zero.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QVector>
#include <QWaitCondition>
#include <cstdio>
#include <cstring>
#include <utility>

#include "hostapi/host_services.h"
#include "open_files.h"
#include "platform/dynamic_library.h"
#include "process_memory.h"
#include "test_environment.h"

namespace {

int lastCode = 0;
QStringList watchedFiles;  // canonical paths, --files-closed only
// Main thread only, --files-closed only:
QStringList heldAtCallback;
bool completed = false;
bool lookAtPostSeen = false;
QStringList heldWhenPosted;

// One look at a time: on Windows a look renames the files and back, and two at once would see
// each other's renames.
QStringList lookAtFiles() {
  static QMutex oneLook;
  QMutexLocker lock(&oneLook);
  return filesHeldOpen(watchedFiles);
}

const QEvent::Type kLookEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The files a look on another thread saw held open, on their way to the main thread.
class LookEvent final : public QEvent {
 public:
  explicit LookEvent(QStringList held) : QEvent(kLookEvent), held(std::move(held)) {}
  const QStringList held;
};

// Lives in the main thread. Keeps the first look delivered after the completion, which is the
// look taken at the completion's own post (see WatchingDispatcher), and ends the wait for it.
class LookReceiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != kLookEvent) return QObject::event(event);
    if (completed && !lookAtPostSeen) {
      heldWhenPosted = static_cast<LookEvent*>(event)->held;
      lookAtPostSeen = true;
      QCoreApplication::exit(0);
    }
    return true;
  }
};

// Set while the main thread takes looks. Held while a look is posted, so that none is posted
// to a receiver that is gone.
QMutex receiverMutex;
LookReceiver* lookReceiver = nullptr;

void setLookReceiver(LookReceiver* receiver) {
  QMutexLocker lock(&receiverMutex);
  lookReceiver = receiver;
}

// The main thread's event dispatcher for --files-closed: a plain one for posted events and
// timers (the probe's main thread has no sockets to watch), which also looks at the upload's
// files whenever another thread wakes it. Qt calls wakeUp() from QCoreApplication::postEvent
// right after it has queued the event, on the posting thread, so the look from the network
// module's transfer thread is taken at the moment its completion is posted, before that thread
// does anything more. A look from the callback alone races the transfer thread: a file it
// closes only after posting (a close forgotten, and done when the transfer is destroyed) is
// nearly always closed before the main thread gets to the callback.
//
// Each look is posted to the main thread from the same wake-up, so it is queued right behind
// the event whose post it watched and ahead of whatever the thread posts next: the look that
// follows the completion is the one taken at its post. The last look taken would be the wrong
// one as soon as the transfer thread posts anything after the completion: by then a file closed
// late is closed.
class WatchingDispatcher final : public QAbstractEventDispatcher {
 public:
  bool processEvents(QEventLoop::ProcessEventsFlags flags) override {
    {
      QMutexLocker lock(&mutex_);
      woken_ = false;
      interrupted_ = false;
    }
    emit awake();
    QCoreApplication::sendPostedEvents();
    const bool timersFired = fireDueTimers();
    if (!(flags & QEventLoop::WaitForMoreEvents)) return timersFired;
    QMutexLocker lock(&mutex_);
    if (woken_ || interrupted_ || timersFired) return true;
    emit aboutToBlock();
    const qint64 wait = msecsToNextTimer();
    condition_.wait(&mutex_, wait < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                      : QDeadlineTimer(wait));
    return true;
  }

  bool hasPendingEvents() override {
    QMutexLocker lock(&mutex_);
    return woken_;
  }

  void registerSocketNotifier(QSocketNotifier*) override {
    qWarning("upload_probe: socket notifiers are not supported on the main thread");
  }
  void unregisterSocketNotifier(QSocketNotifier*) override {}
#ifdef Q_OS_WIN
  bool registerEventNotifier(QWinEventNotifier*) override { return false; }
  void unregisterEventNotifier(QWinEventNotifier*) override {}
#endif

  void registerTimer(int id, int interval, Qt::TimerType type, QObject* object) override {
    timers_.append(Timer{id, interval, type, object, clock_.elapsed() + interval});
  }
  bool unregisterTimer(int id) override {
    for (int i = 0; i < timers_.size(); ++i) {
      if (timers_[i].id != id) continue;
      timers_.remove(i);
      return true;
    }
    return false;
  }
  bool unregisterTimers(QObject* object) override {
    const int before = timers_.size();
    for (int i = timers_.size() - 1; i >= 0; --i)
      if (timers_[i].object == object) timers_.remove(i);
    return timers_.size() != before;
  }
  QList<TimerInfo> registeredTimers(QObject* object) const override {
    QList<TimerInfo> list;
    for (const Timer& timer : timers_)
      if (timer.object == object) list.append(TimerInfo(timer.id, timer.interval, timer.type));
    return list;
  }
  int remainingTime(int id) override {
    for (const Timer& timer : timers_)
      if (timer.id == id) return int(qMax<qint64>(0, timer.due - clock_.elapsed()));
    return -1;
  }

  void wakeUp() override {
    // Posting the look wakes this dispatcher once more, on the same thread.
    static thread_local bool postingLook = false;
    if (!postingLook && QThread::currentThread() != thread() && !watchedFiles.isEmpty()) {
      const QStringList held = lookAtFiles();
      QMutexLocker lock(&receiverMutex);
      if (lookReceiver) {
        postingLook = true;
        QCoreApplication::postEvent(lookReceiver, new LookEvent(held));
        postingLook = false;
      }
    }
    QMutexLocker lock(&mutex_);
    woken_ = true;
    condition_.wakeAll();
  }
  void interrupt() override {
    QMutexLocker lock(&mutex_);
    interrupted_ = true;
    condition_.wakeAll();
  }
  void flush() override {}

 private:
  struct Timer {
    int id;
    int interval;
    Qt::TimerType type;
    QObject* object;
    qint64 due;  // on clock_
  };

  // Sends the timer events that are due; true when it sent one.
  bool fireDueTimers() {
    QVector<int> due;
    const qint64 now = clock_.elapsed();
    for (Timer& timer : timers_) {
      if (timer.due > now) continue;
      due << timer.id;
      timer.due = now + timer.interval;
    }
    for (int id : due) {  // a timer event may stop or start timers
      QObject* object = nullptr;
      for (const Timer& timer : timers_)
        if (timer.id == id) object = timer.object;
      if (!object) continue;
      QTimerEvent event(id);
      QCoreApplication::sendEvent(object, &event);
    }
    return !due.isEmpty();
  }

  qint64 msecsToNextTimer() const {
    qint64 next = -1;
    for (const Timer& timer : timers_) {
      const qint64 in = qMax<qint64>(0, timer.due - clock_.elapsed());
      if (next < 0 || in < next) next = in;
    }
    return next;
  }

  mutable QMutex mutex_;  // guards the members below it
  QWaitCondition condition_;
  bool woken_ = false;
  bool interrupted_ = false;
  // Main thread only:
  QVector<Timer> timers_;
  QElapsedTimer clock_ = [] {
    QElapsedTimer clock;
    clock.start();
    return clock;
  }();
};

int onDone(int, int code, const char*, void*) {
  lastCode = code;
  if (!watchedFiles.isEmpty()) {
    // First thing: the service's caller may delete the files as soon as it is called.
    heldAtCallback = lookAtFiles();
    completed = true;
    // The look taken at the post is still to come. None comes for a completion posted from
    // this thread: then the loop ends without it.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(0); });
    return 0;
  }
  QCoreApplication::exit(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool filesClosed = argc > 1 && std::strcmp(argv[1], "--files-closed") == 0;
  // The application takes the dispatcher.
  if (filesClosed) QCoreApplication::setEventDispatcher(new WatchingDispatcher);
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(filesClosed ? 2 : 1);
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: upload_probe [--files-closed] MODULE_FOLDER BASE_URL FILE_LIST\n");
    return 2;
  }
  const QString fileList = arguments[2];
  LookReceiver looks;
  const auto noMoreLooks = qScopeGuard([] { setLookReceiver(nullptr); });
  if (filesClosed) {
    for (const QString& file : fileList.split(';', Qt::SkipEmptyParts))
      watchedFiles << QFileInfo(file).canonicalFilePath();
    setLookReceiver(&looks);
  }
  const QByteArray modulePath =
      QFile::encodeName(QDir::toNativeSeparators(arguments[0] + "/" + moduleFileName("Talvo")));
  platform::ModuleHandle module = platform::loadModule(modulePath.constData());
  auto get = reinterpret_cast<GetHttpsServiceInterfaceFn>(
      platform::resolveExport(module, hostapi::kNetworkModuleExport));
  HttpsServiceInterface* https = nullptr;
  if (get) get(&https);
  if (!https) {
    std::fprintf(stderr, "cannot bind %s\n", modulePath.constData());
    return 3;
  }
  QTimer::singleShot(600000, &app, [] { QCoreApplication::exit(4); });  // never hang

  const QByteArray baseUrl = arguments[1].toUtf8();
  if (!filesClosed) {
    const QByteArray warmUp = baseUrl + "/warm-up";
    https->sendRequest(warmUp.constData(), "", "", nullptr, &onDone);
    if (app.exec() != 0) return 4;
  }

  const long before = procStatusKiB(0, "VmRSS");
  const bool reset = resetPeakResident();
  const QByteArray uploadUrl = baseUrl + "/upload";
  const int started = https->uploadFiles(uploadUrl.constData(), fileList, nullptr, &onDone);
  if (started != 0) {
    std::printf("refused=%d\n", started);
    return 5;
  }
  if (app.exec() != 0) return 4;
  if (filesClosed) {
    std::printf("code=%d held_when_posted=%d held_at_callback=%d\n", lastCode,
                lookAtPostSeen ? int(heldWhenPosted.size()) : -1, int(heldAtCallback.size()));
    for (const QString& file : heldWhenPosted)
      std::printf("held when posted: %s\n", file.toLocal8Bit().constData());
    for (const QString& file : heldAtCallback)
      std::printf("held at callback: %s\n", file.toLocal8Bit().constData());
  } else {
    std::printf("code=%d rss_before_kib=%ld peak_kib=%ld peak_reset=%d\n", lastCode, before,
                procStatusKiB(0, "VmHWM"), reset ? 1 : 0);
  }
  std::fflush(stdout);
  return 0;
}
