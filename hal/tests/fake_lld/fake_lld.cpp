// The scriptable adapter of fake_lld.h.
#include "hal/tests/fake_lld/fake_lld.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "lld/interface/lld_adapter_abi.h"
#include "platform/text/bstr.h"
#include "platform/text/utf.h"

namespace hal::testing {
namespace {

constexpr std::int32_t kInvalidHandle = 0x8003;
constexpr std::int32_t kInvalidParameter = 0x8005;
constexpr std::int32_t kWrongSequence = 0x8007;

// The string is released to the caller, who then owns it. Text that does not convert gives null.
platform::BSTR to_bstr(const std::string& utf8) {
  auto text = platform::Bstr::from_utf8(utf8);
  return text ? text->release() : nullptr;
}

// Byte i of a chunk is seed + i, copied from a repeating table so that the
// fake costs what a memcpy costs.
void FillPattern(std::uint8_t* buffer, std::uint32_t count, std::uint8_t seed) {
  // Built once, on first use. The 256 extra bytes leave room for the largest start offset, 255, in
  // front of a full piece of 65536 bytes.
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> bytes(65536 + 256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
  }();
  for (std::uint32_t done = 0; done < count;) {
    std::uint32_t piece = std::min<std::uint32_t>(count - done, 65536);
    // The start offset wraps modulo 256, so the pattern runs on across pieces: with seed 3 the
    // second piece starts at done = 65536, and 3 + 65536 cut to a byte is 3 again.
    std::memcpy(buffer + done, table.data() + static_cast<std::uint8_t>(seed + done), piece);
    done += piece;
  }
}

std::string error_xml(std::int32_t code, const std::string& description) {
  return "<Result><ErrorCode>" + std::to_string(code) + "</ErrorCode><Description>" + description +
         "</Description></Result>";
}

class FakeLld final : public FakeLldScript {
 public:
  void Reset() override {
    std::lock_guard lock(mutex_);
    control_script_.clear();
    read_script_.clear();
    calls_.clear();
    block_code_.reset();
    blocked_ = false;
    released_ = false;
    next_handle_ = 0x1001;
    overlapping_ = 0;
    inside_.clear();
  }
  void ScriptControl(std::uint32_t code, const ControlStep& step) override {
    std::lock_guard lock(mutex_);
    control_script_[code].push_back(step);
  }
  void ScriptRead(const ReadStep& step) override {
    std::lock_guard lock(mutex_);
    read_script_.push_back(step);
  }
  std::vector<CallRecord> Calls() override {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Both flags are cleared so that the release of an earlier block does not let the next blocked
  // call straight through.
  void BlockNext(std::uint32_t code) override {
    std::lock_guard lock(mutex_);
    block_code_ = code;
    blocked_ = false;
    released_ = false;
  }
  // blocked_ stays set until the next BlockNext or Reset, so this returns true at once when the
  // call got inside before the wait began.
  bool WaitBlocked(std::uint32_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return blocked_; });
  }
  void Release() override {
    std::lock_guard lock(mutex_);
    // The flag stays set, so a Release that comes before the blocked call arrives is not lost:
    // that call then passes without waiting.
    released_ = true;
    changed_.notify_all();
  }
  // Counts the records kept since Reset, not those added since the wait began. A call is recorded
  // in Leave, so one that is still inside does not count yet.
  bool WaitForCalls(std::uint32_t code, std::size_t count, std::uint32_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const CallRecord& call) {
               return call.code == code;
             })) >= count;
    });
  }
  std::size_t OverlappingCalls() override {
    std::lock_guard lock(mutex_);
    return overlapping_;
  }
  void RescriptControl(std::uint32_t code, const std::vector<ControlStep>& steps) override {
    std::lock_guard lock(mutex_);
    // Replaces the whole queue under the lock, so no call sees a mix of old and new steps. An
    // empty list brings back the default answer of NextControlStep.
    control_script_[code].assign(steps.begin(), steps.end());
  }

  lld::LldBool Control(lld::LldHandle handle, std::uint32_t code, platform::BSTR in, platform::BSTR* out,
                       const void* in_buffer, std::uint32_t in_size, void* out_buffer, std::uint32_t* out_size,
                       platform::BSTR* error) {
    // Without a place for the error XML the call fails before Enter, so it takes no step and
    // leaves no record.
    if (error == nullptr) return 0;
    CallRecord call;
    call.handle = handle;
    call.code = code;
    call.has_in_string = in != nullptr;
    // The length comes from the BSTR itself, not from a terminator, so embedded nulls are kept.
    // Text that is not valid UTF-16 is recorded as "?".
    if (in != nullptr) call.in_string = platform::utf16_to_utf8({in, platform::SysStringLen(in)}).value_or("?");
    call.has_out_string = out != nullptr;
    if (in_buffer != nullptr) {
      auto bytes = static_cast<const std::uint8_t*>(in_buffer);
      call.in_buffer.assign(bytes, bytes + in_size);
    }
    call.in_size = in_size;
    call.has_out_buffer = out_buffer != nullptr;
    call.has_out_size = out_size != nullptr;
    // Taken now because *out_size is overwritten with the reported size further down.
    call.out_capacity = out_size != nullptr ? *out_size : 0;

    // The step is picked only after Enter returns, so a call held by BlockNext answers from the
    // script as it stands after the release.
    Enter(handle, code);
    ControlStep step = NextControlStep(code, handle);
    std::int32_t contract = Contract(handle, code, in, out, in_buffer, in_size, out_buffer, out_size);
    if (contract != 0) {
      // The scripted step is dropped as a whole, so a rejected call hands back none of its
      // outputs. NextControlStep has already run, so the call has still used up its place in the
      // script.
      step = ControlStep{};
      step.ok = false;
      step.error_code = contract;
      step.description = contract == kInvalidHandle ? "An invalid device handle has been passed to the LLD."
                                                    : "An LLD function has received an invalid parameter.";
    }
    // Depends on the contract alone, not on step.ok: a step scripted to fail still delivers its
    // output string and buffer.
    if (contract == 0) {
      if (out != nullptr && step.out_string) *out = to_bstr(*step.out_string);
      if (out_buffer != nullptr && out_size != nullptr) {
        // The copy is cut to the caller's room: 8 scripted bytes into a room of 4 copy 4 and
        // report 4, unless out_size scripts another number.
        std::uint32_t copied = std::min<std::uint32_t>(*out_size, static_cast<std::uint32_t>(step.out_buffer.size()));
        if (copied > 0) std::memcpy(out_buffer, step.out_buffer.data(), copied);
        *out_size = step.out_size.value_or(copied);
      } else if (out_size != nullptr && step.out_size) {
        *out_size = *step.out_size;
      }
    }
    // Success gets error XML too, with code 0 and "Success" by default, unless the step sets
    // no_error_xml.
    if (!step.no_error_xml) *error = to_bstr(step.error_xml.value_or(error_xml(step.error_code, step.description)));
    call.ok = step.ok;
    call.error_code = step.error_code;
    Leave(handle, call);
    return step.ok ? 1 : 0;
  }

  lld::LldBool Read(lld::LldHandle handle, std::uint8_t* buffer, std::uint32_t* size, platform::BSTR* xml,
                    std::uint32_t* boundary) {
    CallRecord call;
    call.is_read = true;
    call.handle = handle;
    call.code = kFakeReadCode;
    call.has_out_buffer = buffer != nullptr;
    call.has_out_size = size != nullptr;
    call.out_capacity = size != nullptr ? *size : 0;
    call.has_out_string = xml != nullptr;
    Enter(handle, kFakeReadCode);
    std::int32_t fault = 0;
    // The handle is checked first, so a call with a zero handle and null pointers reports the
    // handle.
    if (handle == 0) {
      fault = kInvalidHandle;
    } else if (buffer == nullptr || size == nullptr || *size == 0 || xml == nullptr || boundary == nullptr) {
      fault = kInvalidParameter;
    }
    ReadStep step;
    // Only a well-formed call takes a step; a rejected one leaves the script as it was for the
    // next read.
    if (fault == 0) {
      std::lock_guard lock(mutex_);
      if (read_script_.empty()) {
        step.ok = false;
        step.xml = error_xml(kWrongSequence, "Wrong command sequence");
        fault = kWrongSequence;
      } else {
        step = read_script_.front();
        read_script_.pop_front();
      }
    }
    // An empty script is not handled here: its step already carries ok = false and the XML, and
    // goes the common way below.
    if (fault == kInvalidHandle || fault == kInvalidParameter) {
      if (xml != nullptr) *xml = to_bstr(error_xml(fault, "invalid"));
      call.error_code = fault;
      Leave(handle, call);
      return 0;
    }
    if (step.ok) {
      // A step of 8192 bytes into a room of 4096 writes 4096. The rest is not carried over to the
      // next read.
      std::uint32_t written = std::min(step.bytes, *size);
      FillPattern(buffer, written, step.seed);
      *size = step.reported.value_or(written);
      *boundary = step.boundary;
    }
    // With empty XML the caller's pointer is left untouched, not set to null.
    if (!step.xml.empty()) *xml = to_bstr(step.xml);
    call.ok = step.ok;
    // For a step scripted to fail, fault is 0, so the record shows the failure in ok and not in
    // error_code.
    call.error_code = fault;
    Leave(handle, call);
    return step.ok ? 1 : 0;
  }

 private:
  // Each flag bit in the code switches on its own check, and the first one that fails decides the
  // result. The bits are independent, so a code with none of them set accepts any arguments.
  static std::int32_t Contract(lld::LldHandle handle, std::uint32_t code, platform::BSTR in, platform::BSTR* out,
                               const void* in_buffer, std::uint32_t in_size, void* out_buffer,
                               std::uint32_t* out_size) {
    if ((code & lld::LLD_CC_NEEDS_HANDLE) != 0 && handle == 0) return kInvalidHandle;
    if ((code & lld::LLD_CC_STRING_IN) != 0 && in == nullptr) return kInvalidParameter;
    if ((code & lld::LLD_CC_STRING_OUT) != 0 && out == nullptr) return kInvalidParameter;
    if ((code & lld::LLD_CC_BUFFER_IN) != 0 && (in_buffer == nullptr || in_size == 0)) return kInvalidParameter;
    if ((code & lld::LLD_CC_BUFFER_OUT) != 0 && (out_buffer == nullptr || out_size == nullptr || *out_size == 0)) {
      return kInvalidParameter;
    }
    return 0;
  }

  ControlStep NextControlStep(std::uint32_t code, lld::LldHandle) {
    std::lock_guard lock(mutex_);
    auto found = control_script_.find(code);
    if (found != control_script_.end() && !found->second.empty()) {
      ControlStep step = found->second.front();
      // The last step is kept: steps A and B answer A, B, B and so on.
      if (found->second.size() > 1) found->second.pop_front();
      // A successful open without scripted bytes still gets a fresh handle, so tests can script
      // other parts of the answer without making one up.
      if (code == lld::LLD_CC_OPEN_DEVICE && step.ok && step.out_buffer.empty()) step.out_buffer = NewHandle();
      return step;
    }
    // Unscripted codes succeed. Those with a string output echo their code, so 0x10 answers <Reply
    // Code="0x00000010"/>.
    ControlStep step;
    if ((code & lld::LLD_CC_STRING_OUT) != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "<Reply Code=\"0x%08X\"/>", code);
      step.out_string = text;
    }
    if (code == lld::LLD_CC_OPEN_DEVICE) step.out_buffer = NewHandle();
    return step;
  }

  // Under mutex_.
  std::vector<std::uint8_t> NewHandle() {
    std::uint64_t handle = next_handle_++;
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &handle, 8);
    return bytes;
  }

  void Enter(lld::LldHandle handle, std::uint32_t code) {
    std::unique_lock lock(mutex_);
    // Counted before any blocking, so a held call keeps its handle occupied. The first call on a
    // handle finds 0 and adds nothing; three at once add 2. Handle 0 is not tracked.
    if (handle != 0 && inside_[handle]++ > 0) ++overlapping_;
    if (block_code_ && *block_code_ == code) {
      // Cleared before waiting so that only one call is held. The wait gives up the mutex, which
      // lets Release and calls on other threads proceed.
      block_code_.reset();
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
  }

  void Leave(lld::LldHandle handle, const CallRecord& call) {
    std::lock_guard lock(mutex_);
    if (handle != 0) --inside_[handle];
    // Records are appended as calls leave, so with concurrent calls the order is that of
    // finishing, not of entering.
    calls_.push_back(call);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::deque<ControlStep>> control_script_;
  std::deque<ReadStep> read_script_;
  std::vector<CallRecord> calls_;
  std::optional<std::uint32_t> block_code_;
  bool blocked_ = false;
  bool released_ = false;
  std::uint64_t next_handle_ = 0x1001;
  std::map<lld::LldHandle, int> inside_;
  std::size_t overlapping_ = 0;
};

// The exported functions and FakeLldInstance all go through this one object, so a script set by
// the test is the one the calls answer from.
FakeLld& instance() {
  static FakeLld fake;
  return fake;
}

}  // namespace
}  // namespace hal::testing

// Default visibility keeps the symbol findable by name in the loaded library even when the build
// hides symbols.
extern "C" __attribute__((visibility("default"))) hal::testing::FakeLldScript* FakeLldInstance() {
  return &hal::testing::instance();
}

extern "C" lld::LldBool Control(lld::LldHandle hDevice, std::uint32_t dwControlCode, lld::LldBstr strIn,
                                lld::LldBstr* pstrOut, const void* pvBufIn, std::uint32_t dwSizeIn, void* pvBufOut,
                                std::uint32_t* pdwSizeOut, lld::LldBstr* pstrErrorXML) {
  return hal::testing::instance().Control(hDevice, dwControlCode, strIn, pstrOut, pvBufIn, dwSizeIn, pvBufOut,
                                          pdwSizeOut, pstrErrorXML);
}

#ifndef FAKE_LLD_OMIT_READ
// Left out when FAKE_LLD_OMIT_READ is defined, which gives an adapter without the Read export.
extern "C" lld::LldBool Read(lld::LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize,
                             lld::LldBstr* pstrResultXML, std::uint32_t* pdwBoundary) {
  return hal::testing::instance().Read(hDevice, pbyBuffer, pdwSize, pstrResultXML, pdwBoundary);
}
#endif
