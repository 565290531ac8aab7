#include "protection_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDebug>
#include <QRegularExpression>

#include "debuglog/debuglog.h"
#include "global_context.h"
#include "host_program.h"
#include "test_environment.h"

using namespace testfiles;

namespace {

constexpr int kProcessTimeoutMs = 60000;

// The host's openssl command: paths among the arguments in the host's form (hostPath()).
bool runOpenssl(const QStringList& arguments) {
  const HostRunResult run = runHostProgram("openssl", arguments, {}, kProcessTimeoutMs);
  if (!run.succeeded())
    qWarning() << "openssl" << arguments << "failed:" << run.error << run.standardError;
  return run.succeeded();
}

}  // namespace

const char* FakeContext::getProperty(const char* key) {
  calls << QStringLiteral("getProperty:") + QString::fromLatin1(key);
  return std::strcmp(key, "version") == 0 ? version : nullptr;
}

void* FakeContext::getServiceInterface(const char* name, int version) {
  calls << QStringLiteral("getServiceInterface:") + QString::fromLatin1(name) + ":" +
               QString::number(version);
  if (std::strcmp(name, hostapi::kSysHardwareService) == 0 && version == 1) return hardware;
  return nullptr;
}

void resetGlobalContext() {
  GlobalContext::instance()->unloadModule();
  GlobalContext::destroyInstance();
}

void bindContext(FakeContext* context) {
  resetGlobalContext();
  GlobalContext::instance()->attachContext(context);
}

TestKeyPair makeKeyPair(const QString& folder, int bits) {
  TestKeyPair pair;
  pair.bits = bits;
  const QString base = folder + "/rsa" + QString::number(bits);
  pair.privatePath = base + "_private.pem";
  pair.publicPath = base + "_public.pem";
  pair.publicPkcs1Path = base + "_public_pkcs1.pem";
  pair.valid =
      runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt",
                  "rsa_keygen_bits:" + QString::number(bits), "-out", hostPath(pair.privatePath)}) &&
      runOpenssl({"pkey", "-in", hostPath(pair.privatePath), "-pubout", "-out",
                  hostPath(pair.publicPath)}) &&
      runOpenssl({"rsa", "-in", hostPath(pair.privatePath), "-RSAPublicKey_out", "-out",
                  hostPath(pair.publicPkcs1Path)});
  return pair;
}

QString makeEcPublicKey(const QString& folder) {
  const QString privatePath = folder + "/ec_private.pem";
  const QString publicPath = folder + "/ec_public.pem";
  if (!runOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                   hostPath(privatePath)}) ||
      !runOpenssl({"pkey", "-in", hostPath(privatePath), "-pubout", "-out", hostPath(publicPath)})) {
    return QString();
  }
  return publicPath;
}

PeerResult openWithPeer(const QString& query, const QString& privateKeyPath) {
  PeerResult result;
  const HostRunResult run = runHostProgram(
      "python3",
      {hostPath(sourcePath("tools/pushservice/protected_query.py")), hostPath(privateKeyPath)},
      query.toUtf8(), kProcessTimeoutMs);
  const QJsonObject answer = QJsonDocument::fromJson(run.standardOutput).object();
  if (!answer.contains("ok")) {
    result.reason = run.error + QString::fromUtf8(run.standardError);
    return result;
  }
  result.ran = true;
  result.ok = answer.value("ok").toBool();
  result.envelope = QByteArray::fromBase64(answer.value("envelope_b64").toString().toLatin1());
  result.reason = answer.value("reason").toString();
  return result;
}

QueryParts splitQuery(const QString& query) {
  QueryParts parts;
  static const QRegularExpression shape(
      QStringLiteral("^mcontext=((?:[0-9a-f]{2})+)&sign=([0-9a-f]{64})$"));
  const QRegularExpressionMatch match = shape.match(query);
  if (!match.hasMatch()) return parts;
  parts.wellFormed = true;
  parts.contextHex = match.captured(1).toLatin1();
  parts.sign = match.captured(2).toLatin1();
  parts.payload = QByteArray::fromBase64(QByteArray::fromHex(parts.contextHex));
  static const QRegularExpression payloadShape(
      QStringLiteral("^key=([0-9a-f]*)&text=([0-9a-f]*)$"));
  const QRegularExpressionMatch payloadMatch =
      payloadShape.match(QString::fromLatin1(parts.payload));
  if (payloadMatch.hasMatch()) {
    parts.keyHex = payloadMatch.captured(1).toLatin1();
    parts.textHex = payloadMatch.captured(2).toLatin1();
  }
  return parts;
}

StreamCapture::StreamCapture() {
  std::fflush(stdout);
  std::fflush(stderr);
  savedOut_ = dup(STDOUT_FILENO);
  savedErr_ = dup(STDERR_FILENO);
  FILE* out = std::fopen(QFile::encodeName(dir_.filePath("out")).constData(), "wb");
  FILE* err = std::fopen(QFile::encodeName(dir_.filePath("err")).constData(), "wb");
  if (out != nullptr) {
    dup2(fileno(out), STDOUT_FILENO);
    std::fclose(out);
  }
  if (err != nullptr) {
    dup2(fileno(err), STDERR_FILENO);
    std::fclose(err);
  }
}

StreamCapture::~StreamCapture() { finish(); }

void StreamCapture::finish() {
  if (savedOut_ < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut_, STDOUT_FILENO);
  dup2(savedErr_, STDERR_FILENO);
  close(savedOut_);
  close(savedErr_);
  savedOut_ = savedErr_ = -1;
  out_ = readFile(dir_.filePath("out"));
  err_ = readFile(dir_.filePath("err"));
}

void pointDebugLogAt(const QString& folder) {
  DebugLogSettings& settings = debugLogSettings();
  const QByteArray folderBytes = QFile::encodeName(folder) + "/";
  const QByteArray pathBytes = folderBytes + "ctdebug.log";
  std::snprintf(settings.logFolder, sizeof(settings.logFolder), "%s", folderBytes.constData());
  std::snprintf(settings.logFilePath, sizeof(settings.logFilePath), "%s", pathBytes.constData());
}

QList<LogEntry> readLog(const QString& folder) {
  QList<LogEntry> entries;
  static const QRegularExpression layout(QStringLiteral(
      R"(^\[[^\]]*\]\[(\d+)\]\[(-?\d+)\]\[\d+\]\[\d+\]\[(\d+)\|([^|]*)\|(.*)\]$)"));
  const QList<QByteArray> lines = readFile(folder + "/ctdebug.log").split('\n');
  for (QByteArray line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    LogEntry entry;
    const QRegularExpressionMatch match = layout.match(QString::fromLatin1(line));
    if (match.hasMatch()) {
      entry.channel = match.captured(1).toUInt();
      entry.level = match.captured(2).toInt();
      entry.line = match.captured(3).toUInt();
      entry.tag = match.captured(4).toLatin1();
      entry.message = match.captured(5).toLatin1();
    } else {
      entry.tag = "<malformed>";
      entry.message = line;
    }
    entries << entry;
  }
  return entries;
}
