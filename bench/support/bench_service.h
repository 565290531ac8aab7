// The local HTTPS service of the benchmarks, over a test CA of their own.
#pragma once

#include "local_service.h"
#include "test_environment.h"

// Makes a test CA in `environment`'s folder "ca" and starts `service` over it with `options`.
// False when either failed (the reason is on stderr).
bool startServiceWithTestCa(const TestEnvironment& environment, LocalService& service,
                            LocalService::Options options);
