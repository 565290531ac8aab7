#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop_window.h"
#include "platform/system_error.h"
#include "process_start.h"
#include "quillo_process.h"
#include "test_environment.h"
#include "test_files.h"

using namespace testfiles;

namespace {

std::u16string u16(const QString& text) { return text.toStdU16String(); }

// Where the POSIX backend keeps a window's socket; on Windows no file stands for a window.
QString socketFile(const TestEnvironment& env, quint32 window) {
  return env.namedObjectsDir() + "/windows/" + QString::number(window) + ".window";
}

bool socketFileExists(const TestEnvironment& env, quint32 window) {
#ifdef Q_OS_WIN
  Q_UNUSED(env);
  Q_UNUSED(window);
  return false;
#else
  return QFile::exists(socketFile(env, window));
#endif
}

}  // namespace

class DesktopWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Another program's window is found by its title as the system's lookup does: whole title,
  // case ignored, never a window of another title.
  void findByTitle_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<bool>("found");
    QTest::newRow("same") << "Quillo Label Designer" << "Quillo Label Designer" << true;
    QTest::newRow("lower case") << "Quillo Label Designer" << "quillo label designer" << true;
    QTest::newRow("upper case") << "Quillo Label Designer" << "QUILLO LABEL DESIGNER" << true;
    QTest::newRow("latin and greek") << QStringLiteral(u"Ärger Ωμέγα") << QStringLiteral(u"äRGER ωΜΈΓΑ") << true;
    QTest::newRow("cyrillic") << QStringLiteral(u"Квилло") << QStringLiteral(u"кВИЛЛО") << true;
    QTest::newRow("chinese") << QStringLiteral(u"标签打印") << QStringLiteral(u"标签打印") << true;
    QTest::newRow("empty title, empty lookup") << "" << "" << true;
    QTest::newRow("prefix only") << "Quillo Label Designer" << "Quillo" << false;
    QTest::newRow("longer") << "Quillo" << "Quillo " << false;
#ifndef Q_OS_WIN
    // Windows has windows without a title of its own, which an empty lookup finds.
    QTest::newRow("empty lookup") << "Quillo" << "" << false;
