#include "test_environment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP",
                                  "QUILLO_NAMED_OBJECTS_DIR"};

}  // namespace

TestEnvironment::TestEnvironment() {
  if (!dir_.isValid()) {
    qWarning() << "cannot create a temporary folder:" << dir_.errorString();
    return;
  }
  const QString base = dir_.path();
  const QMap<QByteArray, QString> values = {
      {"HOME", base + "/home"},
      {"XDG_DATA_HOME", base + "/home/.local/share"},
      {"XDG_CONFIG_HOME", base + "/home/.config"},
      {"XDG_CACHE_HOME", base + "/home/.cache"},
      {"XDG_STATE_HOME", base + "/home/.local/state"},
      {"XDG_RUNTIME_DIR", base + "/run"},
      {"TMPDIR", base + "/tmp"},
      {"QUILLO_NAMED_OBJECTS_DIR", base + "/objects"},
#ifdef Q_OS_WIN
      // Windows takes the temporary folder from these.
      {"TMP", QDir::toNativeSeparators(base + "/tmp")},
      {"TEMP", QDir::toNativeSeparators(base + "/tmp")},
#endif
  };
  for (const char* name : kVariables) {
    if (qEnvironmentVariableIsSet(name))
      saved_.insert(name, qgetenv(name));
    else
      unset_.append(name);
  }
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    QDir().mkpath(it.value());
    qputenv(it.key().constData(), QFile::encodeName(it.value()));
  }
  // Both must be private: the session manager makes the runtime folder so, and the named
  // objects' folder is refused otherwise.
  for (const char* folder : {"/run", "/objects"})
    QFile::setPermissions(base + folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  removeOwnedDataFolders();
}

TestEnvironment::~TestEnvironment() {
  removeOwnedDataFolders();
  for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) qputenv(it.key().constData(), it.value());
  for (const QByteArray& name : unset_) qunsetenv(name.constData());
}

QString TestEnvironment::home() const { return dir_.path() + "/home"; }
QString TestEnvironment::dataHome() const {
#ifdef Q_OS_WIN
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
  return dir_.path() + "/home/.local/share";
#endif
}

bool TestEnvironment::ownsDataHome() const {
#ifdef Q_OS_WIN
  return isValid() && qgetenv("QC_TEST_PRIVATE_PROFILE") == "1";
#else
  return isValid();
#endif
}

// POSIX: the whole data folder goes with the temporary root, nothing to do here.
void TestEnvironment::removeOwnedDataFolders() const {
#ifdef Q_OS_WIN
  if (!ownsDataHome()) return;
  const QString home = dataHome();
  if (home.isEmpty()) return;
  // The test program's own folder is where appDataFolder() points in an in-process test. An
  // empty or path-like name would name the data folder itself or one outside it.
  QStringList names{"Quillo", "Parvel"};
  const QString ownName = QCoreApplication::applicationName();
  const bool plainName = !ownName.isEmpty() && ownName != "." && ownName != ".." &&
                         !ownName.contains('/') && !ownName.contains('\\') && !ownName.contains(':');
  if (plainName) names << ownName;
  for (const QString& name : names) {
    QDir folder(home + "/" + name);
    if (folder.exists() && !folder.removeRecursively())
      qWarning() << "cannot empty the data folder" << folder.path();
  }
#endif
}

QString TestEnvironment::runtimeDir() const { return dir_.path() + "/run"; }
QString TestEnvironment::namedObjectsDir() const { return dir_.path() + "/objects"; }

QString TestEnvironment::makeFolder(const QString& relativePath) const {
  const QString path = dir_.path() + "/" + relativePath;
  QDir().mkpath(path);
  return path;
}

bool copyFromBinDir(const QStringList& names, const QString& folder) {
  QDir().mkpath(folder);
  for (const QString& name : names) {
    const QString target = folder + "/" + name;
    QFile::remove(target);
    if (!QFile::copy(binPath(name), target)) {
      qWarning() << "cannot copy" << binPath(name) << "to" << target;
      return false;
    }
  }
  return true;
}

QString binPath(const QString& name) { return QStringLiteral(QC_BIN_DIR) + "/" + name; }

QString testBinPath(const QString& name) { return QStringLiteral(QC_TEST_BIN_DIR) + "/" + name; }

QString sourcePath(const QString& relativePath) {
  return QStringLiteral(QC_SOURCE_DIR) + "/" + relativePath;
}

QString programFileName(const QString& baseName) {
#ifdef Q_OS_WIN
  return baseName + ".exe";
#else
  return baseName;
#endif
}

QString moduleFileName(const QString& baseName) {
#ifdef Q_OS_WIN
  return baseName + ".dll";
#else
  return "lib" + baseName + ".so";
#endif
}

QString hostPath(const QString& path) {
#ifdef Q_OS_WIN
  const QString normal = QDir::fromNativeSeparators(path);
  if (normal.startsWith("Z:/", Qt::CaseInsensitive)) return normal.mid(2);
  return normal;
#else
  return path;
#endif
}

bool runningUnderWine() {
#ifdef Q_OS_WIN
  // Wine's own ntdll exports its version; Windows' does not.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool runningUnderWineWow64() {
#ifdef Q_OS_WIN
  BOOL wow64 = FALSE;
  return runningUnderWine() && ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
#else
  return false;
#endif
}
