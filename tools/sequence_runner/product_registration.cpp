// The product's Uninstall key and its kept package.
#include "tools/sequence_runner/product_registration.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/product/product_identity.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "tools/sequence_runner/product_files.h"
#include "tools/sequence_runner/rollback_journal.h"
#include "tools/sequence_runner/uninstall_room.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

// Keeps a product's Uninstall key and a copy of its package under the installer folder.
// register_product() and unregister_product() first save the earlier state, in members for undo()
// and in the journal if there is one, and set changed_ before touching anything. The PackageCheck
// value ties the key to the copy: register_product() stores it, and find_installed_product()
// compares it with the file's present bytes. The registration values also travel as text, in the
// form the journal records.
constexpr std::uint32_t kErrorInstallFailure = 1603;
using product::kUninstallKey;
constexpr const char* kInstallerFolder = "C:\\Windows\\Installer";
// Reads and writes must share this one registry view; a key written in the 32-bit view may not be
// found through the other.
constexpr platform::RegSam kView = platform::kKeyWow64_32Key;

// A nullopt means no readable regular file, as distinct from an empty one. undo() relies on this:
// without earlier bytes or a file moved aside, it deletes the kept package.
std::optional<std::vector<std::uint8_t>> read_bytes(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in.eof() && in.fail()) return std::nullopt;
  return bytes;
}

// A path that can't be mapped gives an empty path, which leave_if_stays() tests for.
fs::path host(const std::string& windows_path) {
  const platform::MappedPath mapped = platform::map_windows_path(windows_path);
  return mapped ? mapped.host() : fs::path();
}

}  // namespace

// Accepts braces around hex digits grouped 8-4-4-4-12, in either case: 32 digits, 4 dashes and 2
// braces make 38 characters. The functions that read or change the registration check this before
// the code becomes part of a key name.
bool is_product_code(std::string_view code) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  if (code.size() != 38 || code.front() != '{' || code.back() != '}') return false;
  std::size_t at = 1;
  for (std::size_t group = 0; group < std::size(kGroups); ++group) {
    for (std::size_t i = 0; i < kGroups[group]; ++i, ++at) {
      // The cast matters: isxdigit() is undefined for a negative char.
      if (!std::isxdigit(static_cast<unsigned char>(code[at]))) return false;
    }
    if (group + 1 < std::size(kGroups) && code[at++] != '-') return false;
  }
  // Starting at 1, 32 digits and 4 dashes bring the index to 37, the closing brace.
  return at == 37;
}

// Returns nullopt when the code is malformed or the key can't be opened; a key without string
// values gives an empty map instead. restore_registration() deletes the key for the first and
// recreates it for the second.
std::optional<RegistrationValues> read_registration(const std::string& code) {
  platform::RegistryKey key;
  if (!is_product_code(code) || platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                                        .open(product::UninstallKeyOf(code), platform::kKeyRead | kView,
                                              key) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  RegistrationValues values;
  platform::RegistryValue value;
  for (std::uint32_t i = 0; key.enum_value(i, value) == platform::kErrorSuccess; ++i) {
    std::string text;
    // Values that can't be read as strings are left out, so they are not part of what is saved and
    // restored.
    if (key.get_string(value.name, text) == platform::kErrorSuccess) values[value.name] = text;
  }
  return values;
}

// Replaces the key as a whole: the old tree goes first, so values missing from the new set don't
// linger, and nullopt means delete only. Failures are not reported; a caller that needs to know
// must read the key back, as register_product() does.
void restore_registration(const std::string& code, const std::optional<RegistrationValues>& values) {
  if (!is_product_code(code)) return;
  const platform::RegistryKey machine = platform::RegistryKey::predefined(platform::RootKey::LocalMachine);
  platform::RegistryKey uninstall;
  if (machine.open(kUninstallKey, platform::kKeyAllAccess | kView, uninstall) == platform::kErrorSuccess) {
    uninstall.delete_tree(code);
  }
  if (!values) return;
  platform::RegistryKey key;
  if (machine.create(product::UninstallKeyOf(code), platform::kKeyAllAccess | kView, key) !=
      platform::kErrorSuccess) {
    return;
  }
  for (const auto& [name, text] : *values) key.set_string(name, text);
}

// Writes one line per value, such as DisplayVersion, a tab, 1.2 and a newline. An empty map gives
// empty text, which differs from the nullopt recorded for no key.
std::string encode_registration(const RegistrationValues& values) {
  std::string text;
  for (const auto& [name, value] : values) text += name + '\t' + value + '\n';
  return text;
}

RegistrationValues decode_registration(std::string_view text) {
  RegistrationValues values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The first tab divides the line, so a value may hold further tabs; a line with no tab is
    // skipped.
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos) values[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return values;
}

// Gives the length, a colon and a 64-bit hash in 16 hex digits; empty input gives
// 0:cbf29ce484222325. The result is stored in the registry, so changing the hash or format would
// make packages already kept look damaged.
std::string package_check(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(hash));
  return text;
}

