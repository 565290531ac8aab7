#include "parvel_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "log_records.h"
#include "platform/desktop_window.h"
#include "platform/process_info.h"
#include "platform/system_error.h"

namespace {

constexpr int kWatchdogPeriodMs = 3000;
constexpr std::uintptr_t kPushMessageKind = 100;

bool desktopApplicationRuns() {
  std::vector<std::u16string> names;
  if (!platform::runningProcessNames(names)) return false;
  const QString wanted = QStringLiteral("Quillo.exe");
  for (const std::u16string& name : names) {
    if (QString::fromStdU16String(name).compare(wanted, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

void Ui_parvelClass::setupUi(QMainWindow* window) {
  if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("parvelClass"));
  window->resize(600, 400);
  centralWidget = new QWidget(window);
  centralWidget->setObjectName(QStringLiteral("centralWidget"));
  window->setCentralWidget(centralWidget);
  retranslateUi(window);
  QMetaObject::connectSlotsByName(window);
}

void Ui_parvelClass::retranslateUi(QMainWindow* window) {
  window->setWindowTitle(QCoreApplication::translate("parvelClass", "parvel"));
}

parvel::parvel(QWidget* parent) : QMainWindow(parent) {
  ui.setupUi(this);
  setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground, true);
}

parvel::~parvel() = default;

void parvel::setTargetWindow(const QString& title, std::int32_t handle) {
  targetTitle = title;
  targetHandle = handle;
  auto* watchdog = new QTimer(this);
  connect(watchdog, &QTimer::timeout, this, &parvel::onWatchdogTick);
  watchdog->start(kWatchdogPeriodMs);
}

void parvel::onWatchdogTick() {
  platform::WindowHandle window = platform::findWindowByTitle(targetTitle.toStdU16String());
  if (!platform::isWindow(window)) window = static_cast<platform::WindowHandle>(targetHandle);

  if (desktopApplicationRuns() && platform::isWindow(window)) return;
  QCoreApplication::quit();
}

void parvel::showMessagePushHintSlot(const QVariant& data) {
  const QString text = data.toString();
  if (text.isEmpty()) {
    parvellog::writeLogRecord(parvellog::kEmptyBatch, "Empty data.");
    return;
  }

  const parvellog::LogRecord* sent = &parvellog::kSentToTitledWindow;
  platform::WindowHandle receiver = platform::findWindowByTitle(targetTitle.toStdU16String());
  if (!platform::isWindow(receiver)) {
    receiver = static_cast<platform::WindowHandle>(targetHandle);
    sent = &parvellog::kSentToHandleWindow;
    if (!platform::isWindow(receiver)) return;
  }

  const QByteArray bytes = text.toUtf8();
  const auto sender = static_cast<platform::WindowHandle>(effectiveWinId());
  const std::intptr_t result = platform::sendCopyData(receiver, sender, kPushMessageKind,
                                                      bytes.constData(),
                                                      static_cast<std::size_t>(bytes.size()));
  const std::uint32_t error = platform::lastSystemError();
  if (result != 0) qDebug() << "SendMessage fail." << error;
  parvellog::writeLogRecord(*sent, "SendMessage GetLastError() = %d", static_cast<int>(error));
}

bool parvel::close() { return true; }

void parvel::closeEvent(QCloseEvent* event) { event->ignore(); }
