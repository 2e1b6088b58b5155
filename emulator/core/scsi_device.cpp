// Executing the 10-byte commands of the emulated DUNE9X.
#include "emulator/core/scsi_device.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "emulator/core/byte_order.h"

namespace emulator {

namespace {

// READ(10) data types.
constexpr std::uint8_t kReadImage = 0x00;
constexpr std::uint8_t kReadCalibrationInfo = 0x60;
constexpr std::uint8_t kReadNvm = 0x69;
constexpr std::uint8_t kReadFlashInfo = 0x6A;
constexpr std::uint8_t kReadCalibrationState = 0x6D;
constexpr std::uint8_t kReadCalibrationFormat = 0x70;
constexpr std::uint8_t kReadLamp = 0xA0;
constexpr std::uint8_t kReadRawControl = 0x99;
constexpr std::uint8_t kReadRawData = 0x9A;
constexpr std::uint8_t kReadUltrasonic = 0x9C;
constexpr std::uint8_t kReadButtons = 0xA1;
constexpr std::uint8_t kReadCalibrationData = 0xAD;
constexpr std::uint8_t kNumberedEntry = 0xB3;
constexpr std::uint8_t kReadEopList = 0x42;
constexpr std::uint8_t kReadShadingOne = 0x61;
constexpr std::uint8_t kReadShadingThree = 0x62;
constexpr std::uint8_t kReadBackground = 0x9B;
constexpr std::uint16_t kSkewAngleQualifier = 4;
// SEND(10) data types.
constexpr std::uint8_t kSendColorMatrix = 0x83;
constexpr std::uint8_t kSendNvm = 0x85;
constexpr std::uint8_t kSendLamp = 0xA0;
constexpr std::uint8_t kSendCalibrate = 0x60;
constexpr std::uint8_t kSendFlash = 0x86;
constexpr std::uint8_t kReadFlash = 0x6B;
constexpr std::uint32_t kFlashPiece = 32768;
constexpr std::uint8_t kSendMultifeedData = 0x8D;
constexpr std::uint8_t kSendMultifeedReset = 0xA5;
constexpr std::uint8_t kSendPowerSaving = 0xA2;
constexpr std::uint8_t kSendLed = 0xA4;
constexpr std::uint8_t kSendPowerOff = 0xA9;

constexpr std::uint32_t kFlashSize = 1u << 20;

// Tagged values the device keeps as plain bytes: SEND stores them under
// (type, qualifier), READ returns them, zeros when nothing was stored.
bool is_tagged_type(std::uint8_t type) {
  switch (type) {
    case 0x8D: case 0x93: case 0x88: case 0xA3: case 0xA5: case 0xA6: case 0xA7:
    case 0xAA: case 0xAB: case 0xAC: case 0xB3: case 0xD2:
    // Imprint and paper-handling blocks of models that keep them.
    case 0x6E: case 0x50: case 0x51: case 0x56:
    // Job set-up: gamma, gains, quantization tables, ultrasonic areas,
    // length tuning, strip colour, convolution filter.
    case 0x81: case 0x82: case 0x8B: case 0x8C: case 0x95: case 0x96: case 0x97: case 0xC3:
      return true;
    default:
      return false;
  }
}

std::uint8_t data_type(std::span<const std::uint8_t> cdb) { return cdb[2]; }
std::uint16_t qualifier(std::span<const std::uint8_t> cdb) { return get_be16(cdb, 4); }
std::uint32_t transfer_length(std::span<const std::uint8_t> cdb) { return get_be24(cdb, 6); }

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> data, std::uint32_t length) {
  if (data.size() > length) data.resize(length);
  return data;
}

}  // namespace

ScsiDevice::ScsiDevice(std::string serial, DeviceFiles files)
    : serial_(std::move(serial)), files_(std::move(files)), inquiry_(dune9x_inquiry()), nvm_(default_nvm(serial_)) {
  if (auto stored_nvm = files_.load_nvm()) {
    nvm_ = *stored_nvm;
    // The serial is programmed at the factory: it is the same in NVM, the USB
    // serial string and the device list, whatever a file or a host says.
    set_nvm_serial(nvm_, serial_);
  }
  vendor_ = files_.load_vendor();
  // A firmware downloaded before keeps its revision across power cycles.
  apply_revision(files_.folder().read("firmware.bin").value_or(std::vector<std::uint8_t>{}));
  // The paper stays in the tray across power cycles and host restarts.
  feeder_.keep_in(files_.folder() / "tray");
}

