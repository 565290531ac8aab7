// The upload of the crash dumps named on the command line, and the clearing-up when it ends.
#pragma once

#include <QObject>
#include <QString>

namespace fennox {

// Fennox's own exit codes, one list; the caller reads them. After each of them nothing was sent
// and the dump files stay in place. Any other value is the network service's refusal of the
// request, passed on unchanged, and 0 follows a completion report.

// The settings file beside the program does not exist.
inline constexpr int kExitNoSettingsFile = -1;
// No network service could be bound, so no completion can come.
inline constexpr int kExitNoNetworkService = -2;
// The settings make an upload address longer than kLongestAddress (uploadAddress, in
// config_manager.h).
inline constexpr int kExitAddressTooLong = -3;

}  // namespace fennox

// Runs the one upload of the process. The one object lives until the process ends; its address
// is the user-data value given to the network service.
// Threads: the main thread.
// The class name is relied on and must not change; the tests pin it.
class CrashProc : public QObject {
  Q_OBJECT

 public:
  explicit CrashProc(QObject* parent = nullptr);

  // Reads the settings and hands the dump files named on the command line to the network
  // service in one request. Returns fennox::kExitNoSettingsFile when the settings file is
  // missing,
  // fennox::kExitNoNetworkService when no service is bound (nothing is sent), and otherwise the
  // service's result: 0 when the upload has started and onUploadFinished will follow.
  // fennox::kExitAddressTooLong, before anything else is checked, when the settings give no
  // address (see fennox::uploadAddress).
  int startUpload();
};

// The completion callback given to the service (HttpsResultCallback). Writes `body` to the
// debug stream when it is not null, deletes the dump folder with everything in it, and ends
// the process with exit code 0 without returning. The other arguments are not used.
// Threads: any (the service chooses).
int onUploadFinished(int first, int code, const char* body, void* userData);
