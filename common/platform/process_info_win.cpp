#include "platform/process_info.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>

namespace platform {

std::u16string executablePath() {
  // Long paths may exceed MAX_PATH; grow until the name fits (the system's limit is 32767).
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::u16string();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) return std::u16string();
    buffer.resize(buffer.size() * 2);
  }
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size());
}

char16_t nativePathSeparator() { return u'\\'; }

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::GetCurrentThreadId()); }

bool runningProcessNames(std::vector<std::u16string>& names) {
  names.clear();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  if (!::Process32FirstW(snapshot, &entry)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(snapshot);
    ::SetLastError(error);
    return false;
  }
  do {
    if (entry.szExeFile[0] != L'\0')
      names.push_back(std::u16string(reinterpret_cast<const char16_t*>(entry.szExeFile)));
    entry.dwSize = sizeof(entry);
  } while (::Process32NextW(snapshot, &entry));
  ::CloseHandle(snapshot);
  return true;
}

void endProcessNow(int exitCode) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
  // TerminateProcess does not return for the process itself; should it fail, end all the same.
  std::_Exit(exitCode);
}

}  // namespace platform