std::uint32_t ScsiDevice::data_out_length(std::span<const std::uint8_t> cdb) {
  if (cdb.size() < kCdbSize) return 0;
  return cdb[0] == opcode::kSetWindow || cdb[0] == opcode::kSend10 ? get_be24(cdb, 6) : 0;
}

void ScsiDevice::on_plug() {
  window_.reset();
  reserved_ = false;
  pending_sense_.reset();
  // The sheet in the path is pulled out by hand while the device is off.
  end_session();
}

void ScsiDevice::set_sheets(std::uint32_t sheets) {
  feeder_.clear();
  feeder_.add_synthetic(sheets);
}

void ScsiDevice::set_cover(bool open) {
  cover_open_ = open;
  if (open) {
    end_session();
    jammed_ = false;
  }
}

void ScsiDevice::set_lamp(bool on, std::uint32_t warmup_ms) {
  lamp_ = on ? 1 : 0;
  warm_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(on ? warmup_ms : 0);
}

void ScsiDevice::set_planar(bool planar) {
  inquiry_[94] = static_cast<std::uint8_t>(planar ? inquiry_[94] | 0x40 : inquiry_[94] & ~0x40);
}

void ScsiDevice::clear_faults() {
  sense_faults_.clear();
  sheet_faults_.clear();
  jam_at_pick_ = false;
  calibration_fails_ = false;
  eop_style_ = EndOfPageStyle::kInfo;
}

std::uint8_t ScsiDevice::lamp_state() const {
  if (lamp_ == 0) return 0;
  return std::chrono::steady_clock::now() < warm_until_ ? 2 : 1;
}

void ScsiDevice::press_button(std::uint8_t index, bool long_press) { button_ = Press{index, long_press}; }

DeviceSnapshot ScsiDevice::snapshot() const {
  DeviceSnapshot s;
  s.lamp = lamp_state();
  s.reserved = reserved_;
  s.window_set = window_.has_value();
  s.window = window_;
  s.sheets = static_cast<std::uint32_t>(feeder_.size());
  s.cover_open = cover_open_;
  s.jammed = jammed_;
  s.scanning = session_.has_value();
  if (session_) {
    s.front_lines = session_->lines_read(Side::kFront);
    s.rear_lines = session_->lines_read(Side::kRear);
    s.side_lines = session_->side_lines();
  }
  s.button_latched = button_.has_value();
  s.led_number = vendor_.led_number;
  s.pending_sense = pending_sense_;
  return s;
}

CommandOutcome ScsiDevice::check(const Sense& sense) {
  pending_sense_ = sense;
  return {false, {}};
}

std::optional<Sense> ScsiDevice::forced_sense(std::span<const std::uint8_t> cdb) {
  for (auto it = sense_faults_.begin(); it != sense_faults_.end(); ++it) {
    const bool typed = cdb[0] == opcode::kRead10 || cdb[0] == opcode::kSend10;
    if (it->opcode >= 0 && it->opcode != cdb[0]) continue;
    if (it->data_type >= 0 && (!typed || it->data_type != cdb[2])) continue;
    const Sense sense = it->sense;
    if (--it->times == 0) sense_faults_.erase(it);
    return sense;
  }
  return std::nullopt;
}

void ScsiDevice::reject_length_mismatch(std::span<const std::uint8_t> cdb) {
  if (cdb.empty() || cdb[0] != opcode::kRequestSense) pending_sense_.reset();
  check(kLengthMismatch);
}

CommandOutcome ScsiDevice::execute(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out) {
  CommandOutcome outcome;
  try {
    outcome = execute_command(cdb, data_out);
  } catch (const std::system_error& e) {
    // The device's own files could not be written (a full disk, or a machine
    // root removed under a host on its way out): the command fails as a
    // failed NVM write does, and the host goes on answering.
    std::fprintf(stderr, "emulated scanner: %s\n", e.what());
    outcome = check({sense_key::kHardwareError, asc::kNvmWriteFailed, 0});
  }
  const auto status = outcome.end_of_page ? TraceRecord::Status::kEndOfPage
                      : outcome.good      ? TraceRecord::Status::kGood
                                          : TraceRecord::Status::kCheck;
  trace_.add(cdb, static_cast<std::uint32_t>(data_out.size()), static_cast<std::uint32_t>(outcome.data_in.size()),
             status, outcome.good ? std::nullopt : pending_sense_);
  return outcome;
}

