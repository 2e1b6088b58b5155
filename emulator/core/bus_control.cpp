// Control commands of the emulated bus: one line each, from the control tool
// or a test, acting like a hand at the hardware (control_commands.cpp lists
// them).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "emulator/core/bus.h"
#include "emulator/core/bus_device.h"
#include "emulator/core/control_commands.h"
#include "emulator/core/nvm_record.h"

namespace emulator {

namespace {

// Turns one text line into an action on an emulated device and answers with text, or throws
// std::invalid_argument with the reason. Bus::control splits the line into words and takes the bus
// mutex, then picks one of two paths: a folder load, which gives the mutex up while it reads
// images, or control_locked, a chain of branches on the first word. Branches look a device up by
// handle, check word counts and ranges, then change the device or the bus fields that its calls
// consult. Commands that let waiting calls go on change a field first and then notify changed_cv_,
// on which the wait commands sleep.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Base 0 lets strtoull read the prefix: "0x10" is 16, "010" is 8 and "10" is ten. The whole word
// must be used up, so "12ab" is refused at its 'a'.
std::uint32_t number(const std::string& text, std::uint32_t max = 0xFFFFFFFF) {
  // The range a word may take is told with the word that missed it.
  auto bad = [&] { return std::invalid_argument("bad number '" + text + "' (0 to " + std::to_string(max) + ")"); };
  // strtoull accepts a minus sign and wraps the value around, so a negative word has to be refused
  // before the conversion.
  if (text.empty() || text[0] == '-') throw bad();
  // strtoull reports overflow through errno alone and does not clear it on success, so a value
  // left from an earlier call would look like a failure here.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max) throw bad();
  return static_cast<std::uint32_t>(value);
}

// The limit is the largest std::int32_t, so the cast cannot turn a large word into a negative
// handle.
std::int32_t handle_word(const std::string& text) { return static_cast<std::int32_t>(number(text, 0x7FFFFFFF)); }

// The count includes the verb itself: a command with two arguments needs 3. `words` must not be
// empty, since the message quotes words[0].
void need(const std::vector<std::string>& words, std::size_t at_least) {
  if (words.size() < at_least) throw std::invalid_argument("missing arguments for '" + words[0] + "'");
}

}  // namespace

namespace {

// What follows the first `count` words of `line`: a folder name may hold spaces.
std::string rest_of_line(std::string_view line, std::size_t count) {
  // For "load 1 my scans" and a count of 2, `at` stops at 4 and then 6, the ends of the two words;
  // the rest starts at 7 and ends at 14, which gives the 8 characters "my scans". A line that ends
  // within the counted words gives an empty string.
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string_view::npos) return {};
  }
  at = line.find_first_not_of(" \t", at);
  if (at == std::string_view::npos) return {};
  const std::size_t end = line.find_last_not_of(" \t\r\n");
  return std::string(line.substr(at, end + 1 - at));
}

// A time in minutes the NVM record keeps big-endian at `offset`.
unsigned nvm_minutes(const NvmRecord& nvm, std::size_t offset) { return (unsigned{nvm[offset]} << 8) | nvm[offset + 1]; }

}  // namespace

// The split words choose the path, but a folder is cut from the raw line, because splitting would
// lose the spaces in its name. `still_wanted` matters to a folder load alone.
std::string Bus::control(std::string_view line, const std::function<bool()>& still_wanted) {
  const auto words = split_words(line);
  if (words.empty()) throw std::invalid_argument("empty command");
  std::unique_lock lock(mutex_);
  // "synthetic" as the third word always means generated sheets, so a folder of that name has to
  // be written another way, such as "./synthetic". A load or refill without a third word also goes
  // on to control_locked, which reports what is lacking.
  if ((words[0] == "load" || words[0] == "refill") && words.size() > 2 && words[2] != "synthetic") {
    return load_folder(lock, words, rest_of_line(line, 2), still_wanted);
  }
  return control_locked(lock, words);
}

