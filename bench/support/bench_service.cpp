#include "bench_service.h"

bool startServiceWithTestCa(const TestEnvironment& environment, LocalService& service,
                            LocalService::Options options) {
  options.caDir = environment.makeFolder("ca");
  return LocalService::makeTestCa(options.caDir) && service.start(options);
}
