// What only the Windows backend shows: Quillo.exe's real window receiving copy-data messages that
// another process built by hand, including records no well-behaved sender makes.
#include <QtTest>

#include <windows.h>

#include <future>
#include <thread>

#include "platform/desktop_window.h"
#include "quillo_process.h"
#include "test_environment.h"

namespace {

const qint64 kReply = 5;  // Quillo.exe's answer to every message it handles
const LRESULT kForeignReply = 7;

// A top-level window of a class that is not ours, as the desktop application's own window is,
// made and served by a thread of its own until the object goes. Its window procedure answers a
// copy-data message with kForeignReply.
class ForeignWindow {
 public:
  explicit ForeignWindow(const wchar_t* title) {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    thread_ = std::thread([this, title, &made] {
      WNDCLASSEXW windowClass = {};
      windowClass.cbSize = sizeof(windowClass);
      windowClass.lpfnWndProc = &ForeignWindow::windowProc;
      windowClass.hInstance = ::GetModuleHandleW(nullptr);
      windowClass.lpszClassName = L"QcTestForeignApplicationWindow";
      ::RegisterClassExW(&windowClass);
      const HWND created = ::CreateWindowExW(0, windowClass.lpszClassName, title,
                                             WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                             100, 100, nullptr, nullptr, windowClass.hInstance,
                                             nullptr);
      threadId_ = ::GetCurrentThreadId();
      made.set_value(created);
      if (!created) return;
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
      ::DestroyWindow(created);
    });
    window_ = window.get();
  }
  ~ForeignWindow() {
    if (window_) ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) return kForeignReply;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  std::thread thread_;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
};

}  // namespace

class DesktopWindowWinTest : public QObject {
  Q_OBJECT

 private slots:
  // A record that is missing, or that claims bytes without pointing at any, is refused: the
  // handler is not called and the answer is 0. Sent from the window's own thread, the message
  // reaches the window procedure as built; between processes the system copies the record and
  // would mend it on the way.
  void brokenRecordsRefused_data() {
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<DWORD>("claimedSize");
    QTest::addColumn<qint64>("expectedReply");
    QTest::addColumn<int>("expectedCalls");
    QTest::newRow("no record") << false << DWORD(0) << qint64(0) << 0;
    QTest::newRow("bytes claimed, no pointer") << true << DWORD(16) << qint64(0) << 0;
    QTest::newRow("no bytes, no pointer") << true << DWORD(0) << kReply << 1;
  }
  void brokenRecordsRefused() {
    QFETCH(bool, withRecord);
    QFETCH(DWORD, claimedSize);
    QFETCH(qint64, expectedReply);
    QFETCH(int, expectedCalls);
    int calls = 0;
    platform::CopyDataReceiver receiver(u"Broken records", [&](const platform::CopyDataMessage& message) {
      ++calls;
      return message.bytes.empty() ? std::intptr_t(kReply) : std::intptr_t(-1);
    });
    QVERIFY(receiver.handle() != 0);
    const HWND window = reinterpret_cast<HWND>(platform::nativeWindowValue(receiver.handle()));

    COPYDATASTRUCT record = {};
    record.dwData = 100;
    record.cbData = claimedSize;
    record.lpData = nullptr;
    const LRESULT reply =
        ::SendMessageW(window, WM_COPYDATA, 0, withRecord ? reinterpret_cast<LPARAM>(&record) : 0);
    if (!withRecord && runningUnderWineWow64()) {
      // Wine's WoW64 mode faults converting the missing record before the window procedure is
      // reached, and the fault's code, STATUS_ACCESS_VIOLATION, comes back as the answer.
      QVERIFY2(DWORD(reply) == 0xC0000005u,
               qPrintable(QString("the answer was 0x%1, where Wine's WoW64 mode faulted with "
                                  "0xC0000005: does the window procedure see the missing "
                                  "record now?")
                              .arg(quint32(reply), 8, 16, QChar('0'))));
    } else {
      QCOMPARE(qint64(reply), expectedReply);
    }
    QCOMPARE(calls, expectedCalls);
  }

  // The desktop application's window is of a class of its own, not the receiver's: it is found
  // by its title all the same, in any letter case, and a message reaches it.
  void foundByTitleWhateverItsClass() {
    ForeignWindow foreign(L"Quillo \u6807\u7b7e Designer");
    QVERIFY2(foreign.window() != nullptr, "the window of the foreign class was not made");
    const platform::WindowHandle expected = static_cast<platform::WindowHandle>(
        reinterpret_cast<std::uintptr_t>(foreign.window()));
    QCOMPARE(platform::findWindowByTitle(u"Quillo \u6807\u7b7e Designer"), expected);
    QCOMPARE(platform::findWindowByTitle(u"QUILLO \u6807\u7b7e designer"), expected);
    QVERIFY(platform::isWindow(expected));
    const char bytes[] = "[1,2]";
    QCOMPARE(qint64(platform::sendCopyData(expected, 0, 100, bytes, 5)), qint64(kForeignReply));
  }

  // The handle Quillo.exe prints is the one FindWindowW gives, and it reaches the window
  // through the sign-widened native value.
  void printedHandleIsTheSystemsHandle() {
    TestEnvironment env;
    QuilloProcess quillo;
    QVERIFY2(quillo.start(QStringLiteral(u"Quillo 标签")), qPrintable(quillo.errorString()));
    const HWND found = ::FindWindowW(nullptr, L"Quillo \u6807\u7b7e");
    QVERIFY(found != nullptr);
    QCOMPARE(qint64(reinterpret_cast<std::intptr_t>(found)), qint64(platform::nativeWindowValue(quillo.handle())));
    QVERIFY(::IsWindow(found));
  }
};

QTEST_GUILESS_MAIN(DesktopWindowWinTest)
#include "tst_desktop_window_win.moc"
