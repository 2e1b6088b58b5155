// What every client of the scanner's HAL through the in-process module
// shares: the failure a HAL call means, the scanner's error behind a failed
// Produce, the current settings with scan options applied, and the module
// connected and locked for the length of a scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"
#include "client/adapter_binding.h"
#include "client/scan_options.h"
#include "client/scan_outcome.h"

namespace mainjob {

// The class id clients create DUNE9XIP by.
inline constexpr platform::CLSID kInProcClass = platform::guid("{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");
// The HAL writes each read of the scanner (at most 512 KiB, whole lines)
// to a block of its own, so a block need hold no more; a page takes as many
// payloads as it needs. A payload's memory is all committed when it is
// made: larger blocks would only commit memory no read ever writes.
inline constexpr std::uint64_t kBlockBytes = 512u << 10;
inline constexpr std::uint32_t kBlockCount = 64;
// The scanner's errors a payload can carry.
inline constexpr int kNoPaper = 7;
inline constexpr int kEmptySide = 68;
inline constexpr int kEmptySideJobEnded = 69;
inline constexpr int kLampWarmingUp = 0x800B;

// A HAL call's failure: a HAL process that stopped answering or died is a
// scanner gone.
Failure HalFailure(const char* what, platform::HRESULT hr);

// The scanner's own error behind a failed Produce, from the first block
// that carries one (its code, or the code in its Result).
std::optional<AdapterAnswer> BlockError(memmgr::IRasterBlocks* blocks);

// The scanner's current settings (XML text in *settings).
platform::HRESULT CurrentSettings(hal::IMRVHAL* module, std::string* settings);

// Whether the feeder holds paper, as its sensor says; nullopt when the HAL
// does not answer.
std::optional<bool> HalPaperPresent(hal::IMRVHAL* module);

// The scanner's settings with the options applied, or nullopt with *failure.
std::optional<std::string> OptionSettings(hal::IMRVHAL* module, const ScanOptions& options, Failure* failure);

// The connected and locked module; unlocked and disconnected when it goes,
// and the HAL's button poll given back if it rested for it.
class HalConnection {
 public:
  HalConnection() = default;
  HalConnection(const HalConnection&) = delete;
  HalConnection& operator=(const HalConnection&) = delete;
  ~HalConnection();
  // Connects to the HAL of `hal_class_id` (text with braces).
  std::optional<Failure> Open(const std::string& hal_class_id);
  hal::IMRVHAL* get() const { return module_.get(); }
  // Pauses the HAL's button poll until this connection goes. The poll's
  // matter, not the scan's: a refusal changes nothing.
  void RestButtonPoll();

 private:
  platform::ComPtr<hal::IMRVHAL> module_;
  bool connected_ = false;
  bool locked_ = false;
  bool poll_rested_ = false;
};

}  // namespace mainjob
