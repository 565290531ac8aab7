// The top-level windows of the desktop application, and the copy-data message
// (WM_COPYDATA) that hands it a block of bytes.
//
// Windows: FindWindowW with no class name, IsWindow, SendMessageW(WM_COPYDATA) with a
// COPYDATASTRUCT. A WindowHandle is the HWND's 32-bit value (see nativeWindowValue()).
//
// POSIX: the same calls between processes of the same user, over local sockets; a window is
// live while its owning process answers (desktop_window_posix.cpp tells how).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using WindowHandle = std::uint32_t;  // 0 names no window

// The value a WindowHandle stands for as a native window handle (HWND) of this process.
// Window handles carry 32 significant bits on 64-bit Windows too, and a handle given as a
// 32-bit number (a command line, a 32-bit program) is widened with its sign, as the system
// itself does; widening with zeros would name no window for a handle with the top bit set.
// Threads: any.
constexpr std::intptr_t nativeWindowValue(WindowHandle window) {
  return static_cast<std::intptr_t>(static_cast<std::int32_t>(window));
}

// Finds a live top-level window whose title equals `title`, ignoring case as the system's
// lookup does. An empty title is looked up as it is (it matches a window with an empty title).
// Returns 0 when there is none. Threads: any.
WindowHandle findWindowByTitle(const std::u16string& title);

// True when the handle names a live window. Threads: any.
bool isWindow(WindowHandle window);

// Sends a copy-data message of `kind` (dwData) with `size` bytes at `data` (cbData, lpData)
// to `window`, with `sender` as wParam, and waits until the receiver's handler has returned.
// Returns the handler's result, or 0 when the message could not be delivered; in that case
// lastSystemError() tells why (kErrorInvalidWindowHandle for a window that is gone).
// A successful delivery leaves lastSystemError() at 0. Threads: any; blocks the caller.
std::intptr_t sendCopyData(WindowHandle window, WindowHandle sender, std::uintptr_t kind,
                           const void* data, std::size_t size);

// One message as a receiver gets it.
struct CopyDataMessage {
  WindowHandle sender;
  std::uintptr_t kind;
  std::string bytes;  // exactly cbData bytes
};

// A window of our own that others can find by title and send copy-data messages to. Used by
// the desktop-application stand-in and by tests.
//
// Threads: run() on the thread that constructed the receiver (on Windows that thread owns the
// window and alone gets its messages); stop() from any thread. The handler runs on that thread,
// one message at a time.
class CopyDataReceiver {
 public:
  using Handler = std::function<std::intptr_t(const CopyDataMessage&)>;

  // Registers a top-level window titled `title` (UTF-16). handle() is 0 when that failed.
  CopyDataReceiver(const std::u16string& title, Handler handler);
  // Unregisters the window: from then on it is no longer live.
  ~CopyDataReceiver();
  CopyDataReceiver(const CopyDataReceiver&) = delete;
  CopyDataReceiver& operator=(const CopyDataReceiver&) = delete;

  WindowHandle handle() const;

  // Serves title queries and messages until stop() is called (on Windows also until the
  // window is asked to close, WM_CLOSE). Returns at once when the window could not be
  // registered.
  void run();

  // Makes run() return soon. Safe to call from another thread and from a signal handler.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