CommandOutcome ScsiDevice::execute_command(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out) {
  // Reads and writes each run on from where the last piece of their own kind
  // ended; a change of direction starts over at 0.
  const FlashRun run = cdb[0] == opcode::kRead10 && cdb[2] == kReadFlash   ? FlashRun::kRead
                       : cdb[0] == opcode::kSend10 && cdb[2] == kSendFlash ? FlashRun::kWrite
                                                                           : FlashRun::kNone;
  if (run == FlashRun::kNone || run != flash_run_) flash_offset_ = 0;
  flash_run_ = run;
  // A sense stays pending until the next command other than REQUEST SENSE.
  if (cdb[0] != opcode::kRequestSense) pending_sense_.reset();
  if (auto sense = forced_sense(cdb)) return check(*sense);

  switch (cdb[0]) {
    case opcode::kTestUnitReady:
      return cover_open_ ? check(kCoverOpen) : good();
    case opcode::kRequestSense:
      return request_sense(cdb);
    case opcode::kMediaCheck:
      return media_check(cdb);
    case opcode::kInquiry:
      return inquiry(cdb);
    case opcode::kReserveUnit:
      if (updating_) return check(kBusy);
      reserved_ = true;
      return good();
    case opcode::kReleaseUnit:
      return release(cdb);
    case opcode::kScan:
      return scan();
    case opcode::kSetWindow:
      return set_window(data_out);
    case opcode::kRead10:
      return read10(cdb);
    case opcode::kSend10:
      return send10(cdb, data_out);
    case opcode::kObjectPosition:
      // Codes 0-7; code 0 ejects the sheet in the path, the others move nothing.
      if (cdb[1] > 7) return check(kInvalidField);
      if (cdb[1] == 0) end_session();
      return good();
    default:
      return check(kIllegalOpcode);
  }
}

CommandOutcome ScsiDevice::request_sense(std::span<const std::uint8_t> cdb) {
  auto reply = build_sense_reply(pending_sense_ ? &*pending_sense_ : nullptr, cdb[4]);
  pending_sense_.reset();
  return good(std::move(reply));
}

CommandOutcome ScsiDevice::media_check(std::span<const std::uint8_t> cdb) {
  // Code 0 is the ADF status; the device knows no other.
  if (cdb[3] != 0) return check(kInvalidField);
  if (cover_open_) return check(kCoverOpen);
  if (jammed_) return check(kPaperJam);
  // Bit 0: paper in the feeder. Bits 4-5 (feeder state) stay 0 for this
  // single-tray model; cover and jam are reported by sense, not by bits.
  // A continuous scan that has pulled the next sheet in already still has it to give.
  const bool next_in_path = window_ && window_->continuous && session_ && !session_->page_done();
  std::vector<std::uint8_t> status{static_cast<std::uint8_t>(feeder_.paper_present() || next_in_path ? 0x01 : 0x00), 0};
  return good(truncated(std::move(status), std::max<std::uint32_t>(cdb[4], 1)));
}

CommandOutcome ScsiDevice::inquiry(std::span<const std::uint8_t> cdb) {
  std::vector<std::uint8_t> data(inquiry_.begin(), inquiry_.end());
  // Logical units other than 0 do not exist: peripheral qualifier 0x7F.
  if ((cdb[1] >> 5) != 0) data[0] = 0x7F;
  return good(truncated(std::move(data), cdb[4]));
}

CommandOutcome ScsiDevice::set_window(std::span<const std::uint8_t> data_out) {
  WindowResult result = parse_window(data_out);
  if (!result.geometry) return check(result.sense);
  window_ = result.geometry;
  background_reads_ = 0;
  return good();
}

