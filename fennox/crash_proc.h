// The upload of the crash dumps named on the command line, and the clearing-up when it ends.
#pragma once

#include <QObject>
#include <QString>

struct ServerSettings;

namespace fennox {

// Exit code when no network service could be bound: nothing was sent, no completion can come,
// and the dump files are left in place for a later run. (-1 is taken by a missing settings
// file; any other value may come from the service's refusal.)
inline constexpr int kExitNoNetworkService = -2;

// Exit code when the settings make an upload address longer than kLongestAddress: nothing
// was sent and the dump files stay.
inline constexpr int kExitAddressTooLong = -3;

// The longest upload address Fennox builds, in UTF-16 code units. Far beyond any real address
// (Windows' own URL handling stops at a few thousand), yet it keeps a settings file of a few
// kilobytes whose values are full of markers from growing the address to gigabytes.
inline constexpr int kLongestAddress = 32768;

// "https://" ip ":" port base "/" uploadlog. The values go into the pattern one after another,
// so a "%<digit>" inside one of them is filled by the ones that follow. That is long-standing
// behaviour and settings files in the field may depend on it, so it stays. Each filled marker
// can take a whole value, so the address may grow as the product of the values' lengths:
// returns an empty string, without building it, when it would exceed kLongestAddress.
QString uploadAddress(const ServerSettings& settings);

}  // namespace fennox

// Runs the one upload of the process. The one object lives until the process ends; its address
// is the user-data value given to the network service.
// Threads: the main thread.
class CrashProc : public QObject {
  Q_OBJECT

 public:
  explicit CrashProc(QObject* parent = nullptr);

  // Reads the settings and hands the dump files named on the command line to the network
  // service in one request. Returns -1 when the settings file is missing,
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
