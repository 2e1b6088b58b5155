// The system programs' shared helpers.
#include "tools/system_programs/system_program.h"

#include <cstdio>
#include <optional>

#include "platform/base/bitness.h"
#include "platform/files/known_folders.h"
#include "platform/modules/module_loader.h"
#include "platform/text/case_fold.h"

namespace system_programs {

// Sets the process to 32-bit when its own folder matches the 32-bit system folder, ignoring case;
// otherwise, or with no known path, bitness stays unchanged.
void TakeBitnessFromFolder() {
  const std::optional<std::string> own = platform::module_file_name(nullptr);
  if (!own) return;
  // "C:\Windows\SysWOW64\net.exe" gives "C:\Windows\SysWOW64", without a trailing backslash.
  const std::string folder = own->substr(0, own->find_last_of('\\'));
  const std::string wow64 = platform::known_folder_path(platform::KnownFolder::SystemX86, platform::Bitness::X64);
  if (platform::iequals(folder, wow64)) platform::set_process_bitness(platform::Bitness::X86);
}

int Fail(bool silent, int exit_code, const std::string& message) {
  // Passed as an argument, not the format, so a percent sign in `message` prints literally.
  if (!silent) std::fprintf(stderr, "%s\n", message.c_str());
  return exit_code;
}

}  // namespace system_programs