std::vector<std::uint8_t> ScsiDevice::button_record() {
  std::vector<std::uint8_t> record(16, 0);
  if (button_) {
    // Press state: 0x80 pressed, 0x40 long; the count in the low bits is 0,
    // so the index bytes name button 0.
    record[0] = static_cast<std::uint8_t>(0x80 | (button_->long_press ? 0x40 : 0));
    record[1] = button_->index;
    button_.reset();  // reading takes the latched press
  }
  record[6] = vendor_.led_number;
  return record;
}

std::vector<std::uint8_t> ScsiDevice::stored(std::uint8_t type, std::uint16_t q, std::uint32_t length) const {
  std::vector<std::uint8_t> data(length, 0);
  if (auto it = vendor_.registers.find({type, q}); it != vendor_.registers.end()) {
    std::copy_n(it->second.begin(), std::min<std::size_t>(length, it->second.size()), data.begin());
  }
  return data;
}

void ScsiDevice::store(std::uint8_t type, std::uint16_t q, std::span<const std::uint8_t> data) {
  // The same bytes again (a driver sends its colour matrix with every job):
  // the file holds them already, unless its last write failed.
  const auto it = vendor_.registers.find({type, q});
  if (vendor_saved_ && it != vendor_.registers.end() &&
      std::equal(it->second.begin(), it->second.end(), data.begin(), data.end())) {
    return;
  }
  vendor_.registers[{type, q}].assign(data.begin(), data.end());
  save_vendor();
}

void ScsiDevice::save_vendor() {
  vendor_saved_ = false;
  files_.save_vendor(vendor_);
  vendor_saved_ = true;
}

CommandOutcome ScsiDevice::read10(std::span<const std::uint8_t> cdb) {
  // Byte 1 is ignored: the host leaves it at 1 after its first 0x6D read.
  const std::uint8_t type = data_type(cdb);
  const std::uint16_t q = qualifier(cdb);
  const std::uint32_t length = transfer_length(cdb);
  switch (type) {
    case kReadImage:
      return read_image(length);
    case kReadNvm:
      if (q != kPlainQualifier) return check(kInvalidField);  // no QE record on this model
      return good(truncated(std::vector<std::uint8_t>(nvm_.begin(), nvm_.end()), length));
    case kReadLamp: {
      // Byte 0: 0 off, 1 ready, 2 warming; byte 1: seconds of warm-up left,
      // rounded up.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(warm_until_ - std::chrono::steady_clock::now());
      const auto seconds = lamp_state() == 2 ? std::min<long long>((left.count() + 999) / 1000, 255) : 0;
      return good(truncated({lamp_state(), static_cast<std::uint8_t>(seconds)}, std::max<std::uint32_t>(length, 1)));
    }
    case kReadButtons:
      return good(truncated(button_record(), length));
    case kReadCalibrationState:
      // Calibration runs to its end within SEND 0x60, so the poll never sees
      // it running; a failed pass is reported once.
      if (calibration_failed_) {
        calibration_failed_ = false;
        return check({sense_key::kHardwareError, 0x800D, 0});
      }
      return good(truncated(std::vector<std::uint8_t>(4, 0), length));
    case kReadCalibrationData:
      // Qualifier 4: the skew angle of the last sheet, none on this device.
      if (q == kSkewAngleQualifier) return good(std::vector<std::uint8_t>(std::max<std::uint32_t>(length, 1), 0));
      if (q != kPlainQualifier) return check(kInvalidField);
      // Byte 25 = 1 once a calibration pass has stored its data.
      return good(stored(kReadCalibrationData, kPlainQualifier, std::max<std::uint32_t>(length, 1)));
    case kReadCalibrationInfo: {
      std::vector<std::uint8_t> info(32, 0);
      info[4] = 3;  // no shading calibration needed
      if (shading_needed_) {
        put_be16(info, 0, kSensorPixels);
        info[2] = 1;
        info[3] = kShadingLines;
        info[4] = 0;
        info[5] = 0x01;  // three-channel gains come one plane a block
        for (int c = 0; c < 3; ++c) put_be16(info, 9 + 2 * c, kShadingTargets[c]);
      }
      return good(truncated(std::move(info), length));
    }
    case kReadCalibrationFormat: {
      std::vector<std::uint8_t> format(32, 0);
      put_be16(format, 0, kSensorPixels);
      format[2] = 1;
      return good(truncated(std::move(format), length));
    }
    case kReadFlashInfo: {
      std::vector<std::uint8_t> info(40, 0);
      put_be32(info, 6, kFlashSize);
      return good(truncated(std::move(info), length));
    }
    case kReadFlash:
      return read_flash(length);
    case kReadRawControl: {
      // Five BE words; word 0 is the pixels of a raw line.
      std::vector<std::uint8_t> reply(32, 0);
      put_be16(reply, 0, kSensorPixels);
      return good(truncated(std::move(reply), length));
    }
    case kReadRawData: {
      // Raw sensor data with no paper: the backing, one block of n bytes.
      CommandOutcome out = good(std::vector<std::uint8_t>(length, kBackingLevel));
      return out;
    }
    case kReadUltrasonic:
      return good(std::vector<std::uint8_t>(length, 0));
    case kReadEopList:
      // One page end per block is all this device reports: the list is empty.
      return good(std::vector<std::uint8_t>(length, 0));
    case kReadShadingOne:
    case kReadShadingThree: {
      if (!shading_needed_) return good(std::vector<std::uint8_t>(length, kPaperWhite));
      // Rows of the sensor's width, one sample per pixel and channel.
      const std::uint32_t row = kSensorPixels * (type == kReadShadingThree ? 3 : 1);
      std::vector<std::uint8_t> lines(length);
      for (std::uint32_t i = 0; i < length; ++i) lines[i] = shading_column_level(i % row);
      return good(std::move(lines));
    }
    case kReadBackground: {
      const std::uint32_t side = background_reads_++;
      const std::uint32_t line = window_ && window_->bytes_per_line > 0 ? window_->bytes_per_line : std::max(length, 1u);
      std::vector<std::uint8_t> strip(length);
      for (std::uint32_t i = 0; i < length; ++i) strip[i] = background_strip_level(side, i / line);
      return good(std::move(strip));
    }
    default:
      break;
  }
  if (!is_tagged_type(type)) return check(kInvalidField);
  if (type == kNumberedEntry && q >= inquiry_[92]) return check(kInvalidField);
  // The learning data are read in the plain form and written with qualifier 0.
  if (type == kSendMultifeedData && q == kPlainQualifier) return good(stored(type, 0, length));
  return good(stored(type, q, length));
}

