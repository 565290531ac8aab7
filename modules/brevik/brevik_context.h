// The core module stand-in's root object and its three services. Every text handed out is a
// member that lives as long as the context, so it stays valid well past the next call.
#pragma once

#include <QByteArray>

#include "brevik/brevik_settings.h"
#include "hostapi/host_services.h"
#include "https/https_service.h"

namespace brevik {

class HardwareService final : public SysHardwareServiceInterface {
 public:
  explicit HardwareService(const BrevikSettings& settings) : settings_(settings) {}
  const char* getHardwareId() override { return settings_.hardwareId.constData(); }
  const char* getEquipVersion() override { return settings_.equipVersion.constData(); }
  const char* getEquipMeid() override { return settings_.equipMeid.constData(); }
  const char* getModel() override { return settings_.model.constData(); }

 private:
  const BrevikSettings& settings_;
};

class LocalOptionService final : public LocalOptionServiceInterface {
 public:
  explicit LocalOptionService(const BrevikSettings& settings) : settings_(settings) {}
  const char* getServerHost() override { return settings_.serverHost.constData(); }
  int getServerPort() override { return settings_.serverPort; }
  const char* getBasePath() override { return settings_.basePath.constData(); }
  const char* getPushMessagePath() override { return settings_.pushMessagePath.constData(); }

 private:
  const BrevikSettings& settings_;
};

// Made by the export GetApplicationContext; release() deletes it (abandoning requests in
// flight, whose callbacks then never come).
class BrevikContext final : public ApplicationContext {
 public:
  explicit BrevikContext(const BrevikSettings& settings);
  ~BrevikContext();

  void release() override;
  // "version" gives the [app] version; any other key gives null.
  const char* getProperty(const char* key) override;
  // The three names of hostapi; any other name gives null.
  void* getServiceInterface(const char* name, int version) override;

 private:
  const BrevikSettings settings_;
  HardwareService hardware_{settings_};
  LocalOptionService options_{settings_};
  modules::HttpsService https_{settings_.https};
};

}  // namespace brevik
