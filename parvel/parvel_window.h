// The hidden main window of Parvel. It is never shown. It holds the identity of the desktop
// application's main window (title and native handle from the command line), forwards push
// message batches to it as copy-data messages, and owns the watchdog that ends the program
// once the desktop application is gone.
//
// Threads: main thread only.
// Ownership: the window owns its central widget and the watchdog timer (framework children).
#pragma once

#include <QMainWindow>
#include <QString>
#include <QVariant>
#include <cstdint>

class QCloseEvent;
class QWidget;

// The window's designer form.
struct Ui_parvelClass {
  QWidget* centralWidget = nullptr;

  void setupUi(QMainWindow* window);
  void retranslateUi(QMainWindow* window);
};

// The class name "parvel", lower case as the designer made it, is relied on and must not
// change: it is the meta-object's class name and the first part of the log tag
// "parvel::showMessagePushHintSlot" that readers of the log look for; the tests pin both.
class parvel : public QMainWindow {
  Q_OBJECT

 public:
  explicit parvel(QWidget* parent = nullptr);
  ~parvel() override;

  // Stores the desktop application's window and starts the 3000 ms watchdog. Call once.
  void setTargetWindow(const QString& title, std::int32_t handle);

  // One watchdog check: quits the application unless a "Quillo.exe" process runs and the
  // target window (found by title, else the handle) is live.
  void onWatchdogTick();

  QString targetWindowTitle() const { return targetTitle; }
  std::int32_t targetWindowHandle() const { return targetHandle; }

 public slots:
  // The name and signature are relied on and must not change: the slot's name is in the log
  // tag of every forwarding record, and the tests pin the meta-object's two slots in order.
  // Hands one batch (a text) to the desktop application's window as a copy-data message of
  // kind 100 holding its UTF-8 bytes. Blocks until the receiver has handled it.
  void showMessagePushHintSlot(const QVariant& data);
  // Hides the framework's close: a close through the meta-object system leaves the window.
  bool close();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Ui_parvelClass ui;
  QString targetTitle;
  std::int32_t targetHandle = 0;
};
