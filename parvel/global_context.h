// The process-wide binding of the core module (Brevik).
//
// Threads: main thread only; there is no lock. The core module calls back on that thread too.
// Ownership: GlobalContext owns neither the module nor the context. The module belongs to the
// process until unloadModule(); the context belongs to the module.
#pragma once

#include <cstdint>

class ApplicationContext;

// The class name is relied on and must not change: it begins the log tag
// "GlobalContext::loadModule" that readers of the log look for, and the tests pin that tag.
class GlobalContext {
 public:
  // The singleton, created on first call with no context.
  static GlobalContext* instance();
  // Deletes the singleton (if any); a later instance() creates a fresh one.
  static void destroyInstance();

  // Binds "Brevik.dll". Returns 0 on success or when already bound (or loaded without a
  // context), otherwise the system error code of the failure, after logging it.
  std::uint32_t loadModule();
  // Releases the context and frees the module.
  void unloadModule();

  // The core module's context, or null when the module is not bound or gave none.
  ApplicationContext* context() const;

  // Binds a context supplied by the caller instead of one from the module, as if the module had
  // handed it out; unloadModule() releases it. For tests and tools that host the services
  // in-process. Ignored when a context is already bound.
  void attachContext(ApplicationContext* context);

 private:
  GlobalContext() = default;
  ~GlobalContext() = default;
  GlobalContext(const GlobalContext&) = delete;
  GlobalContext& operator=(const GlobalContext&) = delete;

  ApplicationContext* context_ = nullptr;
};
