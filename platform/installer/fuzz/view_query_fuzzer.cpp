// View queries as a custom action might pass them: translated or refused, never crashed on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/installer/installer_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view query(reinterpret_cast<const char*>(data), size);
  std::optional<platform::ViewQuery> view = platform::translate_view_query(query);
  if (view && view->sql.find('\'') != std::string::npos) __builtin_trap();  // no literal ever gets through
  return 0;
}
