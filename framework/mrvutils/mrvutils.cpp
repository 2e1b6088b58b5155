// Stand-in for MRVUtils.dll: ExtractHELP "unpacks" a help archive by placing
// its content into the destination folder as "<archive name>.chm", which is
// all the installer needs to see of it.
#include <filesystem>
#include <string>

#include "framework/mrvutils/mrvutils_abi.h"
#include "platform/files/file_version.h"
#include "platform/files/path_mapping.h"
#include "platform/text/utf.h"

DUNE9X_FILE_VERSION("1, 0, 0, 1");

namespace {

std::string ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  return platform::utf16_to_utf8(text).value_or(std::string());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ExtractHELP(const char16_t* archive,
                                                                  const char16_t* destination) {
  try {
    const platform::MappedPath from = platform::map_windows_path(ToUtf8(archive));
    const platform::MappedPath to = platform::map_windows_path(ToUtf8(destination));
    if (!from || !to) return 1;
    std::error_code error;
    if (!std::filesystem::is_regular_file(from.host(), error) || !std::filesystem::is_directory(to.host(), error)) {
      return 1;
    }
    const std::filesystem::path target = to.host() / (from.host().stem().string() + ".chm");
    return std::filesystem::copy_file(from.host(), target, std::filesystem::copy_options::overwrite_existing, error)
               ? 0
               : 1;
  } catch (...) {
    return 1;
  }
}