#endif
    QTest::newRow("different letter") << QStringLiteral(u"标签打印") << QStringLiteral(u"标签打") << false;
  }
  void findByTitle() {
    QFETCH(QString, title);
    QFETCH(QString, lookup);
    QFETCH(bool, found);
    TestEnvironment env;
    QuilloProcess decoy, target;
    QVERIFY2(decoy.start("Decoy window"), qPrintable(decoy.errorString()));
    QVERIFY2(target.start(title), qPrintable(target.errorString()));
    QVERIFY(target.handle() != decoy.handle());
    QVERIFY(target.handle() <= 0x7FFFFFFFu);
    QCOMPARE(platform::findWindowByTitle(u16(lookup)), found ? target.handle() : 0u);
  }

  // A window ends with its owner, whether the owner ends cleanly or is killed; a killed
  // owner's leftover socket is cleared by the next lookup.
  void ownerGone_data() {
    QTest::addColumn<bool>("killed");
    QTest::newRow("terminated") << false;
    QTest::newRow("killed") << true;
  }
  void ownerGone() {
    QFETCH(bool, killed);
    TestEnvironment env;
    QuilloProcess quillo;
    QVERIFY2(quillo.start("Quillo"), qPrintable(quillo.errorString()));
    QVERIFY(platform::isWindow(quillo.handle()));
    QCOMPARE(platform::findWindowByTitle(u"Quillo"), quillo.handle());
    if (killed) {
      quillo.kill();
    } else {
      QVERIFY(quillo.stop());
      QVERIFY(!socketFileExists(env, quillo.handle()));
    }
    QVERIFY(!platform::isWindow(quillo.handle()));
    QCOMPARE(platform::findWindowByTitle(u"Quillo"), 0u);
    QVERIFY(!socketFileExists(env, quillo.handle()));
  }

  // Bytes reach the receiver exactly and its answer comes back.
  void copyData_data() {
    QTest::addColumn<quint64>("kind");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("reply");
    QTest::newRow("json") << quint64(100) << QByteArray("[{\"id\":1,\"title\":\"hello\"}]") << qint64(0);
    QTest::newRow("non-ascii") << quint64(100) << QStringLiteral(u"[\"新消息 Größe\"]").toUtf8() << qint64(1);
    QTest::newRow("NUL bytes") << quint64(7) << QByteArray("a\0b\0\0", 5) << qint64(-7);
    QTest::newRow("empty") << quint64(0) << QByteArray() << qint64(42);
    QTest::newRow("1 MiB") << quint64(100) << randomBytes(1 << 20) << qint64(0x7FFFFFFF);
  }
  void copyData() {
    QFETCH(quint64, kind);
    QFETCH(QByteArray, payload);
    QFETCH(qint64, reply);
    TestEnvironment env;
    const QString record = env.root() + "/record.txt";
    QuilloProcess quillo;
    QVERIFY2(quillo.start("Quillo", record, reply), qPrintable(quillo.errorString()));
    if (payload.size() > (512 << 10) && runningUnderWineWow64()) {
      // Wine's WoW64 mode delivers no copy-data record of more than 512 KiB to another process.
      // Either no answer comes (SendMessageTimeout gives up with ERROR_TIMEOUT, 1460, and the
      // SendMessageW behind sendCopyData waits, at least until the receiver is gone) or the send
      // fails at once with ERROR_ACCESS_DENIED (5), as it does on some machines. Each is taken
      // as that symptom; a delivery or any other answer fails the row. The sender's state
      // outlives the row: a send that does not end with its receiver either is left behind
      // rather than hanging the suite.
      struct Send {
        QByteArray payload;
        std::promise<std::pair<std::intptr_t, std::uint32_t>> answered;
      };
      const auto send = std::make_shared<Send>();
      send->payload = payload;
      std::future<std::pair<std::intptr_t, std::uint32_t>> answer = send->answered.get_future();
      std::thread sender([send, window = quillo.handle(), kind] {
        const std::intptr_t result = platform::sendCopyData(
            window, 0, kind, send->payload.constData(), static_cast<std::size_t>(send->payload.size()));
        send->answered.set_value({result, platform::lastSystemError()});
      });
      const bool returned = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      quillo.kill();  // a send still waiting ends with its receiver
      std::pair<std::intptr_t, std::uint32_t> got{0, 1460};
      if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        sender.join();
        got = answer.get();
      } else {
        sender.detach();
      }
      QVERIFY2(!returned || (got.first == 0 && (got.second == 1460 || got.second == 5)),
               qPrintable(QString("the send answered %1 with error %2, where Wine's WoW64 mode "
                                  "gave none, error 1460 or error 5: has Wine or sendCopyData "
                                  "changed?")
                              .arg(qint64(got.first)).arg(got.second)));
      QVERIFY2(QuilloProcess::readRecords(record).isEmpty(),
               "the record reached the other process, which Wine's WoW64 mode did not let "
               "happen: this branch is no longer needed");
      return;
    }
    platform::setLastSystemError(12345);
    const std::intptr_t result =
        platform::sendCopyData(quillo.handle(), 0, kind, payload.constData(), static_cast<std::size_t>(payload.size()));
    QCOMPARE(qint64(result), reply);
    QCOMPARE(platform::lastSystemError(), 0u);
    // The handler has run before the answer came, so the record is there already.
    const QVector<QuilloProcess::Record> records = QuilloProcess::readRecords(record);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].kind, kind);
    QCOMPARE(records[0].size, qint64(payload.size()));
    QCOMPARE(records[0].bytes, payload);
  }

  // A message to a window that is not there is not delivered, and says so.
  void undeliverable_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("owner killed") << "killed";
    QTest::newRow("owner ended") << "ended";
    QTest::newRow("handle 0") << "zero";
    QTest::newRow("never registered") << "unknown";
  }
  void undeliverable() {
    QFETCH(QString, how);
    TestEnvironment env;
    platform::WindowHandle window = 12345;
    if (how == "zero") window = 0;
    if (how == "killed" || how == "ended") {
      QuilloProcess quillo;
      QVERIFY2(quillo.start("Quillo"), qPrintable(quillo.errorString()));
      window = quillo.handle();
      if (how == "killed")
        quillo.kill();
      else
        QVERIFY(quillo.stop());
    }
    platform::setLastSystemError(0);
    const char data[] = "[1]";
    QCOMPARE(platform::sendCopyData(window, 0, 100, data, 3), std::intptr_t(0));
    QCOMPARE(platform::lastSystemError(), uint(platform::kErrorInvalidWindowHandle));
  }

  // A receiver in this process: the sender value and the kind arrive, the handler runs on the
  // thread that serves, and stop() ends run(). The serving thread makes the receiver, as on
  // Windows the thread that owns a window alone gets its messages.
  void receiverInProcess() {
    TestEnvironment env;
    std::atomic<int> calls{0};
    platform::CopyDataMessage seen{0, 0, std::string()};
    std::thread::id handlerThread;
    std::atomic<platform::CopyDataReceiver*> receiver{nullptr};
    std::atomic<bool> serverDone{false};
    std::thread server([&] {
      platform::CopyDataReceiver own(u"In process", [&](const platform::CopyDataMessage& message) {
        seen = message;
        handlerThread = std::this_thread::get_id();
        ++calls;
        return std::intptr_t(99);
      });
      receiver.store(&own);
      own.run();
      receiver.store(nullptr);
      serverDone.store(true);
    });
    auto joinServer = qScopeGuard([&] {
      if (platform::CopyDataReceiver* r = receiver.load()) r->stop();
      server.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(receiver.load() != nullptr, 10000);
    const platform::WindowHandle window = receiver.load()->handle();
    QVERIFY(window != 0);
    QCOMPARE(platform::findWindowByTitle(u"IN PROCESS"), window);
    const char data[] = "\x01\x02\x03";
    QCOMPARE(platform::sendCopyData(window, 77, 5, data, 3), std::intptr_t(99));
    QCOMPARE(calls.load(), 1);
    QCOMPARE(seen.sender, 77u);
    QCOMPARE(seen.kind, std::uintptr_t(5));
    if (runningUnderWineWow64()) {
      // Wine's WoW64 mode hands the record to a window of another thread of this process in the
      // 64-bit layout, which the receiver reads as a size of 0 (and the size, 3, as the
      // pointer): the message comes, without its bytes.
      QVERIFY2(seen.bytes.empty(),
               qPrintable(QString("the handler got %1 bytes, where Wine's WoW64 mode handed it "
                                  "none: does Wine carry the record now?")
                              .arg(seen.bytes.size())));
    } else {
      QCOMPARE(seen.bytes, std::string(data, 3));
    }
    QVERIFY(handlerThread == server.get_id());
    receiver.load()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(serverDone.load(), 10000);
  }

  // A 32-bit handle stands for the native handle widened with its sign, on 32 and 64 bits.
  void nativeWindowValue_data() {
    QTest::addColumn<quint32>("handle");
    QTest::addColumn<qint64>("native");
    QTest::newRow("small") << 0x00010002u << qint64(0x10002);
    QTest::newRow("largest positive") << 0x7FFFFFFFu << qint64(0x7FFFFFFF);
    QTest::newRow("top bit set") << 0x80000000u << qint64(-0x80000000LL);
    QTest::newRow("high word all ones") << 0xFFFF1234u << qint64(-0xEDCC);
    QTest::newRow("all ones") << 0xFFFFFFFFu << qint64(-1);
  }
  void nativeWindowValue() {
    QFETCH(quint32, handle);
    QFETCH(qint64, native);
    QCOMPARE(qint64(platform::nativeWindowValue(handle)), native);
  }

  // Quillo.exe started from another session (another XDG_RUNTIME_DIR, or none) is still
  // found, and reached, by a program of the same user.
  void windowOfAnotherSession_data() {
    QTest::addColumn<bool>("withoutSession");
    QTest::newRow("another runtime folder") << false;
    QTest::newRow("no runtime folder") << true;
  }
  void windowOfAnotherSession() {
    QFETCH(bool, withoutSession);
    TestEnvironment env;
    QProcessEnvironment apart = QProcessEnvironment::systemEnvironment();
    if (withoutSession) {
      apart.remove("XDG_RUNTIME_DIR");
    } else {
      const QString otherRuntime = env.makeFolder("other-session/run");
      QVERIFY(QFile::setPermissions(otherRuntime,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      apart.insert("XDG_RUNTIME_DIR", otherRuntime);
    }
    const QString record = env.root() + "/record.txt";
    QuilloProcess quillo;
    quillo.setEnvironment(apart);
    QVERIFY2(quillo.start("Quillo Apart", record), qPrintable(quillo.errorString()));
    QCOMPARE(platform::findWindowByTitle(u"Quillo Apart"), quillo.handle());
    QVERIFY(platform::isWindow(quillo.handle()));
    QCOMPARE(platform::sendCopyData(quillo.handle(), 0, 100, "[1]", 3), std::intptr_t(0));
    QCOMPARE(platform::lastSystemError(), 0u);
    QCOMPARE(QuilloProcess::readRecords(record).size(), 1);
  }

  // Finders that sweep away dead windows' sockets while new windows are being registered must
  // never take a new window for a dead one.
  void registrationSurvivesFinders() {
#ifdef Q_OS_WIN
    QSKIP("window sockets are the POSIX backend's");
#endif
    TestEnvironment env;
    std::atomic<bool> done{false};
    std::vector<std::thread> finders;
    for (int i = 0; i < 2; ++i) {
      finders.emplace_back([&done] {
        while (!done) platform::findWindowByTitle(u"no window has this title");
      });
    }
    auto joinFinders = qScopeGuard([&] {
      done = true;
      for (std::thread& finder : finders) finder.join();
    });
    int lost = 0;
    constexpr int kWindows = 10000;
    for (int i = 0; i < kWindows; ++i) {
      platform::CopyDataReceiver receiver(u"Being made", [](const platform::CopyDataMessage&) { return 0; });
      QVERIFY(receiver.handle() != 0);
      if (!QFile::exists(socketFile(env, receiver.handle()))) ++lost;
    }
    QVERIFY2(lost == 0, qPrintable(QString("%1 of %2 new windows lost").arg(lost).arg(kWindows)));
    // Nothing is left behind under names a finder does not look at.
    QCOMPARE(QDir(env.namedObjectsDir() + "/windows").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
  }

  // A window whose owner was killed while setting it up is never published; a lookup sweeps
  // what it left, and only that.
  void leftoverOfUnpublishedWindow_data() {
    QTest::addColumn<QString>("owner");  // "dead", "alive" or "unreadable"
    QTest::addColumn<bool>("swept");
    QTest::newRow("owner gone") << "dead" << true;
    QTest::newRow("owner still setting up") << "alive" << false;
    QTest::newRow("no owner in the name") << "unreadable" << false;
  }
  void leftoverOfUnpublishedWindow() {
#ifdef Q_OS_WIN
    QSKIP("window sockets are the POSIX backend's");
#endif
    QFETCH(QString, owner);
    QFETCH(bool, swept);
    TestEnvironment env;
    // Registering one window makes the folder.
    { platform::CopyDataReceiver receiver(u"Folder maker", [](const platform::CopyDataMessage&) { return 0; }); }
    QString pid = "x1";
    if (owner == "alive") pid = QString::number(QCoreApplication::applicationPid());
    if (owner == "dead") {
      QProcess ended;
      QString why;
      QVERIFY2(startProcess(ended, "/bin/true", {}, &why), qPrintable(why));
      pid = QString::number(ended.processId());
      QVERIFY(ended.waitForFinished(10000));
      QVERIFY(pid != "0");
    }
    const QString leftover = env.namedObjectsDir() + "/windows/.pending-" + pid + "-42";
    {
      QFile file(leftover);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(platform::findWindowByTitle(u"nothing by this name"), 0u);
    QCOMPARE(QFile::exists(leftover), !swept);
  }

  void stopBeforeRunReturnsAtOnce() {
    TestEnvironment env;
    platform::CopyDataReceiver receiver(u"Stopped early", [](const platform::CopyDataMessage&) { return 0; });
    receiver.stop();
    receiver.run();  // would never return if the stop were lost
  }

  void unregisteredOnDestruction() {
    TestEnvironment env;
    platform::WindowHandle window;
    {
      platform::CopyDataReceiver receiver(u"Short lived", [](const platform::CopyDataMessage&) { return 0; });
      window = receiver.handle();
      QVERIFY(platform::isWindow(window));
    }
    QVERIFY(!platform::isWindow(window));
    QVERIFY(!socketFileExists(env, window));
  }

  // A window whose owner accepts no connection and answers nothing must not stall the lookup
  // of the others, and must not be taken for a dead one.
  void hungOwnerDoesNotStallLookup() {
#ifdef Q_OS_WIN
    QSKIP("a window on Windows has no socket of its own to leave hanging");
#else
    TestEnvironment env;
    QuilloProcess live;
    QVERIFY2(live.start("Live"), qPrintable(live.errorString()));
    const QString hungPath = socketFile(env, 7);
    const int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(hung >= 0);
    auto closeHung = qScopeGuard([&] { ::close(hung); });
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(hungPath);
    qstrncpy(address.sun_path, encoded.constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    QCOMPARE(::listen(hung, 4), 0);

    QCOMPARE(platform::findWindowByTitle(u"live"), live.handle());
    QCOMPARE(platform::findWindowByTitle(u"nothing by this name"), 0u);
    QVERIFY(QFile::exists(hungPath));
#endif
  }
};

QTEST_GUILESS_MAIN(DesktopWindowTest)
#include "tst_desktop_window.moc"
