// The test data source: the shared engine behind scripted faults,
// announcements and logs. Capabilities are in test_ds_capabilities.cpp.
#include "framework/twain/testing/test_ds_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace twain::testds {

namespace {

// Runs each triplet under one mutex that guards the script, the engine and the logs. Entry records
// the call, lets a scripted fault answer first, then passes the triplet to the capability, control
// or image handler. Enabling the source only asks for an announcement; Entry makes it after giving
// up the lock, since the manager may call back in. Tests read the logs as copies taken under the
// same mutex, and Reset puts a new script and a fresh engine in place.
void CopyName(TW_STR32& target, const char* text) {
  std::memset(target, 0, sizeof(TW_STR32));
  std::strncpy(target, text, sizeof(TW_STR32) - 1);
}

}  // namespace

TestSource::TestSource() {
  Script initial;
#ifdef TEST_DS_VERSION1
  // The build of an older source, which does not say DF_DS2.
  initial.ds2 = false;
#endif
  // Gives the source an identity and a store at once, so it can answer before a test has scripted
  // it.
  Reset(initial);
}

// Destroying a std::thread that is still joinable ends the process, so the announcer is joined
// first.
TestSource::~TestSource() { JoinAnnouncer(); }

void TestSource::Reset(const Script& script) {
  // Must come before the lock: the announcing thread takes mutex_ inside Announce, so waiting for
  // it with the mutex held would never end.
  JoinAnnouncer();
  std::lock_guard lock(mutex_);
  // A kHang fault in the new script blocks again, even if the last script's calls were released.
  hang_released_ = false;
  script_ = script;
  sets_.clear();
  calls_.clear();
  private_messages_.clear();
  tone_responses_.clear();
  layouts_.clear();
  page_index_ = 0;
  delivered_ = 0;
  pages_left_ = script.pages;
  TW_IDENTITY self{};
  self.Version = {1, 0, TWLG_ENGLISH_USA, TWCY_USA, {}};
  CopyName(self.Version.Info, "1.0 test source");
  self.ProtocolMajor = 2;
  self.ProtocolMinor = 2;
  self.SupportedGroups = DG_CONTROL | DG_IMAGE | (script.ds2 ? DF_DS2 : 0);
  CopyName(self.Manufacturer, "Test");
  CopyName(self.ProductFamily, "Test");
  CopyName(self.ProductName, "Test Source");
  engine_.Reset(self, Capabilities(script));
}

std::vector<SetRecord> TestSource::Sets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

std::vector<CallRecord> TestSource::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool TestSource::IsOpen() const {
  std::lock_guard lock(mutex_);
  return engine_.open();
}

std::string TestSource::OpenedAs() const {
  std::lock_guard lock(mutex_);
  const TW_IDENTITY& app = engine_.app();
  // strnlen stops at the field's size, so a name that fills it without a closing zero is still
  // read within bounds.
  return std::string(app.ProductName, strnlen(app.ProductName, sizeof app.ProductName));
}

TW_UINT32 TestSource::AppId() const {
  std::lock_guard lock(mutex_);
  return engine_.app().Id;
}

std::vector<unsigned char> TestSource::CustomData() const {
  std::lock_guard lock(mutex_);
  return engine_.custom_data();
}

std::vector<std::pair<TW_UINT16, TW_UINT32>> TestSource::PrivateMessages() const {
  std::lock_guard lock(mutex_);
  return private_messages_;
}

std::vector<std::pair<TW_UINT16, std::vector<TW_ELEMENT8>>> TestSource::ToneResponses() const {
  std::lock_guard lock(mutex_);
  return tone_responses_;
}

std::vector<TW_IMAGELAYOUT> TestSource::Layouts() const {
  std::lock_guard lock(mutex_);
  return layouts_;
}

void TestSource::ReleaseHung() {
  {
    // The flag changes under the mutex, so a waiting call cannot miss it between testing the flag
    // and going to sleep.
    std::lock_guard lock(mutex_);
    hang_released_ = true;
  }
  hang_released_changed_.notify_all();
}

// Copies the entry and both identities under the lock and calls the manager with the copies, so a
// Reset or close meanwhile does not change them. An `app_id` of 0 keeps the opener's Id.
TW_UINT16 TestSource::Announce(TW_UINT16 message, TW_UINT32 app_id) {
  DSMENTRYPROC entry = nullptr;
  TW_IDENTITY self{}, app{};
  {
    std::lock_guard lock(mutex_);
    if (!engine_.has_entry()) return TWRC_FAILURE;
    entry = engine_.entry().DSM_Entry;
    self = engine_.self();
    app = engine_.app();
  }
  if (app_id != 0) app.Id = app_id;
  // Called without the lock: the manager may call straight back in.
  return entry(&self, &app, DG_CONTROL, DAT_NULL, message, nullptr);
}

// Moves the thread out under the lock and joins it without, because the thread needs the mutex to
// finish. With no announcer, or one already taken by another caller, the local thread is not
// joinable and the call returns at once.
void TestSource::JoinAnnouncer() {
  std::thread announcer;
  {
    std::lock_guard lock(mutex_);
    announcer = std::move(announcer_);
  }
  if (announcer.joinable()) announcer.join();
}

