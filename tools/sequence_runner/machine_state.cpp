// The machine's state, for a rollback's comparison.
#include "tools/sequence_runner/machine_state.h"

#include <cstdio>
#include <fstream>

#include "platform/devices/device_list.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

// Size and a 64-bit FNV-1a of the bytes.
std::string file_check(const fs::path& path) {
  // A file that can't be opened yields no bytes and so gets the same check as an empty one: size 0
  // and the starting hash.
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::uintmax_t size = 0;
  char block[1 << 16];
  // The last, short block makes read() fail but still leaves its count, so gcount() keeps it in:
  // 70000 bytes come as 65536 and then 4464.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      // FNV-1a mixes the byte in before it multiplies. The cast keeps bytes from 0x80 up from
      // being sign-extended over the hash's upper bits.
      hash ^= static_cast<unsigned char>(block[i]);
      hash *= 0x100000001b3ULL;
    }
    size += static_cast<std::uintmax_t>(in.gcount());
  }
  char text[64];
  std::snprintf(text, sizeof text, "%ju:%016llx", size, static_cast<unsigned long long>(hash));
  return text;
}

// Places a rollback itself writes, or makes again only as the disk allows.
bool passed_over(const std::string& relative) {
  // Paths are relative to the drive with forward slashes, so "log" means only the folder at its
  // top; "windows/log" is still compared.
  const std::string lower = platform::ascii_lower(relative);
  return lower == "log" || lower == "config.msi" || (lower.starts_with("windows/installer/") && lower.ends_with(".room")) ||
         (lower.starts_with("windows/installer/") && lower.find(".room.") != std::string::npos &&
          lower.ends_with(".dune9x-new"));
}

void take_files(const fs::path& drive, MachineState& state) {
  std::error_code error;
  // An error while walking ends the walk without throwing, and the entries taken so far stay.
  for (fs::recursive_directory_iterator it(drive, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = fs::relative(it->path(), drive).generic_string();
    if (passed_over(relative)) {
      // Without this the walk would still go into a folder that is passed over and take its files.
      it.disable_recursion_pending();
      continue;
    }
    std::error_code kind;
    // The link test has to come first, because the other two follow links. A link is noted only as
    // being one, so a new target for it makes no difference.
    const std::string what = it->is_symlink(kind)        ? "link"
                             : it->is_directory(kind)    ? "folder"
                             : it->is_regular_file(kind) ? file_check(it->path())
                                                         : "other";
    state.entries["file " + relative] = what;
  }
}

void take_key(const platform::RegistryKey& key, const std::string& path, MachineState& state) {
  // The key gets an entry of its own, so one without values or subkeys still shows when it comes
  // or goes.
  state.entries["key " + path] = "";
  platform::RegistryValue value;
  for (std::uint32_t i = 0; key.enum_value(i, value) == platform::kErrorSuccess; ++i) {
    // The next start's list is the run's record of what it leaves, compared apart.
    if (platform::iequals(value.name, "PendingFileRenameOperations")) continue;
    // The type is part of what is compared: the same bytes under another type count as changed.
    state.entries["key " + path + "\\" + value.name] =
        std::to_string(value.type) + ":" + std::string(value.data.begin(), value.data.end());
  }
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == platform::kErrorSuccess; ++i) {
    platform::RegistryKey child;
    // A subkey that can't be opened gives no entry, and nothing below it is taken.
    if (key.open(name, platform::kKeyRead | platform::kKeyWow64_64Key, child) == platform::kErrorSuccess) {
      take_key(child, path + "\\" + name, state);
    }
  }
}

}  // namespace

MachineState take_machine_state() {
  MachineState state;
  const platform::MachineRoot root = platform::MachineRoot::current();
  take_files(root.drive_c(), state);
  take_key(platform::RegistryKey::predefined(platform::RootKey::LocalMachine), "HKLM", state);
  take_key(platform::RegistryKey::predefined(platform::RootKey::Users), "HKU", state);
  std::vector<platform::DeviceNode> nodes;
  platform::list_device_nodes(root, "", platform::kDigcfAllClasses, nodes);
  for (const platform::DeviceNode& node : nodes) {
    // Both names are folded to one case, so a node listed again in other letters is no difference.
    state.entries["node " + platform::ascii_upper(node.instance_id)] = platform::ascii_lower(node.driver_key);
  }
  return state;
}

std::vector<std::string> state_differences(const MachineState& before, const MachineState& after) {
  std::vector<std::string> differences;
  // Removed and changed entries come first, in name order, then the added ones. Before {a=1, b=2}
  // and after {b=3, c=4} give "- a", "changed b", "+ c".
  for (const auto& [entry, what] : before.entries) {
    const auto found = after.entries.find(entry);
    if (found == after.entries.end()) {
      differences.push_back("- " + entry);
    } else if (found->second != what) {
      differences.push_back("changed " + entry);
    }
  }
  for (const auto& [entry, what] : after.entries) {
    // Entries in both states were settled by the first loop, so only names new to `after` are left
    // to tell.
    if (!before.entries.count(entry)) differences.push_back("+ " + entry);
  }
  return differences;
}

}  // namespace sequence_runner
