#include "test_environment.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
}

TestEnvironment::~TestEnvironment() {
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
