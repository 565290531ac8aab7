#include "https/module_location.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <vector>

namespace modules {

QString moduleFolder() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&moduleFolder), &module)) {
    return QString();
  }
  // Long paths do not fit MAX_PATH; grow until the name is not cut short.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return QString();
    if (length < buffer.size()) {
      const QString path = QString::fromWCharArray(buffer.data(), int(length));
      return QDir::fromNativeSeparators(QFileInfo(path).absolutePath());
    }
    buffer.resize(buffer.size() * 2);
  }
}

void pinModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinModule), &module);
}

}  // namespace modules
