#include "slow_resolver.h"

#include <QFile>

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
#ifdef Q_OS_LINUX
  return true;
#else
  return false;
#endif
}

bool slowResolverActive() {
#ifdef Q_OS_LINUX
  return ::dlsym(RTLD_DEFAULT, "qc_slow_resolver_active") != nullptr;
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
  environment.insert(kRecordVariable, recordFile);
  return environment;
}

void recordSlowLookups(const QString& recordFile) {
  qputenv(kRecordVariable, QFile::encodeName(recordFile));
}

QStringList slowLookups(const QString& recordFile) {
  QFile file(recordFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList names;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    if (line.endsWith('\n')) names << QString::fromUtf8(line.chopped(1));
  }
  return names;
}
