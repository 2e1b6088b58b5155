// The emulated DUNE9X's command core: executes 10-byte command blocks with
// their data and answers with data-in and real status and sense.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <chrono>

#include "emulator/core/command_trace.h"
#include "emulator/core/device_files.h"
#include "emulator/core/inquiry_profile.h"
#include "emulator/core/nvm_record.h"
#include "emulator/core/scan_window.h"
#include "emulator/core/sense.h"
#include "emulator/scan/feeder.h"
#include "emulator/scan/scan_session.h"
#include "emulator/scan/sheet_disposal.h"
#include "platform/usb_bridge/scanner_commands.h"

namespace emulator {

inline constexpr std::size_t kCdbSize = scanner_commands::kCommandBlockSize;

namespace opcode = scanner_commands::opcode;

inline constexpr std::uint16_t kPlainQualifier = scanner_commands::kPlainQualifier;

struct CommandOutcome {
  bool good = true;
  std::vector<std::uint8_t> data_in;
  // Image data: announced as lines of this many bytes (0: one block of n).
  std::uint32_t line_bytes = 0;
  // End of page in the information record: status 3, no data.
  bool end_of_page = false;
  // A paced device: the data are not ready before then.
  std::optional<std::chrono::steady_clock::time_point> ready_at = std::nullopt;
};

// A forced CHECK CONDITION: the next `times` commands with this opcode (and,
// for READ/SEND, this data type; -1 = any) answer with `sense`.
struct SenseFault {
  int opcode = -1;
  int data_type = -1;
  Sense sense;
  std::uint32_t times = 1;
};

// What another process may look at (control tool, tests).
struct DeviceSnapshot {
  std::uint8_t lamp = 1;
  bool reserved = false;
  bool window_set = false;
  std::uint32_t sheets = 0;
  bool cover_open = false;
  bool jammed = false;
  bool scanning = false;  // a sheet in the path
  std::uint32_t front_lines = 0, rear_lines = 0, side_lines = 0;
  bool button_latched = false;
  std::uint8_t led_number = 1;
  std::optional<ScanGeometry> window;
  std::optional<Sense> pending_sense;
};

// Geometry of the white calibration lines when shading is needed: one byte
// a sample, two lines of each of three channels, the sensor's width.
inline constexpr std::uint8_t kShadingLines = 6;
inline constexpr std::uint16_t kShadingTargets[3] = {250, 240, 230};
// The white level column `column` of a calibration line shows, uneven
// across the sensor as a real lamp and lens are.
inline constexpr std::uint8_t shading_column_level(std::uint32_t column) {
  return static_cast<std::uint8_t>(120 + column % 131);
}

class ScsiDevice {
 public:
  // `files` names where NVM and the vendor record persist; a stored NVM record
  // is used when there is one, else the factory image for `serial`.
  ScsiDevice(std::string serial, DeviceFiles files);

  // Bytes of data-out the command carries (SET WINDOW and SEND(10): bytes 6-8).
  static std::uint32_t data_out_length(std::span<const std::uint8_t> cdb);

  // Runs one command; `data_out` has exactly data_out_length(cdb) bytes.
  CommandOutcome execute(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out);
  // A command whose data-out did not match its block: CHECK CONDITION 5/1A00.
  void reject_length_mismatch(std::span<const std::uint8_t> cdb);

  // A new plug generation: the window and the reservation are lost.
  void on_plug();

  // Stimuli from the control side.
  void press_button(std::uint8_t index, bool long_press);
  // Replaces the tray by `sheets` synthetic sheets.
  void set_sheets(std::uint32_t sheets);
  Feeder& feeder() { return feeder_; }
  // Opening the cover takes the sheet out of the path and clears a jam.
  void set_cover(bool open);
  void add_sense_fault(SenseFault fault) { sense_faults_.push_back(fault); }
  // A condition the next sheet picked meets at a raw line of its first side.
  void add_sheet_fault(SheetFault fault) { sheet_faults_.push_back(fault); }
  // The next SCAN fails to pick: the sheet jams at the rollers.
  void jam_at_pick() { jam_at_pick_ = true; }
  void set_end_of_page_style(EndOfPageStyle style) { eop_style_ = style; }
  // Lamp on and warming for `ms`; 0 lights it at once. Off with `off`.
  void set_lamp(bool on, std::uint32_t warmup_ms);
  // The next calibration pass fails.
  void fail_calibration() { calibration_fails_ = true; }
  // Shading calibration needed: READ 0x60 asks for it and READ 0x61/0x62
  // give white lines with a level per column (shading_column_level).
  void set_shading_needed(bool needed) { shading_needed_ = needed; }
  // The profile with planar colour lines (INQUIRY byte 94 bit 6).
  void set_planar(bool planar);
  // Image data at a real scanner's pace; 0 pages a minute: at once. The
  // sheet in the path takes the new pace for its lines still to come.
  void set_pace(std::uint32_t pages_per_minute) {
    pages_per_minute_ = pages_per_minute;
    if (session_) session_->set_pace(pages_per_minute);
  }
  // One byte of the INQUIRY reply (another model's profile).
  void set_inquiry_byte(std::size_t offset, std::uint8_t value) { inquiry_.at(offset) = value; }
  void clear_faults();
  // A firmware download in progress: the device answers RESERVE and SCAN busy.
  void set_updating(bool updating) { updating_ = updating; }
  // Stores a downloaded image; a "REV=xxxx" in it becomes the revision.
  void install_firmware(std::span<const std::uint8_t> image);

