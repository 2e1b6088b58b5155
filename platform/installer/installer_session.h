// The installer session a custom action runs in: the session's properties,
// its run modes, the messages it was sent and its active database. A host
// (the custom-action host program, or a test) builds one, opens a handle to
// it with open_session_handle() and passes that handle to the entry point.
//
//   auto session = std::make_shared<platform::InstallerSession>("/tmp/product.db");
//   session->set_property("CustomActionData", "DUNE9X");
//   platform::ScopedMsiHandle handle(platform::open_session_handle(session));
//   std::uint32_t result = InstallDriver(handle.get());
//   bool reboot = session->mode(platform::MsiRunMode::RebootAtEnd);
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer/msi_handle.h"

namespace platform {

// MSIRUNMODE_* numbers.
enum class MsiRunMode : std::uint32_t {
  Admin = 0,
  Advertise = 1,
  Maintenance = 2,
  RollbackEnabled = 3,
  LogEnabled = 4,
  Operations = 5,
  RebootAtEnd = 6,
  RebootNow = 7,
  Cabinet = 8,
  SourceShortNames = 9,
  TargetShortNames = 10,
  Windows9x = 12,
  ZawEnabled = 13,
  Scheduled = 16,
  Rollback = 17,
  Commit = 18,
};

// When the action runs. Actions outside the immediate phase see only
// CustomActionData, ProductCode and UserSID, and no database, as the
// installer gives them.
enum class InstallPhase { Immediate, Deferred, Rollback, Commit };

// INSTALLMESSAGE_* kinds (the top byte of a message type).
inline constexpr std::uint32_t kInstallMessageError = 0x01000000;
inline constexpr std::uint32_t kInstallMessageWarning = 0x02000000;
inline constexpr std::uint32_t kInstallMessageUser = 0x03000000;
inline constexpr std::uint32_t kInstallMessageInfo = 0x04000000;
inline constexpr std::uint32_t kInstallMessageActionStart = 0x08000000;
inline constexpr std::uint32_t kInstallMessageActionData = 0x09000000;
inline constexpr std::uint32_t kInstallMessageProgress = 0x0A000000;
inline constexpr std::uint32_t kInstallMessageCommonData = 0x0B000000;

class InstallerSession {
 public:
  // A message the session was sent, with its record's fields as text
  // (integers in decimal, a null field as "").
  struct Message {
    std::uint32_t type = 0;
    std::vector<std::string> fields;  // fields[0] is field 0
  };

  // `database`: the host path of the active database (an SQLite file with the
  // installer's tables, see installer_database.h); empty for none.
  explicit InstallerSession(std::filesystem::path database = {}, InstallPhase phase = InstallPhase::Immediate);

  InstallPhase phase() const;
  const std::filesystem::path& database() const { return database_; }

  // Property names are case-sensitive, as the installer's are; an empty value
  // removes the property. These act on the session as its host sees it; the
  // phase's restrictions apply only to the custom action's calls.
  void set_property(std::string_view name, std::string_view value);
  std::string property(std::string_view name) const;
  std::map<std::string, std::string> properties() const;

  bool mode(MsiRunMode mode) const;
  void set_mode(MsiRunMode mode, bool state);

  // What MsiProcessMessage answers (IDOK unless set).
  void set_message_answer(int answer);
  int message_answer() const;
  std::vector<Message> messages() const;

  // Used by the installer functions.
  bool property_visible(std::string_view name) const;
  void record_message(Message message);

 private:
  const std::filesystem::path database_;
  const InstallPhase phase_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> properties_;
  std::uint32_t modes_ = 0;  // bit n = MsiRunMode n
  int message_answer_ = 1;
  std::vector<Message> messages_;
};

// A new handle to the session (the MSIHANDLE an entry point receives).
MsiHandle open_session_handle(std::shared_ptr<InstallerSession> session);

}  // namespace platform