// Runs in three steps: look up under the lock, read without it, look up again and store under it.
// A failure in the first two leaves the tray untouched, which is what lets a failed refill keep
// the old sheets.
std::string Bus::load_folder(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& words,
                             const std::string& folder, const std::function<bool()>& still_wanted) {
  const std::int32_t handle = handle_word(words[1]);
  Device* device = find(handle);
  if (device == nullptr) throw std::invalid_argument("no device " + words[1]);
  // Fetched while the lock is held, because the device must not be touched during the unlocked
  // read that needs this value.
  const std::optional<StateFolder> tray_folder = device->scsi.feeder().folder();
  if (!tray_folder) throw std::invalid_argument("device " + words[1] + " keeps no tray");
  // Reading and checking page images takes its time: the device goes on
  // answering meanwhile, and the sheets go in whole at the end.
  lock.unlock();
  std::vector<Sheet> sheets = Feeder::read_folder(folder, *tray_folder);
  // The caller stopped (a Ctrl-C in the front end): the tray stays as it was.
  if (still_wanted && !still_wanted()) throw std::invalid_argument("the load was given up: nothing was loaded");
  lock.lock();
  // The bus may have changed while the lock was free, so the pointer from before is dropped and
  // the handle is looked up afresh.
  device = find(handle);
  if (device == nullptr) throw std::invalid_argument("no device " + words[1]);
  // Counted before the move, after which the size of `sheets` can no longer be relied on.
  const std::size_t count = sheets.size();
  if (words[0] == "refill") {
    device->scsi.feeder().replace(std::move(sheets));
  } else {
    device->scsi.feeder().add(std::move(sheets));
  }
  return "loaded " + std::to_string(count) + "\n";
}

// Reads the fields of the device directly, so the caller must hold the bus mutex. Flags come out
// as 0 or 1, and power_off joins two NVM bytes: 0x01 0x2C reads as 300 minutes.
std::string Bus::state_of(const Device& d) const {
  // One snapshot serves all the scanner lines below, so they describe the same moment.
  const DeviceSnapshot s = d.scsi.snapshot();
  std::ostringstream out;
  out << "handle=" << d.handle << "\nattached=" << d.attached << "\ngeneration=" << d.generation
      << "\nserial=" << d.config.serial << "\nphase=" << phase_name(d.port.phase())
      << "\nprotocol_errors=" << d.port.protocol_errors() << "\nabandoned_commands=" << d.port.abandoned_commands()
      << "\ninterleaved_calls=" << d.interleaved_calls
      << "\ntimeout=" << d.timeout_seconds << "\nblocked_calls=" << d.blocked_calls << "\nheld=" << d.holding
      << "\nhung_calls=" << d.hung_calls << "\nlamp=" << int(s.lamp)
      << "\nreserved=" << s.reserved << "\nwindow=" << s.window_set << "\nsheets=" << s.sheets
      << "\ncover_open=" << s.cover_open << "\njammed=" << s.jammed << "\nscanning=" << s.scanning
      << "\nfront_lines=" << s.front_lines << "\nrear_lines=" << s.rear_lines << "\nside_lines=" << s.side_lines << "\nbutton_latched=" << s.button_latched << "\nled=" << int(s.led_number)
      << "\nsense_pending=" << s.pending_sense.has_value()
      << "\npower_off=" << nvm_minutes(d.scsi.nvm(), nvm_offset::kPowerOffTime) << "\n";
  // The window_ lines are left out when the snapshot has no window; a reader of this text must not
  // count on finding them.
  if (s.window) {
    out << "window_resolution=" << s.window->x_resolution << "x" << s.window->y_resolution
        << "\nwindow_bytes_per_line=" << s.window->bytes_per_line << "\nwindow_lines=" << s.window->line_count
        << "\nwindow_duplex=" << s.window->duplex << "\n";
  }
  return out.str();
}

