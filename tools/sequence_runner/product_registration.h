// The product's registration on the machine, as the installer keeps it: the
// Uninstall key under the product code (in the 32-bit view, where the custom
// actions look for the installed version) and the installed package kept in
// the machine's installer folder, with a check of its bytes, so that an
// uninstall, a repair or an upgrade can play the package that was
// installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sequence_runner {

class RollbackJournal;

// A product code names a key and a file: only the "{8-4-4-4-12}" form of
// hex digits is taken.
bool is_product_code(std::string_view code);

// The values of a product's Uninstall key (nullopt: no key).
using RegistrationValues = std::map<std::string, std::string>;
std::optional<RegistrationValues> read_registration(const std::string& code);
// Puts the key back as `values` holds it; nullopt removes it.
void restore_registration(const std::string& code, const std::optional<RegistrationValues>& values);
std::string encode_registration(const RegistrationValues& values);
RegistrationValues decode_registration(std::string_view text);

// Size and a 64-bit FNV-1a of the bytes, as text; a damaged copy differs.
std::string package_check(const std::vector<std::uint8_t>& bytes);

// Where the installed package of `code` is kept (a Windows path).
std::string kept_package_path(const std::string& code);

struct InstalledProduct {
  std::string version;
  std::filesystem::path kept_package;  // host path; empty when none is named
  bool kept_package_whole = false;     // its bytes match the check
};
// The installed product of `code`, nullopt when it is not installed.
std::optional<InstalledProduct> find_installed_product(const std::string& code);

// One line for scripts: "not installed", or "installed VERSION" and how its
// kept package is: "kept", "kept-damaged" or "kept-missing". The product's
// registration decides; a kept copy lost is no uninstall.
std::string product_status(const std::string& code);

// The runner's own deferred operations that register or unregister the
// product, each recording first what undoes it.
class ProductRegistration {
 public:
  struct Identity {
    std::string code;
    std::string version;
    std::string name;
  };
  ProductRegistration(Identity identity, std::filesystem::path package, RollbackJournal* journal)
      : identity_(std::move(identity)), package_(std::move(package)), journal_(journal) {}

  // Keeps the package and writes the Uninstall key; 1603 when either fails.
  std::uint32_t register_product();
  // Removes the kept package (moved aside beside the rollback script, so
  // that it needs no room on the disk), the key and what stays of the
  // uninstall's room; what can't be removed is left to the next start.
  std::uint32_t unregister_product();
  // Puts back what either changed.
  std::uint32_t undo();
  // What the last failed step met, as the console says it.
  const std::string& last_error() const { return last_error_; }

 private:
  bool keep_earlier();
  bool move_kept_package_aside();
  void leave_if_stays(const std::string& windows_path);

  const Identity identity_;
  const std::filesystem::path package_;
  RollbackJournal* const journal_;
  bool changed_ = false;
  std::optional<RegistrationValues> earlier_values_;
  std::optional<std::vector<std::uint8_t>> earlier_package_;
  bool made_folder_ = false;
  bool made_room_ = false;  // the uninstall's room, made by this run
  std::optional<std::filesystem::path> kept_aside_;  // where the kept package was moved
  std::string last_error_;
};

}  // namespace sequence_runner
