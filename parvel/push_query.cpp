#include "push_query.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "data_encrypt_proc.h"
#include "debuglog/debuglog.h"
#include "global_context.h"
#include "hostapi/host_services.h"
#include "request_envelope.h"

namespace {

constexpr char kQueryTag[] = "PushQuery::queryPushMessage";
constexpr char kResultTag[] = "PushQuery::queryPushMessageResult";
constexpr char kParseTag[] = "PushQuery::parsePushMessage";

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

// Repeated member names. Qt 5.15's JSON parser keeps the last of several members with one
// name, but drops the earlier ones without freeing an array or object they hold (lost for good,
// a few hundred bytes an answer, every poll), and in an object of more than 16 members it keeps
// an arbitrary one of them. So the parser is handed the answer without those earlier members.
// The text it gets differs from the answer only by members that are valid JSON on their own
// and stand where the parser expects a member, so it judges both alike: the same document, the
// last member of a name winning, or the same error number for an answer it refuses.

// A stretch [begin, end) of the answer's text.
struct Span {
  int begin;
  int end;
};

// One member of an object being scanned: its whole text (from after the '{' or ',' before it
// up to and including the ',' after it) and its name as written between the quotes.
struct Member {
  Span text;
  Span name;
  bool escaped;  // the name holds an escape sequence
};

struct Frame {
  enum State { Name, AfterName, Value };
  bool object;
  State state;  // objects only: what comes next
  int memberBegin;
  std::vector<Member> members;
};

// Answers are a few levels deep; the scan stops at this depth.
constexpr std::size_t kMaxScanDepth = 64;
// Repeats inside members that are left out are looked at in turn, this many levels down.
constexpr int kMaxDropLevels = 8;

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A member name as the parser reads it; false when the name is not a valid JSON string.
bool decodedName(const QByteArray& text, const Member& member, QString* name) {
  if (!member.escaped) {
    *name = QString::fromUtf8(text.constData() + member.name.begin,
                              member.name.end - member.name.begin);
    return true;
  }
  // An array holding the bare string: no object, so nothing for the parser to leak.
  const QByteArray quoted =
      "[\"" + text.mid(member.name.begin, member.name.end - member.name.begin) + "\"]";
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(quoted, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return false;
  *name = document.array().at(0).toString();
  return true;
}

// Adds the text of every member that a later member of the same object repeats.
bool collectEarlierRepeats(const QByteArray& text, const std::vector<Member>& members,
                           std::vector<Span>* dropped) {
  if (members.size() < 2) return true;
  const bool anyEscaped = std::any_of(members.begin(), members.end(),
                                      [](const Member& member) { return member.escaped; });
  std::vector<QString> names;
  if (anyEscaped) {
    names.resize(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
      if (!decodedName(text, members[i], &names[i])) return false;
  }
  auto nameOf = [&](std::size_t i) {  // the raw bytes
    return std::string_view(text.constData() + members[i].name.begin,
                            std::size_t(members[i].name.end - members[i].name.begin));
  };
  // Equal names side by side, each run in the order of the text.
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto less = [&](std::size_t a, std::size_t b) {
    const int byName = anyEscaped ? QString::compare(names[a], names[b])
                                  : nameOf(a).compare(nameOf(b));
    return byName != 0 ? byName < 0 : a < b;
  };
  auto same = [&](std::size_t a, std::size_t b) {
    return anyEscaped ? names[a] == names[b] : nameOf(a) == nameOf(b);
  };
  std::sort(order.begin(), order.end(), less);
  for (std::size_t i = 0; i + 1 < order.size(); ++i)
    if (same(order[i], order[i + 1])) dropped->push_back(members[order[i]].text);
  return true;
}

// Finds the members that later members of the same object repeat. Reads only the text's
// structure (strings, brackets, separators) and leaves judging it to the parser. Stops at the
// end of the text or at the first thing that is not plain JSON structure, or nests too deeply;
// the objects completed before that point count all the same.
void findEarlierRepeats(const QByteArray& text, std::vector<Span>* dropped) {
  const char* const p = text.constData();
  const int size = text.size();
  std::vector<Frame> stack;
  for (int i = 0; i < size; ++i) {
    const char c = p[i];
    Frame* top = stack.empty() ? nullptr : &stack.back();
    const bool inObject = top && top->object;
    if (c == '"') {
      const int begin = i + 1;
      bool escaped = false;
      for (++i; i < size && p[i] != '"'; ++i) {
        if (p[i] == '\\') {
          escaped = true;
          ++i;
        }
      }
      if (i >= size) return;  // cut short inside a string
      if (inObject && top->state == Frame::Name) {
        top->members.push_back(Member{{top->memberBegin, -1}, {begin, i}, escaped});
        top->state = Frame::AfterName;
      } else if (inObject && top->state == Frame::AfterName) {
        return;
      }
      continue;
    }
    if (inObject && top->state != Frame::Value && !isJsonSpace(c) &&
        !(c == ':' && top->state == Frame::AfterName) &&
        !(c == '}' && top->state == Frame::Name && top->members.empty()))
      return;
    switch (c) {
      case '{':
      case '[':
        if (stack.size() >= kMaxScanDepth) return;
        stack.push_back(Frame{c == '{', Frame::Name, i + 1, {}});
        break;
      case ':':
        if (inObject) top->state = Frame::Value;
        break;
      case ',':
        if (!top) return;
        if (inObject) {
          top->members.back().text.end = i + 1;
          top->memberBegin = i + 1;
          top->state = Frame::Name;
        }
        break;
      case '}':
        if (!inObject) return;
        if (!collectEarlierRepeats(text, top->members, dropped)) return;  // a name not valid
        stack.pop_back();
        break;
      case ']':
        if (!top || top->object) return;
        stack.pop_back();
        break;
      default:
        break;
    }
  }
}

// QJsonDocument::fromJson without the earlier of repeated members: the same document, or the
// same error number, as the parser gives for the whole text.
QJsonDocument parseJson(const QByteArray& text, QJsonParseError* error,
                        int levels = kMaxDropLevels) {
  std::vector<Span> dropped;
  if (levels > 0) findEarlierRepeats(text, &dropped);
  if (dropped.empty()) return QJsonDocument::fromJson(text, error);

  // Members are left out from the outside in: one that is left out takes the repeats inside it
  // along. Only a member that is valid on its own is left out; an invalid one stays whole, for
  // the parser to refuse the text as it would have anyway (and to leak what it may).
  std::sort(dropped.begin(), dropped.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  QByteArray kept;
  kept.reserve(text.size());
  int at = 0;    // copied up to here
  int next = 0;  // members that begin before this lie inside one already dealt with
  for (const Span& span : dropped) {
    if (span.begin < next) continue;
    next = span.end;
    const QByteArray member =
        '{' + QByteArray(text.constData() + span.begin, span.end - 1 - span.begin) + '}';
    QJsonParseError memberError{};
    parseJson(member, &memberError, levels - 1);
    if (memberError.error != QJsonParseError::NoError) continue;
    kept.append(text.constData() + at, span.begin - at);
    at = span.end;
  }
  kept.append(text.constData() + at, text.size() - at);
  return QJsonDocument::fromJson(kept, error);
}

}  // namespace

PushQuery::PushQuery(QObject* parent) : QObject(parent) {
  period_ = 10;
  timer_ = new QTimer(this);
  connect(timer_, SIGNAL(timeout()), this, SLOT(onTimeoutSlot()));
  timer_->start(period_ * 1000);
}

PushQuery::~PushQuery() = default;

void PushQuery::onTimeoutSlot() { queryPushMessage(); }

void PushQuery::queryPushMessage() {
  ApplicationContext* context = GlobalContext::instance()->context();
  if (!context) {
    writeDebugLog(0, 4, kQueryTag, 57, "NULL == pContext");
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
  writeDebugLog(0, 0, kResultTag, 253, "code = %d", code);
  if (!body || !*body || !userData) return 0;
  return static_cast<PushQuery*>(userData)->parsePushMessage(first, code, body);
}

int PushQuery::parsePushMessage(int /*first*/, int /*code*/, const char* body) {
  QJsonParseError error{};
  error.error = QJsonParseError::NoError;
  const QJsonDocument document =
      parseJson(QByteArray::fromRawData(body, static_cast<int>(std::strlen(body))), &error);
  if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
    writeDebugLog(0, 4, kParseTag, 115, "to json document fail. jsonError = %d",
                  static_cast<int>(error.error));
    return -1;
  }
  if (!document.isObject()) return -1;

  const QJsonObject answer = document.object();
  if (!answer.contains(QLatin1String("code"))) {
    writeDebugLog(0, 4, kParseTag, 172, "No code ===> %s", compactText(answer).constData());
    return 0;
  }
  const int retCode = readInteger(answer.value(QLatin1String("code")));
  if (retCode != 100) {
    writeDebugLog(0, 4, kParseTag, 166, "retCode = %d", retCode);
    return 0;
  }

  // The service's text goes in as an argument, never as the format.
  const QByteArray message = answer.value(QLatin1String("message")).toString().toLocal8Bit();
  writeDebugLog(0, 4, kParseTag, 132, "%s", message.constData());

  const QJsonValue dataValue = answer.value(QLatin1String("data"));
  if (!dataValue.isObject()) {
    writeDebugLog(0, 4, kParseTag, 161, "No data object. ===> %s",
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