  const CommandTrace& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }

  bool sense_pending() const { return pending_sense_.has_value(); }
  const NvmRecord& nvm() const { return nvm_; }
  const std::string& serial() const { return serial_; }
  DeviceSnapshot snapshot() const;

 private:
  CommandOutcome check(const Sense& sense);
  CommandOutcome good(std::vector<std::uint8_t> data = {}) { return {true, std::move(data)}; }
  std::optional<Sense> forced_sense(std::span<const std::uint8_t> cdb);

  CommandOutcome execute_command(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out);
  CommandOutcome scan();
  CommandOutcome scan_backing();
  // Picks the top sheet into the path, counting the pick.
  void start_sheet();
  // A continuous scan's next sheet, once the page in the path has ended.
  bool continue_with_next_sheet();
  // The sheet in the path leaves it (ejected, pulled out, or a new one picked).
  void end_session();
  CommandOutcome release(std::span<const std::uint8_t> cdb);
  CommandOutcome read_image(std::uint32_t length);
  CommandOutcome start_calibration();
  CommandOutcome read_flash(std::uint32_t length);
  CommandOutcome write_flash(std::span<const std::uint8_t> data);
  std::uint8_t lamp_state() const;
  CommandOutcome request_sense(std::span<const std::uint8_t> cdb);
  CommandOutcome media_check(std::span<const std::uint8_t> cdb);
  CommandOutcome inquiry(std::span<const std::uint8_t> cdb);
  CommandOutcome set_window(std::span<const std::uint8_t> data_out);
  CommandOutcome read10(std::span<const std::uint8_t> cdb);
  CommandOutcome send10(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out);
  CommandOutcome write_nvm(std::uint16_t qualifier, std::span<const std::uint8_t> data);
  std::vector<std::uint8_t> button_record();
  std::vector<std::uint8_t> stored(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) const;
  void store(std::uint8_t type, std::uint16_t qualifier, std::span<const std::uint8_t> data);
  void save_vendor();
  void save_nvm();
  // Counters of the NVM record (persisted): at each pick, jam and reported multifeed.
  void count(std::initializer_list<std::size_t> offsets);
  void apply_revision(std::span<const std::uint8_t> image);

  std::string serial_;
  DeviceFiles files_;
  InquiryRecord inquiry_;
  NvmRecord nvm_;
  VendorRecord vendor_;
  bool vendor_saved_ = true;  // the vendor file holds vendor_ (false after a failed write)
  std::uint8_t lamp_ = 1;  // powered up with the lamp on
  bool reserved_ = false;
  std::optional<ScanGeometry> window_;
  // Before the feeder and the session: what they hand over goes last.
  SheetDisposal disposal_;
  Feeder feeder_;
  std::optional<ScanSession> session_;
  std::uint32_t pages_per_minute_ = 0;
  std::vector<SheetFault> sheet_faults_;
  bool jam_at_pick_ = false;
  bool jammed_ = false;
  EndOfPageStyle eop_style_ = EndOfPageStyle::kInfo;
  std::chrono::steady_clock::time_point warm_until_{};
  bool calibration_fails_ = false;
  bool calibration_failed_ = false;
  bool shading_needed_ = false;
  // Background reads since the window was set: even ones front, odd ones rear.
  std::uint32_t background_reads_ = 0;
  bool cover_open_ = false;
  bool updating_ = false;
  // Flash reads and writes go on where the previous piece ended while they
  // come one after another; any other command starts the next run at 0.
  enum class FlashRun : std::uint8_t { kNone, kRead, kWrite };
  FlashRun flash_run_ = FlashRun::kNone;
  std::uint32_t flash_offset_ = 0;
  CommandTrace trace_;
  struct Press {
    std::uint8_t index;
    bool long_press;
  };
  std::optional<Press> button_;
  std::optional<Sense> pending_sense_;
  std::vector<SenseFault> sense_faults_;
};

}  // namespace emulator
