#include "push_query.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <limits>

#include "data_encrypt_proc.h"
#include "global_context.h"
#include "hostapi/host_services.h"
#include "log_records.h"
#include "request_envelope.h"

namespace {

// The timer takes signed 32-bit milliseconds; a longer period cannot be set.
constexpr std::int32_t kLongestPeriodSeconds = std::numeric_limits<int>::max() / 1000;

const char* const kCategories[] = {"systemMess", "activityMess", "memberMess", "dilatationMess"};

// A JSON number that is a whole value within 32 bits; anything else reads as 0.
int readInteger(const QJsonValue& value) {
  if (!value.isDouble()) return 0;
  const double number = value.toDouble();
  if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()))
    return 0;
  if (std::trunc(number) != number) return 0;
  return static_cast<int>(number);
}

QByteArray compactText(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Copies a module's text at once; null reads as empty.
QString fromModuleUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

}  // namespace

PushQuery::PushQuery(QObject* parent) : QObject(parent) {
  period_ = 10;
  timer_ = new QTimer(this);
  // By signature, as the window's connection in main: the slot is found through the meta-object.
  connect(timer_, SIGNAL(timeout()), this, SLOT(onTimeoutSlot()));
  timer_->start(period_ * 1000);
}

PushQuery::~PushQuery() = default;

void PushQuery::onTimeoutSlot() { queryPushMessage(); }

void PushQuery::queryPushMessage() {
  ApplicationContext* context = GlobalContext::instance()->context();
  if (!context) {
    parvellog::writeLogRecord(parvellog::kNoContext, "NULL == pContext");
    return;
  }
  auto* options = static_cast<LocalOptionServiceInterface*>(
      context->getServiceInterface(hostapi::kLocalOptionService, 1));
  if (!options) return;

  const QByteArray envelope = buildRequestJson().toUtf8();
  const QString protectedText = DataEncryptProc::instance()->getEncryptData(envelope.constData());

  auto* https =
      static_cast<HttpsServiceInterface*>(context->getServiceInterface(hostapi::kHttpsService, 1));
  if (!https) return;

  const QString token = readUserToken();
  const QString pushMessagePath = fromModuleUtf8(options->getPushMessagePath());
  const QString basePath = fromModuleUtf8(options->getBasePath());
  const QString host = fromModuleUtf8(options->getServerHost());
  const auto port = static_cast<quint16>(options->getServerPort());
  // One substitution pass, so that a "%n" inside one part is never taken for a placeholder.
  QString url = QStringLiteral("https://%1:%2%3%4")
                    .arg(host, QString::number(port), basePath, pushMessagePath);
  if (!protectedText.isEmpty()) url += QLatin1Char('?') + protectedText;

  const QByteArray url8 = url.toLocal8Bit();
  const QByteArray token8 = token.toLocal8Bit();
  https->sendRequest(url8.constData(), token8.constData(), "", this,
                     &PushQuery::queryPushMessageResult);
}

int PushQuery::queryPushMessageResult(int first, int code, const char* body, void* userData) {
  parvellog::writeLogRecord(parvellog::kAnswerCode, "code = %d", code);
  if (!body || !*body || !userData) return 0;
  return static_cast<PushQuery*>(userData)->parsePushMessage(first, code, body);
}

int PushQuery::parsePushMessage(int /*first*/, int /*code*/, const char* body) {
  QJsonParseError error{};
  error.error = QJsonParseError::NoError;
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray::fromRawData(body, static_cast<int>(std::strlen(body))), &error);
  if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
    parvellog::writeLogRecord(parvellog::kAnswerNotJson, "to json document fail. jsonError = %d",
                              static_cast<int>(error.error));
    return -1;
  }
  if (!document.isObject()) return -1;

  const QJsonObject answer = document.object();
  if (!answer.contains(QLatin1String("code"))) {
    parvellog::writeLogRecord(parvellog::kAnswerWithoutCode, "No code ===> %s",
                              compactText(answer).constData());
    return 0;
  }
  const int retCode = readInteger(answer.value(QLatin1String("code")));
  if (retCode != 100) {
    parvellog::writeLogRecord(parvellog::kAnswerNotSuccess, "retCode = %d", retCode);
    return 0;
  }

  // The service's text goes in as an argument, never as the format.
  const QByteArray message = answer.value(QLatin1String("message")).toString().toLocal8Bit();
  parvellog::writeLogRecord(parvellog::kAnswerMessage, "%s", message.constData());

  const QJsonValue dataValue = answer.value(QLatin1String("data"));
  if (!dataValue.isObject()) {
    parvellog::writeLogRecord(parvellog::kAnswerWithoutData, "No data object. ===> %s",
                              compactText(answer).constData());
    return -1;
  }
  const QJsonObject data = dataValue.toObject();

  const int rate = readInteger(data.value(QLatin1String("rate")));
  if (rate > 0 && rate != period_ && rate <= kLongestPeriodSeconds) {
    period_ = rate;
    timer_->stop();
    timer_->start(period_ * 1000);
  }

  for (const char* category : kCategories)
    emitPushMessages(data.value(QLatin1String(category)).toArray());
  return -1;
}

void PushQuery::emitPushMessages(const QJsonArray& messages) {
  if (messages.isEmpty()) return;
  const QByteArray text = QJsonDocument(messages).toJson(QJsonDocument::Compact);
  emit showMessagePushHintSignal(QVariant(QString::fromUtf8(text)));
}
