#include "slow_resolver.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
const char kLibrary[] = QC_TEST_BIN_DIR "/libqc_slow_resolver.so";
// Set before this program runs itself again, so that it never tries twice.
const char kTriedVariable[] = "QC_SLOW_RESOLVER_TRIED";
#endif
const char kRecordVariable[] = "SLOW_RESOLVER_RECORD";

#ifdef Q_OS_WIN
// Under Wine the shim of every process of the run writes to the one record file that the lane
// named (a host path in SLOW_RESOLVER_RECORD): a Wine process keeps its parent's host
// environment, whatever Windows environment it was started with. A record file that a test
// names stands for the lines written there from the moment it was named on.
QString laneRecord() {
  const QString hostPath = qEnvironmentVariable(kRecordVariable);
  // Wine shows the host's root folder as drive Z:, the default of every prefix.
  return hostPath.startsWith('/') ? "Z:" + hostPath : hostPath;
}

QHash<QString, qint64>& recordStarts() {
  static QHash<QString, qint64> starts;
  return starts;
}

void standFor(const QString& recordFile) {
  recordStarts()[recordFile] = QFileInfo(laneRecord()).size();
}
#endif

#ifdef Q_OS_LINUX
QString preloadWith(const QString& current) {
  return current.isEmpty() ? QString::fromUtf8(kLibrary) : QString::fromUtf8(kLibrary) + ":" + current;
}

// A sanitizer's runtime refuses to come second to a preloaded library unless told otherwise.
QString asanOptionsWith(const QString& current) {
  return current + ":verify_asan_link_order=0";
}
#endif

}  // namespace

bool slowResolverAvailable() {
#if defined(Q_OS_LINUX)
  return true;
#elif defined(Q_OS_WIN)
  return slowResolverActive();
#else
  return false;
#endif
}

bool slowResolverActive() {
#if defined(Q_OS_LINUX)
  return ::dlsym(RTLD_DEFAULT, "qc_slow_resolver_active") != nullptr;
#elif defined(Q_OS_WIN)
  return qEnvironmentVariable("LD_PRELOAD").contains("libqc_slow_resolver") &&
         qEnvironmentVariableIsSet(kRecordVariable);
#else
  return false;
#endif
}

void preloadSlowResolver(char** argv) {
#ifdef Q_OS_LINUX
  if (slowResolverActive()) {
    // Loaded for good; the programs this test starts (servers, scripts) need not have it.
    QStringList entries = QString::fromLocal8Bit(qgetenv("LD_PRELOAD")).split(':');
    entries.removeAll(QString::fromUtf8(kLibrary));
    if (entries.join(':').isEmpty())
      qunsetenv("LD_PRELOAD");
    else
      qputenv("LD_PRELOAD", entries.join(':').toLocal8Bit());
    return;
  }
  if (qEnvironmentVariableIsSet(kTriedVariable)) return;
  qputenv(kTriedVariable, "1");
  qputenv("LD_PRELOAD", preloadWith(QString::fromLocal8Bit(qgetenv("LD_PRELOAD"))).toLocal8Bit());
  qputenv("ASAN_OPTIONS", asanOptionsWith(QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS"))).toLocal8Bit());
  ::execv("/proc/self/exe", argv);
  // Only when that failed: the rows that need the shim then say it is missing.
#else
  Q_UNUSED(argv);
#endif
}

QProcessEnvironment withSlowResolver(QProcessEnvironment environment, const QString& recordFile) {
#ifdef Q_OS_LINUX
  environment.insert("LD_PRELOAD", preloadWith(environment.value("LD_PRELOAD")));
  environment.insert("ASAN_OPTIONS", asanOptionsWith(environment.value("ASAN_OPTIONS")));
#endif
#ifdef Q_OS_WIN
  standFor(recordFile);
#else
  environment.insert(kRecordVariable, recordFile);
#endif
  return environment;
}

void recordSlowLookups(const QString& recordFile) {
#ifdef Q_OS_WIN
  standFor(recordFile);
#else
  qputenv(kRecordVariable, QFile::encodeName(recordFile));
#endif
}

QStringList slowLookups(const QString& recordFile) {
  QString path = recordFile;
  qint64 from = 0;
#ifdef Q_OS_WIN
  if (recordStarts().contains(recordFile)) {
    path = laneRecord();
    from = recordStarts().value(recordFile);
  }
#endif
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) return {};
  QStringList names;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    if (line.endsWith('\n')) names << QString::fromUtf8(line.chopped(1));
  }
  return names;
}