CommandOutcome ScsiDevice::write_nvm(std::uint16_t q, std::span<const std::uint8_t> data) {
  // Qualifiers 0 and 2 and area codes 17-20 all replace the whole record:
  // the host always sends the record whole.
  const bool known = q == 0 || q == 2 || (q >= 17 && q <= 20);
  if (!known || data.size() != kNvmSize) return check(kInvalidField);
  std::copy(data.begin(), data.end(), nvm_.begin());
  set_nvm_serial(nvm_, serial_);  // factory-programmed; see the constructor
  save_nvm();
  return good();
}

void ScsiDevice::save_nvm() { files_.save_nvm(nvm_); }

void ScsiDevice::count(std::initializer_list<std::size_t> offsets) {
  for (std::size_t offset : offsets) put_be32(nvm_, offset, get_be32(nvm_, offset) + 1);
  save_nvm();
}

CommandOutcome ScsiDevice::scan() {
  if (updating_) return check(kBusy);
  if (cover_open_) return check(kCoverOpen);
  if (jammed_) return check(kPaperJam);
  if (!window_) return check(kInvalidWindow);
  if (lamp_state() != 1) return check(kLampWarming);
  if (window_->background_scan) return scan_backing();
  if (!feeder_.paper_present()) return check(kNoPaper);
  if (jam_at_pick_) {
    // The pick roller jams the top sheet: it stays in the tray, the device
    // stays jammed until the cover is opened.
    jam_at_pick_ = false;
    jammed_ = true;
    count({nvm_offset::kJamCount});
    return check(kPaperJam);
  }
  start_sheet();
  return good();
}