std::string kept_package_path(const std::string& code) { return std::string(kInstallerFolder) + "\\" + code + ".msi"; }

// A registered product is returned even when its package is missing or altered; only
// kept_package_whole tells. A missing PackageCheck value counts as not whole.
std::optional<InstalledProduct> find_installed_product(const std::string& code) {
  const std::optional<RegistrationValues> values = read_registration(code);
  if (!values) return std::nullopt;
  InstalledProduct product;
  if (auto version = values->find("DisplayVersion"); version != values->end()) product.version = version->second;
  product.kept_package = host(kept_package_path(code));
  const std::optional<std::vector<std::uint8_t>> bytes = read_bytes(product.kept_package);
  auto check = values->find("PackageCheck");
  product.kept_package_whole = bytes && check != values->end() && package_check(*bytes) == check->second;
  return product;
}

// Gives "not installed" or a line such as "installed 1.2 kept". A missing version becomes
// "unknown", so the kept state still follows a version word.
std::string product_status(const std::string& code) {
  const std::optional<InstalledProduct> installed = find_installed_product(code);
  if (!installed) return "not installed";
  std::error_code error;
  const char* kept = installed->kept_package_whole                                 ? "kept"
                     : std::filesystem::exists(installed->kept_package, error) ? "kept-damaged"
                                                                                  : "kept-missing";
  return "installed " + (installed->version.empty() ? std::string("unknown") : installed->version) + " " + kept;
}

// Saves the present key and package bytes for undo(), then in the journal. It must run before any
// change, or it would save the new state as the earlier one. False means a journal record failed,
// and the callers then change nothing.
bool ProductRegistration::keep_earlier() {
  earlier_values_ = read_registration(identity_.code);
  earlier_package_ = read_bytes(host(kept_package_path(identity_.code)));
  if (journal_ == nullptr) return true;
  const fs::path folder = host(kInstallerFolder);
  std::error_code error;
  // Noted before register_product() creates the folder, so undo() removes it only if it was
  // absent.
  made_folder_ = !fs::exists(folder, error);
  if (made_folder_ && !journal_->record_folder_made(folder)) return false;
  return journal_->record_registration(identity_.code, earlier_values_ ? std::optional<std::string>(
                                                                             encode_registration(*earlier_values_))
                                                                       : std::nullopt) &&
         journal_->record_file_written(host(kept_package_path(identity_.code)), earlier_package_);
}

std::uint32_t ProductRegistration::register_product() {
  if (!is_product_code(identity_.code)) return kErrorInstallFailure;
  // Read in full before anything changes, so an unreadable package fails with the earlier
  // registration untouched.
  const std::optional<std::vector<std::uint8_t>> package = read_bytes(package_);
  if (!package || !keep_earlier()) return kErrorInstallFailure;
  // Set before the first write, so undo() also takes back a registration that fails halfway.
  changed_ = true;
  std::error_code error;
  fs::create_directories(host(kInstallerFolder), error);
  if (error || !write_whole_file(host(kept_package_path(identity_.code)), *package, &error)) {
    last_error_ = "cannot keep the package as " + kept_package_path(identity_.code) +
                  ": " + write_failure(error);
    return kErrorInstallFailure;
  }
  // Room for the product's uninstall, kept while it is installed.
  if (!uninstall_room_kept(identity_.code)) {
    const fs::path room = uninstall_room_file(identity_.code);
    // One an earlier rollback made short is made whole; a new one goes with a rollback.
    if (!fs::exists(fs::symlink_status(room, error))) {
      // The nullopt records that no file stood here, so undoing it means deletion. The test above
      // doesn't follow links, so a dangling link counts as already there and is not claimed as
      // this run's.
      if (journal_ != nullptr && !journal_->record_file_written(room, std::nullopt)) return kErrorInstallFailure;
      made_room_ = true;
    }
    if (const RoomKept kept = keep_uninstall_room(identity_.code, true); !kept) {
      last_error_ = kept.why_not;
      return kErrorInstallFailure;
    }
  }
  const RegistrationValues values = {{"DisplayName", identity_.name},
                                     {"DisplayVersion", identity_.version},
                                     {"LocalPackage", kept_package_path(identity_.code)},
                                     {"PackageCheck", package_check(*package)}};
  restore_registration(identity_.code, values);
  // restore_registration() returns nothing, so reading the key back and comparing every value is
  // what shows that the write succeeded.
  return read_registration(identity_.code) == values ? 0 : kErrorInstallFailure;
}