TW_UINT16 TestSource::Fail(TW_UINT16 condition) { return engine_.Fail(condition); }

// Gives the first matching fault that is due and counts it down in script_. With after = 1 and
// times = 1, the first matching call only lowers `after` and goes on to later faults, the second
// gets the fault, and the third finds times at 0 and skips it. A negative `times` is not lowered,
// so it never runs out.
std::optional<Fault> TestSource::TakeFault(TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 cap) {
  for (Fault& fault : script_.faults) {
    if (fault.dat != dat || fault.msg != msg || (fault.cap != 0 && fault.cap != cap) || fault.times == 0) continue;
    if (fault.after > 0) {
      --fault.after;
      continue;
    }
    if (fault.times > 0) --fault.times;
    return fault;
  }
  return std::nullopt;
}

TW_UINT16 TestSource::Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  bool announce_after = false;
  TW_UINT16 answer = TWRC_FAILURE;
  Announcement mode = Announcement::kNever;
  {
    // A unique_lock, as the condition variable must be able to release it while a hung call waits;
    // ReleaseHung needs the same mutex.
    std::unique_lock lock(mutex_);
    calls_.push_back({group, dat, msg});
    engine_.Begin(origin);
    TW_UINT16 cap = 0;
    if (dat == DAT_CAPABILITY && data != nullptr) cap = static_cast<TW_CAPABILITY*>(data)->Cap;
    // Faults come before the origin check and before ClearCondition, so a kAnswer fault leaves the
    // caller's earlier condition as it was.
    if (std::optional<Fault> fault = TakeFault(dat, msg, cap)) {
      switch (fault->kind) {
        // Unwinding releases the lock, so later calls still get in after the exception.
        case Fault::Kind::kThrow: throw std::runtime_error("scripted failure of the test source");
        case Fault::Kind::kFail: return Fail(fault->condition);
        case Fault::Kind::kAnswer: return fault->answer;
        case Fault::Kind::kHang:
          // Returns at once if ReleaseHung has already run since the last Reset.
          hang_released_changed_.wait(lock, [this] { return hang_released_; });
          return Fail(TWCC_BUMMER);
      }
    }
    if (origin == nullptr && !(dat == DAT_IDENTITY && msg == MSG_DS_IDENTITY)) return Fail(TWCC_BADPROTOCOL);
    // Answered before ClearCondition, or each status would read TWCC_SUCCESS.
    if (dat == DAT_STATUS) return engine_.Status(data);
    engine_.ClearCondition();
    if (group == DG_CONTROL && dat == DAT_CAPABILITY) {
      answer = data == nullptr ? Fail(TWCC_BADVALUE) : HandleCapability(msg, *static_cast<TW_CAPABILITY*>(data));
    } else {
      answer = HandleControl(dat, msg, data, announce_after);
    }
    // Copied while the lock is held, as script_ may be replaced once it is released.
    mode = script_.announce;
  }
  if (announce_after) {
    switch (mode) {
      case Announcement::kDuringEnable: Announce(MSG_XFERREADY, 0); break;
      case Announcement::kCloseRequest: Announce(MSG_CLOSEDSREQ, 0); break;
      case Announcement::kFromThread: {
        // Assigning to a std::thread that is still joinable ends the process, so an earlier
        // announcer is joined before announcer_ is replaced.
        JoinAnnouncer();
        std::thread thread([this] { Announce(MSG_XFERREADY, 0); });
        std::lock_guard lock(mutex_);
        announcer_ = std::move(thread);
        break;
      }
      case Announcement::kNever: break;
    }
  }
  return answer;
}

TW_UINT16 TestSource::HandleControl(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool& announce_after) {
  switch (dat) {
    case DAT_USERINTERFACE:
      if (!engine_.open()) return Fail(TWCC_SEQERROR);
      if (msg == MSG_ENABLEDS) {
        announce_after = true;
        // Each enable starts the page and the batch afresh; page_index_ runs on until Reset.
        delivered_ = 0;
        pages_left_ = script_.pages;
      }
      if (msg == MSG_DS_UI_SCANDIRECTION || msg == MSG_DS_UI_RAWFORMAT) {
        // The value travels in place of the record's address.
        private_messages_.emplace_back(msg, static_cast<TW_UINT32>(reinterpret_cast<std::uintptr_t>(data)));
      }
      return TWRC_SUCCESS;  // disable is taken as it comes
    case DAT_EVENT:
      if (script_.event_message == MSG_NULL || data == nullptr) return TWRC_NOTDSEVENT;
      static_cast<TW_EVENT*>(data)->TWMessage = script_.event_message;
      return TWRC_DSEVENT;
    case DAT_PENDINGXFERS:
      if (data == nullptr) return Fail(TWCC_BADVALUE);
      return EndTransfer(msg, *static_cast<TW_PENDINGXFERS*>(data));
    case DAT_IDENTITY:
    case DAT_ENTRYPOINT:
    // The optional holds a value here, because Control answers these three itself for any message.
    case DAT_CUSTOMDSDATA: return *engine_.Control(DG_CONTROL, dat, msg, data);
    default:
      // Layout, memory set-up, transfers, tone responses and extended
      // information (scripted faults give other answers).
      return HandleImage(dat, msg, data);
  }
}

}  // namespace twain::testds
