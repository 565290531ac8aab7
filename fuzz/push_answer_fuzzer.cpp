// The push service's answer, as the HTTPS service hands it to Parvel's completion function:
// parsed, acted on (the poll period) and turned into the batches emitted for Quillo's window.
//
// Checked on every input, besides the sanitizers: the result is 0 or -1; nothing is emitted
// unless the result is -1; at most four batches, each a non-empty JSON array in compact form
// exactly as Qt writes it back; the period stays one the timer can take, and the timer runs
// with it.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "push_query.h"
#include "support/private_world.h"
#include "support/qt_harness.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkBatch(const QVariant& value) {
  check(value.type() == QVariant::String);
  const QByteArray text = value.toString().toUtf8();
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  check(error.error == QJsonParseError::NoError && document.isArray());
  check(!document.array().isEmpty());
  check(document.toJson(QJsonDocument::Compact) == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterPrivateWorld();
  fuzz::startQtApplication("Parvel");
  const QString logFolder = QString::fromStdString(fuzz::worldRoot()) + "/log";
  QDir().mkpath(logFolder);
  fuzz::redirectDebugLog(logFolder, 256 * 1024);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The body reaches the completion function as a NUL-terminated text.
  const std::string body(reinterpret_cast<const char*>(data), size);

  PushQuery query;
  int batches = 0;
  QObject::connect(&query, &PushQuery::showMessagePushHintSignal, [&batches](const QVariant& v) {
    checkBatch(v);
    ++batches;
  });

  const int result = PushQuery::queryPushMessageResult(0, 200, body.c_str(), &query);
  check(result == 0 || result == -1);
  check(batches <= 4);
  if (result == 0) check(batches == 0);

  const int period = query.period();
  check(period > 0 && period <= std::numeric_limits<int>::max() / 1000);
  check(query.pollTimer()->isActive() && query.pollTimer()->interval() == period * 1000);
  return 0;
}