void ScsiDevice::start_sheet() {
  // A pick counts on the pad, the roller and the mode; the first one also
  // dates the first scan.
  const std::size_t mode = window_->duplex ? nvm_offset::kAdfDuplexCount : nvm_offset::kAdfSimplexCount;
  if (get_be16(nvm_, nvm_offset::kFirstScanMonth) == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    put_be16(nvm_, nvm_offset::kFirstScanMonth, static_cast<std::uint32_t>(local.tm_mon + 1));
    put_be16(nvm_, nvm_offset::kFirstScanMonth + 2, static_cast<std::uint32_t>(local.tm_mday));
    put_be16(nvm_, nvm_offset::kFirstScanMonth + 4, static_cast<std::uint32_t>(local.tm_year + 1900));
  }
  count({nvm_offset::kPadScanCount, nvm_offset::kRollerCount, mode});
  // A sheet still in the path from the last SCAN is ejected first.
  // Faults meant for a later sheet wait for its pick.
  std::vector<SheetFault> now;
  std::vector<SheetFault> later;
  for (SheetFault fault : sheet_faults_) {
    if (fault.sheet <= 1) {
      now.push_back(fault);
    } else {
      --fault.sheet;
      later.push_back(fault);
    }
  }
  sheet_faults_ = std::move(later);
  end_session();
  session_.emplace(*window_, feeder_.pick(), (inquiry_[94] & 0x40) != 0, std::move(now), eop_style_);
  session_->start_moving(pages_per_minute_);
}

bool ScsiDevice::continue_with_next_sheet() {
  if (!window_ || !window_->continuous || window_->background_scan || !session_ || !session_->page_done() ||
      !feeder_.paper_present()) {
    return false;
  }
  start_sheet();
  return true;
}


CommandOutcome ScsiDevice::scan_backing() {
  // Nothing in the path: both sensors see the backing, and no sheet moves.
  end_session();
  Sheet nothing;
  nothing.name = "backing";
  nothing.front = nothing.rear = std::make_shared<BlankPage>(kSensorPixels, 0, 300);
  session_.emplace(*window_, std::move(nothing), (inquiry_[94] & 0x40) != 0, std::vector<SheetFault>{}, eop_style_);
  return good();
}

void ScsiDevice::install_firmware(std::span<const std::uint8_t> image) {
  files_.folder().write_atomically("firmware.bin", image);
  apply_revision(image);
}

void ScsiDevice::apply_revision(std::span<const std::uint8_t> image) {
  const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
  if (const auto at = text.find("REV="); at != std::string_view::npos && at + 8 <= text.size()) {
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at + 4), 4, inquiry_.begin() + 32);
  }
}

void ScsiDevice::end_session() {
  if (!session_) return;
  // Its page files go on the disposal's thread: the command answers at once.
  if (session_->sheet().files) disposal_.dispose(std::make_shared<ScanSession>(std::move(*session_)));
  session_.reset();
}

CommandOutcome ScsiDevice::release(std::span<const std::uint8_t> cdb) {
  // Every control link (normal, withdraw, endorser) ejects the sheet in the
  // path and ends the reservation.
  (void)cdb;
  end_session();
  reserved_ = false;
  return good();
}

CommandOutcome ScsiDevice::read_image(std::uint32_t length) {
  if (cover_open_) return check(kCoverOpen);
  if (jammed_) return check(kPaperJam);
  // Image data exist only inside a scan session, started by SCAN.
  if (!session_) return check(kSequenceError);
  continue_with_next_sheet();
  ImageRead r = session_->read(length);
  if (eop_style_ == EndOfPageStyle::kMark && r.sense && r.sense->end_of_page_size && !r.data.empty() && !window_->duplex &&
      r.line_bytes > 0 && length - r.data.size() >= r.line_bytes && continue_with_next_sheet()) {
    // The block goes on with the next sheet; the sense still says where the
    // page ended.
    ImageRead next = session_->read(static_cast<std::uint32_t>(length - r.data.size()));
    r.data.insert(r.data.end(), next.data.begin(), next.data.end());
  }
  if (r.struck == PathFault::kMultifeed) count({nvm_offset::kMultifeedCount});
  if (r.struck == PathFault::kJam) {
    count({nvm_offset::kJamCount});
    jammed_ = true;
    end_session();
  } else if (r.struck == PathFault::kCoverOpen) {
    cover_open_ = true;  // the sheet is taken out with the cover open
    end_session();
  }
  CommandOutcome out;
  out.line_bytes = r.line_bytes;
  out.end_of_page = r.end_of_page;
  out.data_in = std::move(r.data);
  out.ready_at = r.ready_at;
  if (r.sense) {
    pending_sense_ = *r.sense;
    out.good = false;
  }
  return out;
}

