// Still-image interfaces from the machine database's device table.
#include "lld/plugin/still_image_interfaces.h"

#include <vector>

#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"
#include "platform/text/case_fold.h"

namespace lld {

std::optional<std::string> StillImageInterfacePath(std::size_t index) {
  try {
    platform::MachineDb db(platform::MachineRoot::current());
    auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'emulated_usb_devices'");
    if (!table.step()) return std::nullopt;
    auto rows = db.prepare("SELECT interface_path FROM emulated_usb_devices WHERE attached != 0 ORDER BY handle");
    std::size_t seen = 0;
    while (rows.step()) {
      std::string path = rows.column_text(0);
      std::string guid = path.size() >= 38 ? path.substr(path.size() - 38) : "";
      if (!platform::iequals(guid, kStillImageClassGuid)) continue;
      if (seen++ == index) return path;
    }
  } catch (const std::exception&) {
    // No machine, or a database that cannot be read: nothing is present.
  }
  return std::nullopt;
}

}  // namespace lld
