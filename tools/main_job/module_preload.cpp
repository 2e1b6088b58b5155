// Loading the whole road's modules while the HAL service starts.
#include "tools/main_job/module_preload.h"

#include "tools/main_job/hal_road_install.h"

namespace mainjob {

ModulePreload::ModulePreload()
    : loader_([this] {
        for (const HalRoadModule& module : kHalRoadModules) {
          if (std::optional<platform::Library> library = platform::Library::load(module.windows_path)) {
            loaded_.push_back(std::move(*library));
          }
        }
      }) {}

ModulePreload::~ModulePreload() { Wait(); }

void ModulePreload::Wait() {
  if (loader_.joinable()) loader_.join();
}

}  // namespace mainjob
