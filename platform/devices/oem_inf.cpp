// Published INF files in the mapped Windows INF folder, recorded in the
// machine database.
#include "platform/devices/oem_inf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_db.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

// Copies INF files into the Windows INF folder as oemN.inf, records where each came from, looks
// them up in both directions, and uninstalls them. The files and the published_infs rows can drift
// apart, so publishing and find_published_inf check the file behind a row before giving its name.
// Uninstalling works the other way round: it removes the file first and the row last. Paths are
// normalized both when stored and when searched, so the two sides match.
constexpr std::string_view kInfFolder = "C:\\Windows\\INF";
// The highest N, not a count: oem0.inf to oem9999.inf make 10,000 names, after which publishing
// gives kErrorFileExists.
constexpr int kMaxPublished = 9999;

void create_table(MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS published_infs ("
      " published_name TEXT PRIMARY KEY COLLATE NOCASE,"
      " original_path TEXT NOT NULL COLLATE NOCASE)");
}

// "oem" followed by decimal digits and ".inf", in any case: the only names
// this call removes, so no other INF and no path outside the folder.
bool is_published_name(std::string_view name) {
  const std::string upper = ascii_upper(name);
  // "OEM" and ".INF" take 7 characters, so 8 demands at least one digit and "oem.inf" is refused.
  // The size test comes first because the last one subtracts 4 from the size.
  if (upper.size() < 8 || upper.compare(0, 3, "OEM") != 0 || upper.compare(upper.size() - 4, 4, ".INF") != 0)
    return false;
  // Covers what lies between prefix and extension: for "OEM12.INF", 9 characters long, i runs over
  // 3 and 4.
  for (std::size_t i = 3; i + 4 < upper.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char above 127 can have.
    if (std::isdigit(static_cast<unsigned char>(upper[i])) == 0) return false;
  }
  return true;
}

