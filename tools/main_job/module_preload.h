// The whole road's modules loaded ahead of the scan, on a thread of their
// own, while the HAL service starts: the scan finds them loaded instead of
// loading them after the HAL answers. They are held until this goes.
#pragma once

#include <optional>
#include <thread>
#include <vector>

#include "platform/modules/module_loader.h"

namespace mainjob {

class ModulePreload {
 public:
  ModulePreload();
  ~ModulePreload();
  ModulePreload(const ModulePreload&) = delete;
  ModulePreload& operator=(const ModulePreload&) = delete;

  // Waits for the loading (a module that did not load is loaded, or named,
  // by the scan itself).
  void Wait();

 private:
  std::vector<platform::Library> loaded_;
  std::thread loader_;
};

}  // namespace mainjob
