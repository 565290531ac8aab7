// A network module for Fennox's tests. It is built as libTalvo.so into a test folder, so that
// a copy placed beside Fennox is bound as "Talvo.dll". It writes what it was asked to
// upload to a record file instead of sending anything, and behaves as the environment says:
//
//   FENNOX_RECORD_FILE   file to append the record to ("url=...", "files=...", "release", and
//                        "detach" from a static destructor, which runs when the module is
//                        unloaded or the process ends in an orderly way)
//   FENNOX_MODULE_MODE   "accept" (default): start the upload and report completion at once
//                        from a thread of its own; "refuse": return FENNOX_REFUSE_CODE from
//                        uploadFiles; "noservice": hand out no service at all
//   FENNOX_REPLY_BODY    the body given to the callback; unset gives a null body

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <thread>

#include "hostapi/host_services.h"

namespace {

void appendRecord(const QByteArray& line) {
  const QByteArray path = qgetenv("FENNOX_RECORD_FILE");
  if (path.isEmpty()) return;
  std::FILE* file = std::fopen(path.constData(), "ab");
  if (!file) return;
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file);
  std::fputc('\n', file);
  std::fclose(file);
}

class RecordingService final : public HttpsServiceInterface {
 public:
  int sendRequest(const char*, const char*, const char*, void*, HttpsResultCallback) override {
    return -1;
  }

  int uploadFiles(const char* url, const QString& fileList, void* userData,
                  HttpsResultCallback callback) override {
    appendRecord(QByteArray("url=") + url);
    appendRecord("files=" + fileList.toUtf8());
    if (qgetenv("FENNOX_MODULE_MODE") == "refuse") return qEnvironmentVariableIntValue("FENNOX_REFUSE_CODE");

    const bool hasBody = qEnvironmentVariableIsSet("FENNOX_REPLY_BODY");
    const QByteArray body = qgetenv("FENNOX_REPLY_BODY");
    // The callback ends the process, so this thread never comes back.
    std::thread([=] { callback(1, 200, hasBody ? body.constData() : nullptr, userData); }).detach();
    return 0;
  }
};

RecordingService g_service;

// A static destructor of the module, as the network module's own may hold: on Windows it runs
// in the module's DLL_PROCESS_DETACH.
struct DetachRecord {
  ~DetachRecord() { appendRecord("detach"); }
} g_detachRecord;

}  // namespace

HOSTAPI_EXPORT int getHttpsServiceInterface(HttpsServiceInterface** service) {
  if (qgetenv("FENNOX_MODULE_MODE") == "noservice") return -1;
  *service = &g_service;
  return 0;
}

HOSTAPI_EXPORT int releaseHttpsServiceInterface(HttpsServiceInterface* service) {
  appendRecord(service == &g_service ? "release" : "release of an unknown service");
  return 0;
}