// The key's values kept and the kept package moved aside; false when it
// can't be (none, or on another file system): its bytes are kept instead.
bool ProductRegistration::move_kept_package_aside() {
  const fs::path kept = host(kept_package_path(identity_.code));
  std::error_code error;
  if (journal_ == nullptr || !fs::is_regular_file(kept, error)) return false;
  earlier_values_ = read_registration(identity_.code);
  const std::optional<fs::path> aside = journal_->aside_place();
  if (!aside ||
      !journal_->record_registration(identity_.code, earlier_values_ ? std::optional<std::string>(
                                                                           encode_registration(*earlier_values_))
                                                                     : std::nullopt) ||
      !journal_->record_file_moved_aside(kept, *aside, kept_package_path(identity_.code), std::nullopt)) {
    return false;
  }
  // The journal already holds both places when the rename happens, so a run killed on either side
  // of it leaves a record of where the file may be. If the rename fails, false sends the caller to
  // keep_earlier().
  fs::rename(kept, *aside, error);
  if (error) return false;
  kept_aside_ = *aside;
  earlier_package_.reset();
  return true;
}

// A malformed code returns 0, as register_product() refuses such a code and so leaves nothing
// under it. Only a failure to save the earlier state stops the removal; after that, it returns 0.
std::uint32_t ProductRegistration::unregister_product() {
  if (!is_product_code(identity_.code)) return 0;
  if (!move_kept_package_aside() && !keep_earlier()) return kErrorInstallFailure;
  changed_ = true;
  restore_registration(identity_.code, std::nullopt);
  // What can't go now (a read-only installer folder) is left to the next
  // start and the next run, which name it: the uninstall goes on.
  leave_if_stays(kept_package_path(identity_.code));
  // fs::remove() also deletes an empty folder, so a folder found at the room's name is left alone.
  if (stranger_at_uninstall_room(identity_.code) != "a folder") leave_if_stays(uninstall_room_path(identity_.code));
  return 0;
}

void ProductRegistration::leave_if_stays(const std::string& windows_path) {
  const fs::path path = host(windows_path);
  std::error_code error;
  // Returns for an unmapped path or when nothing was there. A successful deletion passes on with
  // no error set, so only a failed one asks for the delayed move.
  if (path.empty() || (!fs::remove(path, error) && !error)) return;
  if (error) platform::move_file(windows_path, "", platform::kMoveFileDelayUntilReboot);
}

// Does nothing unless a change was begun, and clears changed_ so that a second call is harmless.
// The package has three cases: moved aside, it is moved back; saved as bytes, it is rewritten if
// it differs; neither, the new copy is deleted.
std::uint32_t ProductRegistration::undo() {
  if (!changed_) return 0;
  restore_registration(identity_.code, earlier_values_);
  const fs::path kept = host(kept_package_path(identity_.code));
  std::error_code error;
  std::uint32_t result = 0;
  if (kept_aside_) {
    if (!move_back(*kept_aside_, kept)) result = kErrorInstallFailure;
    kept_aside_.reset();
  } else if (earlier_package_) {
    // The earlier copy still in place (the new one could not be written) stays as it is.
    if (!make_host_folders(kept.parent_path()) ||
        (!holds_bytes(kept, *earlier_package_) && !write_whole_file(kept, *earlier_package_))) {
      result = kErrorInstallFailure;
    }
  } else {
    fs::remove(kept, error);
  }
  // Only a room file this run made is removed; one that was there before stays.
  if (made_room_) fs::remove(uninstall_room_file(identity_.code), error);
  made_room_ = false;
  if (made_folder_) fs::remove(kept.parent_path(), error);  // only when empty
  changed_ = false;
  return result;
}

}  // namespace sequence_runner