CommandOutcome ScsiDevice::read_flash(std::uint32_t length) {
  if (length == 0 || length > kFlashPiece || flash_offset_ + length > kFlashSize) return check(kInvalidField);
  std::vector<std::uint8_t> data(length, 0xFF);  // erased flash reads as FF
  if (const auto flash = files_.folder().read("flash.bin"); flash && flash->size() > flash_offset_) {
    std::copy_n(flash->begin() + flash_offset_, std::min<std::size_t>(length, flash->size() - flash_offset_),
                data.begin());
  }
  flash_offset_ += length;
  return good(std::move(data));
}

CommandOutcome ScsiDevice::write_flash(std::span<const std::uint8_t> data) {
  // The qualifier names the caller's area; the device keeps one flash.
  if (data.empty() || data.size() > kFlashPiece || flash_offset_ + data.size() > kFlashSize) return check(kInvalidField);
  std::vector<std::uint8_t> flash(kFlashSize, 0xFF);  // erased flash reads as FF
  if (const auto stored = files_.folder().read("flash.bin")) {
    std::copy_n(stored->begin(), std::min<std::size_t>(stored->size(), kFlashSize), flash.begin());
  }
  std::copy(data.begin(), data.end(), flash.begin() + flash_offset_);
  files_.folder().write_atomically("flash.bin", flash);
  flash_offset_ += static_cast<std::uint32_t>(data.size());
  return good();
}

CommandOutcome ScsiDevice::start_calibration() {
  // The pass feeds the calibration sheet through and finishes before GOOD.
  if (cover_open_) return check(kCoverOpen);
  if (!feeder_.paper_present()) return check(kNoPaper);
  if (Sheet sheet = feeder_.pick(); sheet.files) disposal_.dispose(std::make_shared<Sheet>(std::move(sheet)));
  if (calibration_fails_) {
    calibration_fails_ = false;
    calibration_failed_ = true;
    return good();
  }
  std::vector<std::uint8_t> info(64, 0);
  info[25] = 1;
  store(kReadCalibrationData, kPlainQualifier, info);
  return good();
}

CommandOutcome ScsiDevice::send10(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data) {
  const std::uint8_t type = data_type(cdb);
  const std::uint16_t q = qualifier(cdb);
  switch (type) {
    case kSendNvm:
      return write_nvm(q, data);
    case kSendColorMatrix:
      if (data.size() != 18) return check(kInvalidField);
      store(type, q, data);
      return good();
    case kSendLamp:
      // 0 off, 1 on, 5 dim; dim reads back as on.
      if (data.size() != 1 || (data[0] != 0 && data[0] != 1 && data[0] != 5)) return check(kInvalidField);
      // Lighting an unlit lamp starts its warm-up (none by default).
      if (data[0] != 0 && lamp_ == 0) {
        set_lamp(true, 0);
      } else if (data[0] == 0) {
        set_lamp(false, 0);
      }
      return good();
    case kSendCalibrate:
      return start_calibration();
    case kSendFlash:
      return write_flash(data);
    case kSendMultifeedReset:
      vendor_.registers.erase({kSendMultifeedData, 0});
      save_vendor();
      return good();
    case kSendPowerSaving:
    case kSendPowerOff:
      // Minutes, mirrored into the NVM record so that it stays true.
      if (data.size() != 2) return check(kInvalidField);
      std::copy(data.begin(), data.end(),
                nvm_.begin() + (type == kSendPowerSaving ? nvm_offset::kPowerSavingTime : nvm_offset::kPowerOffTime));
      save_nvm();
      return good();
    case kSendLed:
      if (data.size() != 8 || data[0] < 1 || data[0] > 9) return check(kInvalidField);
      vendor_.led_number = data[0];
      save_vendor();
      return good();
    default:
      break;
  }
  if (!is_tagged_type(type)) return check(kInvalidField);
  if (type == kNumberedEntry && q >= inquiry_[92]) return check(kInvalidField);
  if (type == 0xA6 && q == 2) {
    vendor_.registers.erase({0xA6, 1});  // initialise the scan-profile list
    save_vendor();
    return good();
  }
  store(type, q, data);
  return good();
}

}  // namespace emulator
