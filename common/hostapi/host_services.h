// Contracts of the two outside modules that the programs bind at run time: the core module
// Brevik ("Brevik.dll", bound by Parvel) and the network module Talvo ("Talvo.dll", bound by
// Fennox). Anything that implements these tables, in this order, can stand in for them.
//
// Ownership: every interface object belongs to its module; callers never delete one and
// never release services one by one. A `const char*` returned by a module is owned by the
// module and stays valid at least until the next call on the same object; callers copy it at
// once. A null text reads as empty. Texts passed in are valid only during the call.
#pragma once

#include <QString>

// Completion of an HTTPS request or upload. Called once per request that was accepted, when
// it has ended, whether it succeeded or failed. `first` carries nothing callers use; `code` is
// the HTTP status, or a negative value for a transport or TLS failure; `body` is the answer's
// NUL-terminated text and may be null; `userData` is the pointer given with the request.
using HttpsResultCallback = int (*)(int first, int code, const char* body, void* userData);

// The HTTPS service. Parvel gets it from the core module, Fennox from the network module.
class HttpsServiceInterface {
 public:
  // An HTTPS GET of `url` (local 8-bit code page, query string included), with `token` (empty
  // when nobody is signed in) and `body` (empty from Parvel). The result is ignored: the answer
  // arrives only through `callback`, which the service calls on the thread that called
  // sendRequest, from that thread's event loop.
  virtual int sendRequest(const char* url, const char* token, const char* body, void* userData,
                          HttpsResultCallback callback) = 0;

  // Uploads the files named in `fileList` (full paths joined by ';', empty for none) to `url`
  // (local 8-bit code page) in one request. Returns 0 when the upload has started; `callback`
  // then follows once, on any thread. Any other value is a failure and no callback follows.
  virtual int uploadFiles(const char* url, const QString& fileList, void* userData,
                          HttpsResultCallback callback) = 0;

 protected:
  ~HttpsServiceInterface() = default;
};

// The machine's identity, from the core module.
class SysHardwareServiceInterface {
 public:
  virtual const char* getHardwareId() = 0;    // local 8-bit code page
  virtual const char* getEquipVersion() = 0;  // UTF-8
  virtual const char* getEquipMeid() = 0;     // UTF-8
  virtual const char* getModel() = 0;         // UTF-8

 protected:
  ~SysHardwareServiceInterface() = default;
};

// Where the push-message service lives, from the core module.
class LocalOptionServiceInterface {
 public:
  virtual const char* getServerHost() = 0;       // UTF-8
  virtual int getServerPort() = 0;               // only the low 16 bits count
  virtual const char* getBasePath() = 0;         // UTF-8, brings its own leading "/"
  virtual const char* getPushMessagePath() = 0;  // UTF-8, brings its own leading "/"

 protected:
  ~LocalOptionServiceInterface() = default;
};

// The core module's root object.
class ApplicationContext {
 public:
  // Called once, when the program ends and before it frees the module. The pointer is not
  // used afterwards.
  virtual void release() = 0;
  // Called only with "version"; the text is in the local 8-bit code page.
  virtual const char* getProperty(const char* key) = 0;
  // Returns the service named by its getter's text (see the names below), or null. `version`
  // is always 1. Callers use the pointer only within the step that looked it up.
  virtual void* getServiceInterface(const char* name, int version) = 0;

 protected:
  ~ApplicationContext() = default;
};

namespace hostapi {

// Service names for ApplicationContext::getServiceInterface.
inline constexpr char kSysHardwareService[] = "getSysHardwareServiceInterface";
inline constexpr char kLocalOptionService[] = "getLocalOptionServiceInterface";
inline constexpr char kHttpsService[] = "getHttpsServiceInterface";

// Module files and their exports.
inline constexpr char kCoreModuleFile[] = "Brevik.dll";
inline constexpr char kCoreModuleExport[] = "GetApplicationContext";
inline constexpr char kNetworkModuleFile[] = "Talvo.dll";
inline constexpr char kNetworkModuleExport[] = "getHttpsServiceInterface";
inline constexpr char kNetworkModuleReleaseExport[] = "releaseHttpsServiceInterface";

}  // namespace hostapi

// Exported by the core module: stores its context in *context (leaves it null when it has
// none). The return value carries nothing callers use.
using GetApplicationContextFn = int (*)(ApplicationContext** context);
// Exported by the network module: stores its service in *service (null on failure).
using GetHttpsServiceInterfaceFn = int (*)(HttpsServiceInterface** service);
// Exported by the network module: lets go of the service; 0 means it was released.
using ReleaseHttpsServiceInterfaceFn = int (*)(HttpsServiceInterface* service);

#if defined(_WIN32)
#define HOSTAPI_EXPORT extern "C" __declspec(dllexport)
#else
#define HOSTAPI_EXPORT extern "C" __attribute__((visibility("default")))
#endif