bool read_file(const std::filesystem::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes `content` to a new file; false when the name is taken.
bool write_new_file(const std::filesystem::path& path, const std::string& content) {
  // O_EXCL makes the test for a free name and the creation one step, so two processes cannot both
  // take the same N. An existing link at that name makes the open fail too.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!file.valid()) return false;
  std::size_t written = 0;
  // write may take fewer bytes than asked, so each round goes on from where the last one stopped.
  // Empty content skips the loop and leaves an empty file.
  while (written < content.size()) {
    const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
    // The partial file is deleted so that its name is free again; the exception then ends the
    // publication with kErrorCantWrite.
    if (n <= 0) {
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write the published INF");
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether a node's driver key names the INF in InfPath.
bool in_use(const MachineRoot& root, std::string_view inf_name) {
  std::vector<DeviceNode> nodes;
  if (list_device_nodes(root, "", kDigcfAllClasses, nodes) != kErrorSuccess) return false;
  RegistryKey machine = RegistryKey::predefined(RootKey::LocalMachine, std::make_shared<RegistryStore>(root));
  for (const DeviceNode& node : nodes) {
    // A node without a driver has an empty key, and the path would then be the class root itself.
    if (node.driver_key.empty()) continue;
    RegistryKey key;
    if (machine.open(std::string(kClassKeyRoot) + node.driver_key, kKeyQueryValue, key) != kErrorSuccess) continue;
    // A missing InfPath reads as "", which cannot match: the caller has already checked that
    // inf_name has the oemN.inf form.
    if (iequals(read_string_or(key, "InfPath", ""), inf_name)) return true;
  }
  return false;
}

std::string normalized(std::string_view path) {
  std::optional<std::string> normal = normalize_windows_path(path);
  // A path that cannot be normalized is used as given, in storing and in searching alike.
  return normal ? *normal : std::string(path);
}

}  // namespace

Win32Error publish_oem_inf(const MachineRoot& root, std::string_view inf_path, std::string& published_name) {
  published_name.clear();
  MappedPath source = map_windows_path(inf_path, root);
  if (!source) return source.error();
  std::string content;
  if (!read_file(source.host(), content)) return kErrorFileNotFound;
  if (Win32Error error = create_windows_directories(kInfFolder, root); error != kErrorSuccess) return error;
  MappedPath folder = map_windows_path(kInfFolder, root);
  if (!folder) return folder.error();
  try {
    MachineDb db(root);
    create_table(db);
    DbTransaction transaction(db);
    // The same package published before keeps its name.
    auto known = db.prepare("SELECT published_name FROM published_infs ORDER BY published_name");
    while (known.step()) {
      const std::string name = known.column_text(0);
      std::string published;
      // Bytes are compared, not paths, so the same INF from another folder gets the existing name.
      // A row whose file cannot be read is passed over. Nothing has been written by then, so this
      // return needs no commit.
      if (read_file(folder.host() / name, published) && published == content) {
        published_name = name;
        return kErrorSuccess;
      }
    }
    // Counting from 0 fills gaps: with oem0.inf and oem2.inf in the folder, the new file is
    // oem1.inf.
    for (int n = 0; n <= kMaxPublished; ++n) {
      const std::string name = "oem" + std::to_string(n) + ".inf";
      if (!write_new_file(folder.host() / name, content)) continue;
      // REPLACE is needed because a row can outlive its file, as when an uninstall could not reach
      // the database; the reused name then takes the new origin.
      auto record = db.prepare("INSERT OR REPLACE INTO published_infs (published_name, original_path) VALUES (?, ?)");
      record.bind(1, name).bind(2, normalized(inf_path));
      record.step();
      transaction.commit();
      published_name = name;
      return kErrorSuccess;
    }
    return kErrorFileExists;
  } catch (const std::exception&) {
    return kErrorCantWrite;
  }
}

Win32Error find_published_inf(const MachineRoot& root, std::string_view inf_path, std::string& published_name) {
  published_name.clear();
  MappedPath folder = map_windows_path(kInfFolder, root);
  if (!folder) return folder.error();
  try {
    MachineDb db(root);
    create_table(db);
    // One path can have several publications if its content changed in between. The newest is
    // tried first, and older ones only when its file is gone.
    auto row = db.prepare("SELECT published_name FROM published_infs WHERE original_path = ? ORDER BY rowid DESC");
    row.bind(1, normalized(inf_path));
    while (row.step()) {
      const std::string name = row.column_text(0);
      std::error_code error;
      if (std::filesystem::is_regular_file(folder.host() / name, error)) {
        published_name = name;
        return kErrorSuccess;
      }
    }
    return kErrorFileNotFound;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

Win32Error published_inf_origin(const MachineRoot& root, std::string_view inf_name, std::string& original_path) {
  original_path.clear();
  try {
    MachineDb db(root);
    create_table(db);
    // The name column ignores case, so "OEM3.INF" finds "oem3.inf". Only the record is consulted
    // here, not the file.
    auto row = db.prepare("SELECT original_path FROM published_infs WHERE published_name = ?");
    row.bind(1, inf_name);
    if (!row.step()) return kErrorFileNotFound;
    original_path = row.column_text(0);
    return kErrorSuccess;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

Win32Error uninstall_oem_inf(const MachineRoot& root, std::string_view inf_name, std::uint32_t flags) {
  // The name is checked before it is joined to the folder, which keeps separators and ".." out of
  // the path. A flag bit other than 0x0001 is refused: 0x0003 leaves 0x0002 after the mask.
  if (!is_published_name(inf_name) || (flags & ~kSuoiForceDelete) != 0) return kErrorInvalidParameter;
  MappedPath inf = map_windows_path(std::string(kInfFolder) + "\\" + std::string(inf_name), root);
  if (!inf) return inf.error();
  std::error_code error;
  // A link planted in the folder is not an INF: it is refused, never followed.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(inf.host(), error))) return kErrorFileNotFound;
  if ((flags & kSuoiForceDelete) == 0 && in_use(root, inf_name)) return kErrorInfInUseByDevices;
  // remove also returns false without an error when the file has vanished since the check above;
  // that case is "not found", not "access denied".
  if (!std::filesystem::remove(inf.host(), error)) return error ? kErrorAccessDenied : kErrorFileNotFound;
  std::filesystem::path pnf = inf.host();
  pnf.replace_extension(".PNF");
  // The host file system may tell case apart, so the folder is scanned and "oem3.pnf" and
  // "oem3.PNF" both go. A failure here does not change the result.
  for (const auto& entry : std::filesystem::directory_iterator(pnf.parent_path(), error)) {
    if (iequals(entry.path().filename().string(), pnf.filename().string())) std::filesystem::remove(entry.path(), error);
  }
  try {
    MachineDb db(root);
    create_table(db);
    auto forget = db.prepare("DELETE FROM published_infs WHERE published_name = ?");
    forget.bind(1, inf_name);
    forget.step();
  } catch (const std::exception&) {
    // The file is gone; a stale record is skipped by the lookup.
  }
  return kErrorSuccess;
}

}  // namespace platform