// Entered with the bus mutex held. The lock comes by reference because some branches release it
// for a while, either to call a method that locks for itself or to sleep on changed_cv_. Each
// branch ends in a return or a throw, so their order does not matter.
std::string Bus::control_locked(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  // The table is the one list: a command it does not name is no command.
  if (!IsControlCommand(verb)) throw std::invalid_argument("unknown command '" + verb + "'");
  // Checks that the word exists before using it: index 1 needs 2 words. The reference belongs to
  // the locked state, so a branch that unlocks copies the handle out first.
  auto device_at = [&](std::size_t index) -> Device& {
    need(words, index + 1);
    Device* d = find(handle_word(words[index]));
    if (d == nullptr) throw std::invalid_argument("no device " + words[index]);
    return *d;
  };

  if (verb == "list") {
    std::ostringstream out;
    for (const DeviceInfo& info : devices_locked()) {
      char ids[32];
      std::snprintf(ids, sizeof ids, "0x%04X 0x%04X", info.config.vendor_id, info.config.product_id);
      // An empty serial prints as "-", the same sign that "add" takes for none, so the number of
      // columns stays the same.
      out << info.handle << " " << ids << " " << (info.config.serial.empty() ? "-" : info.config.serial) << " "
          << (info.attached ? "attached" : "detached") << " " << info.generation << " " << info.interface_path << "\n";
    }
    return out.str();
  }
  if (verb == "add") {
    need(words, 4);
    DeviceConfig config;
    config.vendor_id = static_cast<std::uint16_t>(number(words[1], 0xFFFF));
    config.product_id = static_cast<std::uint16_t>(number(words[2], 0xFFFF));
    // With an empty serial, the device keeps its files under "slot-" and its handle instead of
    // under the serial.
    config.serial = words[3] == "-" ? "" : words[3];
    config.mute = words.size() > 4 && words[4] == "mute";
    lock.unlock();  // add_device takes the lock itself
    const std::int32_t handle = add_device(config);
    lock.lock();
    return "handle " + std::to_string(handle) + "\n";
  }
  if (verb == "attach" || verb == "detach") {
    // Just the number is kept, since the mutex is released before attach or detach looks for the
    // device itself.
    const std::int32_t handle = device_at(1).handle;
    lock.unlock();
    if (verb == "attach") attach(handle); else detach(handle);
    lock.lock();
    return "ok\n";
  }
  if (verb == "button") {
    Device& d = device_at(1);
    need(words, 3);
    d.scsi.press_button(static_cast<std::uint8_t>(number(words[2], 4)), words.size() > 3 && words[3] == "long");
    return "ok\n";
  }
  if (verb == "paper") {
    Device& d = device_at(1);
    need(words, 3);
    d.scsi.set_sheets(number(words[2], kMaxTraySheets));
    return "ok\n";
  }
  if (verb == "load") {
    Device& d = device_at(1);
    // "load 3" without a source ends here as missing arguments, having been passed over by the
    // folder path.
    need(words, 4);
    if (words[2] != "synthetic") throw std::invalid_argument("load <h> <folder> | load <h> synthetic <n>");
    d.scsi.feeder().add_synthetic(number(words[3], kMaxTraySheets));
    return "ok\n";
  }
  // A folder's load went by load_folder: what comes here lacks one.
  if (verb == "refill") throw std::invalid_argument("refill <h> <folder>");
  if (verb == "tray") {
    Device& d = device_at(1);
    if (words.size() > 2 && words[2] == "clear") {
      d.scsi.feeder().clear();
      return "ok\n";
    }
    std::string out;
    // One name a line; an empty tray answers with an empty string, not an error.
    for (const std::string& name : d.scsi.feeder().names()) out += name + "\n";
    return out;
  }
  if (verb == "fault") {
    Device& d = device_at(1);
    need(words, 3);
    const std::string& what = words[2];
    static const std::map<std::string, PathFault> kPath{
        {"jam", PathFault::kJam}, {"multifeed", PathFault::kMultifeed}, {"skew", PathFault::kSkew},
        {"cover", PathFault::kCoverOpen}};
    // The faults in the map strike at a raw line and so need a fourth word; those below, except
    // bad-sense, take none.
    if (auto it = kPath.find(what); it != kPath.end()) {
      need(words, 4);
      SheetFault fault{it->second, number(words[3])};
      // Options may come in either order. In "fault 3 jam 500 force sheet 2" the word at 4 sets
      // force, and the one at 5 takes the number at 6 with it. A "sheet" without a number after it
      // falls through to the usage message.
      for (std::size_t at = 4; at < words.size(); ++at) {
        if (words[at] == "force") {
          fault.force = true;
        } else if (words[at] == "sheet" && at + 1 < words.size()) {
          fault.sheet = number(words[++at], 1000);
          if (fault.sheet == 0) throw std::invalid_argument("sheets count from 1");
        } else {
          throw std::invalid_argument("fault <h> " + what + " <line> [force] [sheet <n>]");
        }
      }
      d.scsi.add_sheet_fault(fault);
    } else if (what == "pick-jam") {
      d.scsi.jam_at_pick();
    } else if (what == "calibration") {
      d.scsi.fail_calibration();
    } else if (what == "nvm-write") {
      // The record is not written: the fault strikes before the command runs.
      d.scsi.add_sense_fault({opcode::kSend10, 0x85, {sense_key::kHardwareError, asc::kNvmWriteFailed, 0}, 1});
    } else if (what == "unit-attention") {
      // -1 lies outside the range of a byte, so it names no single opcode or data type; the last 1
      // is the number of times.
      d.scsi.add_sense_fault({-1, -1, {0x06, asc::kUnitAttention, 0}, 1});
    } else if (what == "eop-sense") {
      d.scsi.set_end_of_page_style(EndOfPageStyle::kSense);
    } else if (what == "eop-mark") {
      d.scsi.set_end_of_page_style(EndOfPageStyle::kMark);
    } else if (what == "bad-sense") {
      need(words, 4);
      SenseFault fault{static_cast<int>(number(words[3], 0xFF)), -1, {sense_key::kHardwareError, 0x4F00, 0}, 1};
      fault.sense.deferred = true;
      d.scsi.add_sense_fault(fault);
    } else {
      throw std::invalid_argument("unknown fault '" + what + "'");
    }
    return "ok\n";
  }
  if (verb == "lamp") {
    Device& d = device_at(1);
    need(words, 3);
    if (words[2] != "on" && words[2] != "off") throw std::invalid_argument("lamp on|off [warm-up ms]");
    d.scsi.set_lamp(words[2] == "on", words.size() > 3 ? number(words[3]) : 0);
    return "ok\n";
  }
  if (verb == "profile") {
    Device& d = device_at(1);
    need(words, 3);
    if (words[2] == "inquiry") {
      need(words, 5);
      // The index stops at kInquirySize - 1, the last byte of the INQUIRY data.
      d.scsi.set_inquiry_byte(number(words[3], kInquirySize - 1), static_cast<std::uint8_t>(number(words[4], 0xFF)));
      return "ok\n";
    }
    if (words[2] == "shading") {
      need(words, 4);
      if (words[3] != "on" && words[3] != "off") throw std::invalid_argument("profile shading on|off");
      d.scsi.set_shading_needed(words[3] == "on");
      return "ok\n";
    }
    if (words[2] != "planar" && words[2] != "interleaved") throw std::invalid_argument("profile planar|interleaved");
    d.scsi.set_planar(words[2] == "planar");
    return "ok\n";
  }
  if (verb == "pace") {
    Device& d = device_at(1);
    need(words, 3);
    d.scsi.set_pace(number(words[2], 6000));  // pages a minute; 0: memory speed
    return "ok\n";
  }
  if (verb == "firmware") {
    Device& d = device_at(1);
    need(words, 4);
    if (words[2] != "busy") throw std::invalid_argument("firmware <h> busy <polls>");
    d.firmware.answer_busy(number(words[3]));
    return "ok\n";
  }
  if (verb == "trace") {
    Device& d = device_at(1);
    if (words.size() > 2 && words[2] == "clear") {
      d.scsi.clear_trace();
      return "ok\n";
    }
    std::string out;
    for (const TraceRecord& r : d.scsi.trace().records()) out += format_trace_record(r) + "\n";
    return out;
  }
  if (verb == "cover") {
    Device& d = device_at(1);
    need(words, 3);
    if (words[2] != "open" && words[2] != "closed") throw std::invalid_argument("cover open|closed");
    d.scsi.set_cover(words[2] == "open");
    return "ok\n";
  }
  if (verb == "fail" || verb == "hang") {
    need(words, 4);
    const auto kind = parse_call_kind(words[1]);
    if (!kind) throw std::invalid_argument("unknown call kind '" + words[1] + "'");
    // Handle 0 stands for "any" in the stored fault. The handle is not looked up, so a fault can
    // be set for a device that is yet to be added.
    const std::int32_t handle = words[2] == "any" ? 0 : handle_word(words[2]);
    const std::uint32_t k = number(words[3]);
    if (k == 0) throw std::invalid_argument("calls count from 1");
    const std::uint32_t times = words.size() > 4 ? number(words[4]) : 1;
    if (times == 0) throw std::invalid_argument("times must be at least 1");
    // K counts from 1, but the fault stores how many calls come before it: K = 3 is kept as 2. The
    // zero check above also keeps this subtraction from wrapping.
    call_faults_.push_back({*kind, handle, k - 1, times, verb == "hang"});
    return "ok\n";
  }
  if (verb == "expire") {
    Device& d = device_at(1);
    // Raised before the notify, under the mutex, so that a woken call finds the new count.
    ++d.expiries;
    changed_cv_.notify_all();
    return "ok\n";
  }
  if (verb == "info") {
    Device& d = device_at(1);
    need(words, 3);
    InfoOverride forced;
    forced.status = number(words[2]);
    // "-" skips the address so that later words can still be given: "info 3 0 - 2 40" forces
    // status 0 twice with a count1 of 40 and leaves the address unset.
    if (words.size() > 3 && words[3] != "-") forced.address = number(words[3]);
    if (words.size() > 5) forced.count1 = number(words[5]);
    d.forced_info = forced;
    d.forced_info_times = words.size() > 4 ? number(words[4]) : 1;
    // TIMES of 0 withdraws the override instead of forcing it, including one set earlier.
    if (d.forced_info_times == 0) d.forced_info.reset();
    return "ok\n";
  }
  if (verb == "sense") {
    Device& d = device_at(1);
    need(words, 5);
    SenseFault fault;
    const std::string& op = words[2];
    // rfind from position 0 tests for a prefix. "read.0x80" becomes READ(10) with data type 0x80,
    // a bare "0x12" sets the opcode alone, and "any" leaves both at their defaults.
    if (op.rfind("read.", 0) == 0 || op.rfind("send.", 0) == 0) {
      fault.opcode = op[0] == 'r' ? opcode::kRead10 : opcode::kSend10;
      fault.data_type = static_cast<int>(number(op.substr(5), 0xFF));
    } else if (op != "any") {
      fault.opcode = static_cast<int>(number(op, 0xFF));
    }
    fault.sense.key = static_cast<std::uint8_t>(number(words[3], 0x0F));
    fault.sense.asc_ascq = static_cast<std::uint16_t>(number(words[4], 0xFFFF));
    if (words.size() > 5) fault.sense.information = static_cast<std::uint8_t>(number(words[5], 0xFF));
    if (words.size() > 6) fault.times = number(words[6]);
    if (fault.times == 0) throw std::invalid_argument("times must be at least 1");
    d.scsi.add_sense_fault(fault);
    return "ok\n";
  }
  if (verb == "clear-faults") {
    call_faults_.clear();
    for (auto& [handle, d] : devices_) {
      d->forced_info.reset();
      d->scsi.clear_faults();
      d->hold_opcode.reset();
      d->hold_type.reset();
      // Dropping the hold does not wake a command already waiting on it; the raised count and the
      // notify after the loop are there for that.
      ++d->lets_go;
    }
    changed_cv_.notify_all();
    return "ok\n";
  }
  if (verb == "state") return state_of(device_at(1));
  if (verb == "wait-blocked") {
    Device& d = device_at(1);
    need(words, 3);
    // The wait frees the mutex while it sleeps, without which no call could get in to become
    // blocked. The condition is tested first, so a call that is already blocked answers at once.
    const bool blocked = changed_cv_.wait_for(lock, std::chrono::milliseconds(number(words[2])),
                                              [&] { return d.blocked_calls > 0; });
    if (!blocked) throw std::invalid_argument("no call is blocked on device " + words[1]);
    return "ok\n";
  }
  if (verb == "hung-calls") {
    Device& d = device_at(1);
    need(words, 3);
    // find, unlike operator[], adds no entry for a process that never hung here; its answer is 0.
    const auto counted = d.hung_calls_of.find(number(words[2]));
    return std::to_string(counted == d.hung_calls_of.end() ? 0 : counted->second) + "\n";
  }
  if (verb == "hold") {
    Device& d = device_at(1);
    need(words, 3);
    d.hold_opcode = static_cast<std::uint8_t>(number(words[2], 0xFF));
    // Clears the type of an earlier hold, which would otherwise narrow this one when no TYPE is
    // given.
    d.hold_type.reset();
    if (words.size() > 3) d.hold_type = static_cast<std::uint8_t>(number(words[3], 0xFF));
    return "ok\n";
  }
  if (verb == "wait-held") {
    Device& d = device_at(1);
    need(words, 3);
    // Meant to follow "hold": once this answers ok, the command has stopped before running and the
    // test can act until "let-go".
    const bool held = changed_cv_.wait_for(lock, std::chrono::milliseconds(number(words[2])), [&] { return d.holding; });
    if (!held) throw std::invalid_argument("no command is held on device " + words[1]);
    return "ok\n";
  }
  if (verb == "let-go") {
    Device& d = device_at(1);
    // A hold set while a command is held waits for the next command of its
    // opcode; without a held command, let-go drops the hold.
    if (d.holding) {
      d.holding = false;
    } else {
      d.hold_opcode.reset();
      d.hold_type.reset();
    }
    ++d.lets_go;
    changed_cv_.notify_all();
    return "ok\n";
  }
  // Reached when a verb has a row in the command table but no branch above.
  throw std::invalid_argument("unknown command '" + verb + "'");
}

}  // namespace emulator
