#include "platform/desktop_window.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

HWND toHwnd(WindowHandle window) { return reinterpret_cast<HWND>(nativeWindowValue(window)); }

WindowHandle fromHwnd(HWND window) {
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}

const wchar_t kWindowClass[] = L"QuilloCompanionsCopyDataReceiver";
const UINT kStopMessage = WM_APP + 1;

}  // namespace

WindowHandle findWindowByTitle(const std::u16string& title) {
  return fromHwnd(::FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(title.c_str())));
}

bool isWindow(WindowHandle window) { return window != 0 && ::IsWindow(toHwnd(window)) != FALSE; }

std::intptr_t sendCopyData(WindowHandle window, WindowHandle sender, std::uintptr_t kind,
                           const void* data, std::size_t size) {
  if (!isWindow(window)) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  COPYDATASTRUCT record;
  record.dwData = static_cast<ULONG_PTR>(kind);
  record.cbData = static_cast<DWORD>(size);
  record.lpData = const_cast<void*>(data);
  ::SetLastError(ERROR_SUCCESS);
  return static_cast<std::intptr_t>(::SendMessageW(toHwnd(window), WM_COPYDATA,
                                                   static_cast<WPARAM>(sender),
                                                   reinterpret_cast<LPARAM>(&record)));
}

// The window is created by the constructor and its messages are dispatched by the thread that
// created it, so on Windows run() belongs on the constructing thread.
struct CopyDataReceiver::State {
  Handler handler;
  HWND window = nullptr;
  std::atomic<bool> stopRequested{false};

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    State* state = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state && message == WM_COPYDATA) {
      // Anyone may send this message: a record that is missing, or claims bytes it does not
      // point at, is refused before anything is read from it.
      const COPYDATASTRUCT* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (!record || (record->cbData > 0 && !record->lpData)) return 0;
      CopyDataMessage received;
      received.sender = static_cast<WindowHandle>(static_cast<std::uint32_t>(wParam));
      received.kind = static_cast<std::uintptr_t>(record->dwData);
      if (record->cbData > 0)
        received.bytes.assign(static_cast<const char*>(record->lpData), record->cbData);
      if (!state->handler) return 0;
      try {
        return static_cast<LRESULT>(state->handler(received));
      } catch (...) {
        return 0;
      }
    }
    if (state && message == kStopMessage) {
      ::PostQuitMessage(0);
      return 0;
    }
    // A polite request to end (what QProcess::terminate and the task manager send) ends run()
    // as a stop signal does on POSIX; the window itself is destroyed only by its owner.
    if (message == WM_CLOSE) {
      if (state) {
        state->stopRequested.store(true);
        ::PostQuitMessage(0);
      }
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
};

CopyDataReceiver::CopyDataReceiver(const std::u16string& title, Handler handler)
    : state_(new State) {
  state_->handler = std::move(handler);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &State::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  // Fails harmlessly with ERROR_CLASS_ALREADY_EXISTS for the second receiver of a process.
  ::RegisterClassExW(&windowClass);
  // A real top-level window, never shown, so that FindWindowW sees it by its title.
  state_->window = ::CreateWindowExW(0, kWindowClass, reinterpret_cast<const wchar_t*>(title.c_str()),
                                     WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                                     nullptr, nullptr, instance, nullptr);
  if (state_->window)
    ::SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
}

CopyDataReceiver::~CopyDataReceiver() {
  if (state_->window) {
    ::SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0);
    ::DestroyWindow(state_->window);
  }
}

WindowHandle CopyDataReceiver::handle() const { return fromHwnd(state_->window); }

void CopyDataReceiver::run() {
  if (!state_->window) return;
  MSG message;
  while (!state_->stopRequested.load()) {
    const BOOL rc = ::GetMessageW(&message, nullptr, 0, 0);
    if (rc == 0 || rc == -1) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  state_->stopRequested.store(false);
}

void CopyDataReceiver::stop() {
  // Console control handlers run on a thread of their own; posting is safe from there.
  state_->stopRequested.store(true);
  if (state_->window) ::PostMessageW(state_->window, kStopMessage, 0, 0);
}

}  // namespace platform
