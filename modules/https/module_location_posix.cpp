#include "https/module_location.h"

#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>

namespace modules {

QString moduleFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || !info.dli_fname)
    return QString();
  return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

void pinModule() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&pinModule), &info) == 0 || !info.dli_fname) return;
  if (void* self = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
    ::dlclose(self);  // the flag stays; the extra reference goes
}

}  // namespace modules
