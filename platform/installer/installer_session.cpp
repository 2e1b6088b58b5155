// The installer session's state as its host keeps it.
#include "platform/installer/installer_session.h"

#include <array>

#include "platform/installer/msi_objects.h"

namespace platform {

namespace {

// What an action outside the immediate phase may read.
constexpr std::array<std::string_view, 3> kDeferredProperties = {"CustomActionData", "ProductCode", "UserSID"};

// Gives a mode's place in modes_, so Rollback (17) is 0x20000. A number past 31 maps to 0, which
// keeps the shift in range: testing such a mode says false, and setting or clearing it changes
// nothing.
std::uint32_t mode_bit(MsiRunMode mode) {
  auto index = static_cast<std::uint32_t>(mode);
  return index < 32 ? (1u << index) : 0;
}

}  // namespace

InstallerSession::InstallerSession(std::filesystem::path database, InstallPhase phase)
    : database_(std::move(database)), phase_(phase) {
  // Rollback and commit actions count as scheduled too. A session in the Commit phase starts with
  // bits 16, 18 and 3, which is 0x50008.
  if (phase_ != InstallPhase::Immediate) modes_ |= mode_bit(MsiRunMode::Scheduled);
  if (phase_ == InstallPhase::Rollback) modes_ |= mode_bit(MsiRunMode::Rollback);
  if (phase_ == InstallPhase::Commit) modes_ |= mode_bit(MsiRunMode::Commit);
  modes_ |= mode_bit(MsiRunMode::RollbackEnabled);
}

InstallPhase InstallerSession::phase() const { return phase_; }

void InstallerSession::set_property(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  // An unset property and an empty one must be the same thing, as property() answers "" for a name
  // it doesn't hold.
  if (value.empty()) {
    auto it = properties_.find(name);
    if (it != properties_.end()) properties_.erase(it);
    return;
  }
  properties_.insert_or_assign(std::string(name), std::string(value));
}

std::string InstallerSession::property(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = properties_.find(name);
  return it != properties_.end() ? it->second : std::string();
}

std::map<std::string, std::string> InstallerSession::properties() const {
  std::lock_guard lock(mutex_);
  // Built from the range because the stored map has another comparator type. The caller gets a
  // snapshot that later changes don't touch.
  return {properties_.begin(), properties_.end()};
}

bool InstallerSession::mode(MsiRunMode mode) const {
  std::lock_guard lock(mutex_);
  return (modes_ & mode_bit(mode)) != 0;
}

void InstallerSession::set_mode(MsiRunMode mode, bool state) {
  std::lock_guard lock(mutex_);
  if (state) {
    modes_ |= mode_bit(mode);
  } else {
    modes_ &= ~mode_bit(mode);
  }
}

void InstallerSession::set_message_answer(int answer) {
  std::lock_guard lock(mutex_);
  message_answer_ = answer;
}

int InstallerSession::message_answer() const {
  std::lock_guard lock(mutex_);
  return message_answer_;
}

std::vector<InstallerSession::Message> InstallerSession::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// Needs no lock, as phase_ is const and no property value is read. It says only whether the phase
// permits the name, not whether the property is set.
bool InstallerSession::property_visible(std::string_view name) const {
  if (phase_ == InstallPhase::Immediate) return true;
  for (std::string_view allowed : kDeferredProperties) {
    if (name == allowed) return true;
  }
  return false;
}

void InstallerSession::record_message(Message message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

// A null session never enters the handle table. Objects are added with table_mutex held, here as
// in the Msi functions, so the lock comes before add_object.
MsiHandle open_session_handle(std::shared_ptr<InstallerSession> session) {
  if (!session) return kMsiNullHandle;
  std::lock_guard lock(msi_detail::table_mutex());
  return msi_detail::add_object(std::move(session));
}

}  // namespace platform
