// The button application's page cycle against the hardware interface.
#include "tools/button_app/button_app.h"
#include "tools/button_app/unit_serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "buttonhw/module/hardware_interface.h"
#include "hal/buttons/button_events.h"
#include "platform/com/class_registry.h"
#include "platform/com/component_categories.h"
#include "platform/com/task_memory.h"
#include "platform/registry/registry_types.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"
#include "client/next_sheet_grant.h"
#include "client/object_trouble.h"
#include "client/page_claims.h"
#include "client/page_encoder.h"
#include "client/adapter_scan.h"
#include "client/png_page.h"
#include "client/side_claim.h"
#include "client/side_memory.h"
#include "tools/main_job/output_folder.h"

namespace buttonapp {

namespace {

using platform::HRESULT;

// A page side's name as the batch numbers it.
bool IsSideName(std::string_view name) {
  int number = 0;
  char side[8] = {};
  int end = 0;
  const std::string text(name);
  if (std::sscanf(text.c_str(), "page-%d-%5[a-z].png%n", &number, side, &end) != 2) return false;
  const std::string_view which = side;
  return static_cast<std::size_t>(end) == text.size() && (which == "front" || which == "back");
}

using Say = std::function<void(const std::string&)>;

// What killed batches left in `folder` (their claims) goes, and `say` (may
// be empty) is told which pages they were.
void RemoveDeadClaims(const mainjob::PageFolder& folder, const Say& say) {
  const std::string removed = mainjob::RemovedClaimsNote("page-%03d-%s.png", folder.RemoveDeadClaims(IsSideName));
  if (!removed.empty() && say) say(folder.path().string() + ": " + removed);
}

// Makes `folder` if need be and opens it; nullptr with *problem saying why
// pages cannot be written there. What killed batches left there goes.
std::shared_ptr<const mainjob::PageFolder> OpenOutputFolder(const std::filesystem::path& folder, std::string* problem,
                                                            const Say& say) {
  std::shared_ptr<const mainjob::PageFolder> opened = mainjob::PageFolder::Open(folder, true, problem);
  if (opened) RemoveDeadClaims(*opened, say);
  return opened;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// What a status of the hardware interface means to a user, after its number.
std::string Status(std::uint32_t status) {
  const char* meaning = nullptr;
  switch (status) {
    case JLHARDWARE_STATUS_ADF_EMPTY: meaning = "the feeder is empty"; break;
    case JLHARDWARE_STATUS_LAMPWARMUP: meaning = "the scanner's lamp is warming up"; break;
    case JLHARDWARE_STATUS_PAPERJAM:
      meaning = "paper jam: open the scanner's cover, take the sheet out and close the cover again";
      break;
    case JLHARDWARE_STATUS_LIDOPEN: meaning = "the feeder cover is open"; break;
    case JLHARDWARE_STATUS_NOTFOUND:
      meaning = "the scanner cannot be reached: its HAL service ended, or the scanner was unplugged or does not answer";
      break;
    case JLHARDWARE_STATUS_HWBROKEN: meaning = "the scanner reports a hardware failure"; break;
    case JLHARDWARE_STATUS_DRIVERBUSY: meaning = "the scanner is busy with another program"; break;
    default: break;
  }
  return meaning == nullptr ? Hex(status) : Hex(status) + " (" + meaning + ")";
}

// The exit code a failing status of the hardware interface ends a batch
// with, as the front end ends on the same cause.
int CodeOf(std::uint32_t status) {
  switch (status) {
    case JLHARDWARE_STATUS_ADF_EMPTY: return mainjob::kExitEmptyFeeder;
    case JLHARDWARE_STATUS_PAPERJAM: return mainjob::kExitJam;
    case JLHARDWARE_STATUS_NOTFOUND: return mainjob::kExitGone;
    default: return mainjob::kExitFailure;
  }
}

// Set by an installation of the package about to replace or remove what
// runs the scanner.
constexpr const char* kStopRequestEvent = "Global\\MSIStopRequest";

class Batch {
 public:
  Batch(const Options& options, const std::function<void(const std::string&)>& progress)
      : options_(options),
        progress_(progress),
        run_progress_(options.run ? options.run : std::make_shared<mainjob::RunProgress>()) {}

  Run Go() {
    // Before the scanner is touched: no sheet is fed for a folder that
    // cannot take its pages.
    std::string problem;
    const auto said = [this](const std::string& line) { Say(line); };
    folder_ = options_.folder ? options_.folder : OpenOutputFolder(options_.output_dir, &problem, said);
    if (!folder_) {
      Fail(mainjob::kExitFailure, problem);
      return std::move(run_);
    }
    if (!Find()) return std::move(run_);
    Scan();
    SayWhereTheSidesAre();
    return std::move(run_);
  }

  // The friendly names of every installed unit, attached or not, as the
  // modules of the category list them, or nullopt with the reason in
  // *error. No unit is asked whether it is installed first: the model's
  // own unit may be unplugged while a further one is there.
  std::optional<std::vector<std::string>> UnitNames(std::string* error) {
    const std::vector<platform::CLSID> classes =
        platform::EnumClassesOfCategory(CATID_JL4HardwareModules, platform::kKeyWow64_32Key);
    if (classes.empty()) {
      *error = "no hardware module is registered";
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (const platform::CLSID& clsid : classes) {
      platform::ComPtr<IHardwareInterface> scanner;
      if (platform::create_instance(clsid, platform::CLSCTX_INPROC_SERVER, scanner) != platform::S_OK) continue;
      _JLSTATUS status = JLHARDWARE_STATUS_OK;
      _JLSCANINFO info{};
      scanner->ScanCommand(JLSCAN_PUT_LIST_IN_FRIENDLY_NAME, &info, &status);
      platform::BSTR name = nullptr;
      const HRESULT hr = scanner->get_FriendlyName(&name);
      const platform::Bstr owned = platform::Bstr::attach(name);
      const std::optional<std::string> text = owned.to_utf8();
      if (hr != platform::S_OK || !text) continue;
      for (std::size_t begin = 0; begin <= text->size();) {
        const std::size_t end = std::min(text->find(':', begin), text->size());
        std::string unit = text->substr(begin, end - begin);
        if (!unit.empty() && std::find(names.begin(), names.end(), unit) == names.end()) {
          names.push_back(std::move(unit));
        }
        begin = end + 1;
      }
    }
    if (names.empty()) {
      *error = "no scanner is installed";
      return std::nullopt;
    }
    return names;
  }

 private:
  void Scan() {
    // An installation of the package asks what runs the scanner to finish
    // through this event: held while the batch runs, let go once it is over.
    // A batch that could not hear it feeds no sheet.
    platform::Created<platform::Event> event =
        platform::Event::create(platform::EventReset::kManual, false, kStopRequestEvent);
    if (!event.ok()) {
      const std::optional<std::string> cause = mainjob::ObjectTrouble(event.error, platform::MachineRoot::current());
      Fail(mainjob::kExitMachine, "the event an installation asks a batch to finish through cannot be made: " +
           (cause ? *cause : platform::describe_win32_error(event.error)));
      return;
    }
    stop_request_ = std::move(event.object);
    if (Prepare()) {
      MakeGrant();
      Pages();
    }
    if (initialized_) {
      _JLSTATUS status = JLHARDWARE_STATUS_OK;
      scanner_->ScanCommand(JLSCAN_UNINITIALIZE, &info_, &status);
      Step("UNINITIALIZE", status);
    }
    // A sheet claimed ahead that never came gives its files back.
    ahead_ = {};
    FinishSides();
    run_.lost_pages = run_progress_->LostPages();
  }

  // The sides are in the folder opened for them, whatever its path names
  // now: when that path no longer leads there, the run says where they are.
  void SayWhereTheSidesAre() {
    if (run_.sides.empty()) return;
    bool elsewhere = false;
    const std::string where = mainjob::WhereWritten(*folder_, "in", &elsewhere);
    if (elsewhere) {
      run_.moved = std::to_string(run_.sides.size()) + " page side" + (run_.sides.size() == 1 ? "" : "s") + where;
    }
  }

  // Every side handed to the encoders written or refused; a side that could
  // not be written is the batch's first cause.
  void FinishSides() {
    if (!encoder_) return;
    encoder_->Finish();
    if (const std::string problem = encoder_->Problem(); !problem.empty()) {
      run_.error = run_.error.empty() || run_.error == problem ? problem : problem + "; " + run_.error;
      if (run_.code == 0 || run_.code == mainjob::kExitInterrupted) run_.code = mainjob::kExitFailure;
    }
    std::lock_guard lock(said_);
    std::sort(written_.begin(), written_.end(), [](const SideFile& a, const SideFile& b) {
      return a.page != b.page ? a.page < b.page : a.side < b.side;
    });
    run_.sides = std::move(written_);
  }

  // Lines come from the batch's thread and the encoders': one at a time.
  void Say(const std::string& line) {
    std::lock_guard lock(said_);
    if (progress_) progress_(line);
  }
  void Step(const std::string& what, std::uint32_t answer) {
    run_.steps.push_back(what + " " + Hex(answer));
    Say(run_.steps.back());
  }
  bool Fail(int code, const std::string& error) {
    run_.code = code;
    run_.error = error;
    return false;
  }
  // The data source failed before a sheet was fed. With /dev/shm full that
  // is why (the objects a scan passes through cannot be made), whatever
  // status the failure came back as: neither the scanner nor another
  // program stands in the way.
  bool SourceFail(const std::string& what, std::uint32_t status) {
    if (const std::optional<std::string> cause = mainjob::SharedMemoryTrouble()) {
      return Fail(mainjob::kExitMachine, what + ": " + *cause);
    }
    return Fail(CodeOf(status), what + ": " + Status(status));
  }

  // The first module of the category whose scanner is installed.
  bool Find() {
    const std::vector<platform::CLSID> classes =
        platform::EnumClassesOfCategory(CATID_JL4HardwareModules, platform::kKeyWow64_32Key);
    if (classes.empty()) return Fail(mainjob::kExitFailure, "no hardware module is registered");
    for (const platform::CLSID& clsid : classes) {
      platform::ComPtr<IHardwareInterface> scanner;
      const HRESULT hr = platform::create_instance(clsid, platform::CLSCTX_INPROC_SERVER, scanner);
      Step("CREATE " + platform::to_string(clsid), static_cast<std::uint32_t>(hr));
      if (hr != platform::S_OK) continue;
      if (options_.unit != 0) {
        // The module serves the model's own unit unless told the number.
        _JLSCANINFO unit{};
        unit.Value = options_.unit;
        _JLSTATUS status = JLHARDWARE_STATUS_OK;
        scanner->ScanCommand(JLSCAN_SET_FRIENDLY_NUMBER, &unit, &status);
        Step("SET_FRIENDLY_NUMBER " + std::to_string(options_.unit), status);
      }
      std::int32_t installed = 0;
      const HRESULT found = scanner->IsInstalled(&installed);
      Step("ISINSTALLED " + std::to_string(installed), static_cast<std::uint32_t>(found));
      if (found == platform::S_OK && installed == 1) {
        scanner_ = std::move(scanner);
        TellScannerFound();
        return true;
      }
    }
    return Fail(mainjob::kExitGone, "no installed scanner answers");
  }

  // The unit's name picked the scanner; its serial names the feed stop.
  void TellScannerFound() {
    if (!options_.scanner_found) return;
    platform::BSTR name = nullptr;
    const HRESULT hr = scanner_->get_FriendlyName(&name);
    const platform::Bstr owned = platform::Bstr::attach(name);
    const std::optional<std::string> text = owned.to_utf8();
    if (hr != platform::S_OK || !text) return;
    if (const std::optional<std::string> serial = SerialOfUnit(*text)) options_.scanner_found(*serial);
  }

  bool Prepare() {
    _JLSCANINFO* defaults = nullptr;
    if (scanner_->GetDefaults(&defaults) != platform::S_OK) {
      return Fail(mainjob::kExitFailure, "the module gives no default description");
    }
    info_ = *defaults;
    platform::CoTaskMemFree(defaults);
    info_.DataType = options_.data_type;
    info_.Duplex = options_.duplex ? 1 : 0;
    info_.Xresolution = options_.resolution;
    info_.Yresolution = options_.resolution;
    info_.Window = {0, 0, options_.resolution * 17 / 2, options_.resolution * 11};  // letter
    _JLSTATUS status = JLHARDWARE_STATUS_OK;
    scanner_->ScanCommand(JLSCAN_INITIALIZE, &info_, &status);
    Step("INITIALIZE", status);
    if (jl_status_is_error(status)) return SourceFail("the scanner's data source does not open", status);
    initialized_ = true;
    std::int32_t written = 0;
    const HRESULT hr = scanner_->Scan(JLSCAN_CONFIG, &info_, 0, nullptr, &written);
    Step("CONFIG " + Hex(static_cast<std::uint32_t>(written)), static_cast<std::uint32_t>(hr));
    if (hr != platform::S_OK) {
      return SourceFail("the scan description is refused", static_cast<std::uint32_t>(written));
    }
    buffer_.resize(info_.MaxBufferSize > 0 ? static_cast<std::size_t>(info_.MaxBufferSize) : 64000);
    // Made once a batch: the next page is read while the sides before it
    // are encoded, and their memory serves the sheets after.
    encoder_.emplace([this](const std::string& line) { Say(line); }, nullptr);
    encoder_->ReportTo(run_progress_.get());
    memory_ = std::make_shared<mainjob::SideMemory>(encoder_->Bound() + 1);
    // The first sheet's sides' room, its pages in, made while that sheet is
    // picked, not by its first reads.
    try {
      prepared_ = std::async(std::launch::async, [memory = memory_, sides = options_.duplex ? 2u : 1u,
                                                  bytes = SideRoom()] { memory->Prepare(sides, bytes); });
    } catch (const std::system_error&) {
      // No thread to spare: the first sides fault their memory in themselves.
    }
    return true;
  }

  // A side's bytes as the description gives them.
  std::size_t SideRoom() const {
    return static_cast<std::size_t>(std::max(info_.Lines, 0)) * static_cast<std::size_t>(std::max(info_.WidthBytes, 0));
  }

  // Made before the first START, whose enable the data source looks for it
  // at. Without it every sheet is fed only at its START.
  void MakeGrant() {
    platform::Created<platform::Event> made =
        platform::Event::create(platform::EventReset::kAuto, false, mainjob::NextSheetGrantName(::getpid()));
    // One the data source still holds from an earlier batch of this process
    // serves again, a grant left set there gone.
    if (made.ok()) grant_ = std::move(made.object);
    if (grant_.valid()) grant_.reset();
  }

  // Before the START that feeds the next sheet: its sides' files made new
  // and their room held, or the batch ends with the sheet in the tray.
  bool ClaimSheet() {
    claimed_ = {};
    const std::string refused = ClaimPage(next_page_, claimed_);
    if (refused.empty()) return true;
    claimed_ = {};
    return Fail(mainjob::kExitFailure, refused);
  }

  // As soon as a sheet is in hand, the next one's sides are claimed and the
  // data source told it may pick that sheet while this one is handed over.
  // Nothing is granted once the batch is to end, and a claim that fails
  // grants nothing: it is made again, and its failure said, where the
  // next sheet would be fed.
  void ClaimAhead() {
    ahead_ = {};
    if (!grant_.valid() || StopAsked() || Asked(options_.finish)) return;
    if (!ClaimPage(next_page_, ahead_).empty() || StopAsked() || Asked(options_.finish)) {
      ahead_ = {};
      return;
    }
    granted_ = grant_.set();
    if (!granted_) ahead_ = {};
  }

  // Before the START of a sheet claimed ahead, the one after it is claimed
  // and granted too (a source that numbers sheets tells its number): the
  // data source picks it as soon as that START has handed it the sheet
  // before, so the scanner waits for no hand-over.
  void GrantAfterNext() {
    ahead_ = {};
    if (counts_sheets_ != true || !grant_.valid() || StopAsked() || Asked(options_.finish)) return;
    if (!ClaimPage(next_page_ + 1, ahead_).empty() || StopAsked() || Asked(options_.finish)) {
      ahead_ = {};
      return;
    }
    granted_ = grant_.set();
    if (!granted_) ahead_ = {};
  }

  // The grant given for the next sheet taken back if the data source did
  // not take it (it then feeds that sheet at its START, if at all); false
  // when it took it: the sheet may have left the tray and is read whole.
  // Called once the sheet before has been handed over, when the source no
  // longer waits for it.
  bool TakeBackGrant() { return grant_.wait(0) == platform::kWaitObject0; }

  // Page `number`'s sides claimed into `page`; empty, or why not.
  std::string ClaimPage(std::int32_t number, mainjob::ClaimedPage& page) {
    const std::int32_t dpi = options_.resolution;
    const std::uint32_t bits =
        options_.data_type == JLSCANMODE_COLOR ? 24 : options_.data_type == JLSCANMODE_GREY ? 8 : 1;
    const std::uint64_t room = mainjob::PngRoom({static_cast<std::uint32_t>(dpi * 17 / 2 + 1),
                                                 static_cast<std::uint32_t>(dpi * 11 + 1), bits,
                                                 static_cast<std::uint32_t>(dpi), {}});
    page = mainjob::ClaimedPage{static_cast<std::uint32_t>(number), {}, {}};
    std::string refused =
        mainjob::ClaimedSide::Claim(folder_, SideName(number, 0), room, mainjob::Existing::kKeep, page.front);
    if (refused.empty() && options_.duplex) {
      refused = mainjob::ClaimedSide::Claim(folder_, SideName(number, 1), room, mainjob::Existing::kKeep, page.back);
    }
    return refused;
  }

  // An installation or a signal asked the batch to finish: no further sheet
  // is fed. A signal is looked at here before the batch's first sheet only:
  // after it the START answers it, the pick it would make held back by the
  // machine's feed stop, while a sheet the HAL picked ahead is still read.
  bool Stopping(bool before_first) {
    if (before_first && Asked(options_.finish)) {
      run_.stopped = true;
      Fail(mainjob::kExitInterrupted, "stopped before the next sheet was fed");
      return true;
    }
    if (!StopAsked()) return false;
    run_.stopped = true;
    run_.installation = true;
    Fail(mainjob::kExitInterrupted, "stopped before the next sheet was fed");
    return true;
  }
  bool StopAsked() const { return stop_request_.valid() && stop_request_.is_signalled(); }
  static bool Asked(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }
  // Stopped at once while a sheet was read: it is lost (the batch's pages
  // in the path say which).
  bool Aborted() {
    if (!Asked(options_.abort)) return false;
    run_.stopped = true;
    Fail(mainjob::kExitInterrupted, "stopped at once");
    return true;
  }

  // The batch's page of the data source's page `page`: numbered on from the
  // batch's first.
  std::uint32_t PageNumber(std::int32_t page) const {
    return static_cast<std::uint32_t>(page) + options_.first_page - 1;
  }
  std::string SideName(std::int32_t page, std::int32_t active) const {
    char name[48];
    std::snprintf(name, sizeof name, "page-%03u-%s.png", PageNumber(page), active == 1 ? "back" : "front");
    return name;
  }
  std::filesystem::path SidePath(std::int32_t page, std::int32_t active) const {
    return options_.output_dir / SideName(page, active);
  }

  void Pages() {
    bool sheet_next = true;  // the next START feeds a sheet
    bool started = false;    // a page of this batch has started
    for (int guard = 0; guard < 10000; ++guard) {
      std::int32_t written = 0;
      const bool granted = sheet_next && granted_;
      // The data source took the grant: it went on to pick the sheet.
      bool picked_ahead = false;
      if (granted) {
        // Claimed ahead, and the data source may have picked it already.
        granted_ = false;
        claimed_ = std::move(ahead_);
        ahead_ = {};
        const bool left = TakeBackGrant();
        picked_ahead = !left;
        if (left && (StopAsked() || encoder_->Failed())) {
          claimed_ = {};
          Stopping(false);
          return;
        }
        if (!encoder_->Failed()) GrantAfterNext();
      }
      if (sheet_next && !granted && Stopping(!started)) return;
      // A side that could not be written: no further sheet is fed for it.
      if (sheet_next && !granted && encoder_->Failed()) return;
      if (sheet_next && !granted && !ClaimSheet()) return;
      // Once more after the claim, which takes a while (the sides' room):
      // the START that follows feeds the sheet.
      if (sheet_next && !granted && Stopping(!started)) {
        claimed_ = {};
        return;
      }
      // The START of a new sheet picks it (the data source may have picked
      // it ahead already): a stop asked before keeps the pick from going out.
      const bool before_stop = !Asked(options_.finish) && !StopAsked();
      if (sheet_next) run_progress_->ReadBegun(PageNumber(next_page_), before_stop);
      HRESULT hr = scanner_->Scan(JLSCAN_START, &info_, static_cast<std::int32_t>(buffer_.size()), buffer_.data(),
                                  &written);
      run_progress_->ReadEnded();
      Step("START", static_cast<std::uint32_t>(hr));
      // A START that failed with its sheet in the path: a jam, one the data
      // source picked ahead, or one only a sheet in the path explains.
      const auto started_as = static_cast<std::uint32_t>(hr);
      if (sheet_next && hr != platform::S_OK && started_as != JLHARDWARE_STATUS_ADF_EMPTY &&
          started_as != JLHARDWARE_STATUS_USERCANCEL &&
          (started_as == JLHARDWARE_STATUS_PAPERJAM || picked_ahead ||
           mainjob::SheetLeftTheTray(std::nullopt, before_stop, Asked(options_.finish) || StopAsked()))) {
        run_progress_->Picked(PageNumber(next_page_));
      }
      if (hr == static_cast<HRESULT>(JLHARDWARE_STATUS_ADF_EMPTY) && started) {
        // The source feeds a sheet when its page starts: an empty feeder
        // then is the batch's end, and the page claimed for it goes.
        claimed_ = {};
        return;
      }
      if (hr != platform::S_OK && sheet_next && Asked(options_.finish) && CodeOf(started_as) == mainjob::kExitFailure) {
        // The stop reached the pick before it went: the sheet is in the tray
        // (a scanner gone or jammed meanwhile is said as such).
        run_.stopped = true;
        Fail(mainjob::kExitInterrupted, "stopped before the next sheet was fed");
        return;
      }
      if (hr != platform::S_OK) {
        if (started) {
          Fail(CodeOf(started_as), "the page does not start: " + Status(started_as));
        } else {
          SourceFail("the page does not start", started_as);
        }
        return;
      }
      started = true;
      const std::int32_t page = info_.PagesScanned;
      const std::int32_t active = info_.ActiveSide;
      const bool new_sheet = sheet_next;
      sheet_next = active == 1 || !options_.duplex;
      if (new_sheet) {
        sheet_page_ = page;
        // Its sheet left the tray: it is in the path until its sides are handed over.
        run_progress_->Picked(PageNumber(page));
      }
      if (!new_sheet && !counts_sheets_) counts_sheets_ = page == sheet_page_;
      // Sources count sheets or sides: the next sheet's number follows this one.
      next_page_ = page + 1;
      // The next sheet is claimed ahead as soon as its number is known: at
      // the sheet's first side once the source is seen to count sheets,
      // else at its last.
      if (!granted_ && (sheet_next || (new_sheet && counts_sheets_ == true))) ClaimAhead();
      // A buffer of an earlier side, its room made for this one at once.
      mainjob::SideBytes side = memory_->Take(SideRoom());
      while (written > 0) {
        if (Aborted()) return;
        side.append(buffer_.data(), static_cast<std::size_t>(written));
        hr = scanner_->Scan(JLSCAN_SCAN, &info_, static_cast<std::int32_t>(buffer_.size()), buffer_.data(), &written);
        if (hr != platform::S_OK) {
          Step("SCAN", static_cast<std::uint32_t>(hr));
          const auto status = static_cast<std::uint32_t>(hr);
          Fail(CodeOf(status), "the page breaks off: " + Status(status));
          return;
        }
      }
      Step("SCAN " + std::to_string(side.size()) + " bytes", 0);
      hr = scanner_->Scan(JLSCAN_FINISH, &info_, 0, nullptr, &written);
      Step("FINISH", static_cast<std::uint32_t>(hr));
      if (!Save(std::move(side), page, active)) return;
      if (sheet_next) run_progress_->HandedOver(PageNumber(sheet_page_));
      if (hr != platform::S_OK) {
        Fail(CodeOf(static_cast<std::uint32_t>(hr)),
             "the page ends with a failure: " + Status(static_cast<std::uint32_t>(hr)));
        return;
      }
      _JLSTATUS status = JLHARDWARE_STATUS_OK;
      scanner_->ScanCommand(JLSCAN_GETADFSTATUS, &info_, &status);
      Step("GETADFSTATUS", status);
      if (status != JLHARDWARE_STATUS_ADF_PAGE) return;
    }
  }

  // Rows arrive in B,G,R order, padded to the description's row length;
  // the file wants R,G,B rows of the pixels alone.
  // Handed to the encoders, which write it while the next page is read.
  bool Save(mainjob::SideBytes bytes, std::int32_t page, std::int32_t active) {
    mainjob::PageImage image;
    image.width = static_cast<std::uint32_t>(info_.WidthPixels);
    image.bits_per_pixel = static_cast<std::uint32_t>(info_.PixelBits);
    image.resolution = static_cast<std::uint32_t>(info_.Xresolution);
    const std::size_t row = static_cast<std::size_t>(info_.WidthBytes);
    const std::size_t pixels = image.BytesPerLine();
    if (row == 0 || pixels == 0 || pixels > row || bytes.size() % row != 0) {
      return Fail(mainjob::kExitFailure, "the page is not whole rows of its description");
    }
    // 1-bit lines come padded to whole bytes beyond the sheet: the page is
    // the frame's width.
    const std::int64_t frame = std::int64_t{info_.Window.xExtent} - info_.Window.xPos;
    if (frame > 0 && frame < image.width && (frame * image.bits_per_pixel + 7) / 8 == std::int64_t(pixels)) {
      image.width = static_cast<std::uint32_t>(frame);
    }
    image.height = static_cast<std::uint32_t>(bytes.size() / row);
    const std::filesystem::path path = SidePath(page, active);
    // Never over a file there: the claim made new, else made new now.
    std::optional<mainjob::ClaimedSide> claim;
    if (page > 0 && claimed_.number == static_cast<std::uint32_t>(page)) claim = claimed_.Take(active == 1 ? "back" : "front");
    std::string error;
    if (!claim) {
      error = mainjob::ClaimedSide::Claim(folder_, SideName(page, active), mainjob::PngRoom(image),
                                          mainjob::Existing::kKeep, claim);
    }
    if (!error.empty()) return Fail(mainjob::kExitFailure, error);
    // Shared: the encoder's work is copyable; the side and its claim go with it.
    const std::size_t size = bytes.size();
    auto held = std::make_shared<mainjob::SideBytes>(std::move(bytes));
    auto claimed = std::make_shared<mainjob::ClaimedSide>(std::move(*claim));
    encoder_->Submit(size, [this, held, claimed, image, row, path, page, active] {
      // Encoded where the rows lie, not from a copy of the side.
      const auto line = [bytes = held->data(), row](std::uint32_t y) { return bytes + std::size_t{y} * row; };
      const mainjob::PageLines lines{image, image.bits_per_pixel == 24, true, line};
      const std::string refused = claimed->Write(lines);
      memory_->Give(std::move(*held));
      if (!refused.empty()) return mainjob::EncodedSide{false, refused};
      std::lock_guard lock(said_);
      written_.push_back({path, page, active, image.width, image.height});
      return mainjob::EncodedSide{true, "wrote " + path.string()};
    });
    return true;
  }

  const Options& options_;
  const std::function<void(const std::string&)>& progress_;
  // The sheets in the path and the sides written, for the batch's end.
  const std::shared_ptr<mainjob::RunProgress> run_progress_;
  Run run_;
  platform::ComPtr<IHardwareInterface> scanner_;
  _JLSCANINFO info_{};
  std::vector<std::uint8_t> buffer_;
  bool initialized_ = false;
  std::shared_ptr<const mainjob::PageFolder> folder_;
  mainjob::ClaimedPage claimed_;
  mainjob::ClaimedPage ahead_;  // the next sheet's, claimed while this one is read
  platform::Event grant_;       // the data source's word to pick the next sheet (may be invalid)
  bool granted_ = false;        // given for ahead_'s sheet
  std::int32_t sheet_page_ = 0;  // the number of the sheet in hand's first side
  std::optional<bool> counts_sheets_;  // the source numbers sheets, not sides (seen at the first back)
  platform::Event stop_request_;  // invalid where it can't be had
  std::int32_t next_page_ = 1;
  std::mutex said_;                 // the progress lines and written_
  std::vector<SideFile> written_;   // sides in place, in the order written
  std::shared_ptr<mainjob::SideMemory> memory_;
  std::future<void> prepared_;  // the first sides' room being made
  // Last: its workers end before what their work uses goes.
  std::optional<mainjob::PageEncoder> encoder_;
};

}  // namespace

Run ScanBatch(const Options& options, const std::function<void(const std::string&)>& progress) {
  return Batch(options, progress).Go();
}

mainjob::RunEnding EndingOf(const Options& options, const Run& run) {
  mainjob::RunEnding ending;
  ending.program = "dune9x-button-app";
  ending.what = "batch";
  ending.code = run.code;
  ending.reason = run.error;
  ending.installation = run.installation;
  ending.lost_pages = run.lost_pages;
  ending.sides = static_cast<int>(run.sides.size());
  ending.folder = options.output_dir;
  ending.opened = options.folder;
  if (options.stop_state) options.stop_state(ending);
  return ending;
}

std::int32_t UnitNumber(const std::string& name) {
  const std::size_t mark = name.rfind(" #");
  if (mark == std::string::npos || mark + 2 == name.size() || name.size() - mark > 8) return 0;
  std::int32_t number = 0;
  for (std::size_t i = mark + 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

namespace {

// One scanner the application waits on: its events, folder and presses.
struct Waited {
  std::string name;
  std::int32_t unit = 0;
  std::string below;  // its folder inside the output folder; empty: the output folder itself
  std::string said;   // what its batch lines begin with
  platform::Event paper_in;
  platform::Event configure;
};

// The highest number a press folder's name carries ("press-999999").
constexpr int kLastPress = 999999;

// The number of a press folder's name ("press-007"), else 0.
int PressNumber(const std::string& name) {
  if (name.size() < 9 || name.size() > 12 || name.rfind("press-", 0) != 0) return 0;
  int number = 0;
  for (std::size_t i = 6; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

// The next press's folder, made new in `folder`, numbered on after the
// presses this user's folders hold there (an earlier run's, another
// instance's): its number, or 0 with *error saying why none can be made. A
// name anything else holds (another user's folder, a file, a link) is
// passed over, and after the last number the numbering goes round to the
// first free one. What killed batches left in the earlier presses' folders
// goes.
int MakePressFolder(const mainjob::PageFolder& folder, Options& batch, std::string* error, const Say& say) {
  int last = 0;
  std::set<int> taken;
  std::vector<std::string> presses;
  const int listed = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    *error = "cannot read the output folder " + folder.path().string() + ": " + std::strerror(errno);
    if (listed >= 0) ::close(listed);
    return 0;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const int number = PressNumber(entry->d_name);
    if (number == 0) continue;
    taken.insert(number);
    struct stat found{};
    if (::fstatat(folder.fd(), entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(found.st_mode) ||
        found.st_uid != ::geteuid()) {
      continue;
    }
    last = std::max(last, number);
    presses.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& press : presses) {
    platform::UniqueFd fd(mainjob::OpenOwnFolderAt(folder.fd(), press.c_str()));
    if (fd.valid()) RemoveDeadClaims(mainjob::PageFolder(folder / press, std::move(fd)), say);
  }
  // A name another program takes meanwhile is passed over too.
  int tries = 0;
  for (int step = 1; step <= kLastPress && tries < 100; ++step) {
    const int press = (last + step - 1) % kLastPress + 1;
    if (taken.count(press) != 0) continue;
    ++tries;
    char name[32];
    std::snprintf(name, sizeof name, "press-%03d", press);
    batch.output_dir = folder / name;
    if (::mkdirat(folder.fd(), name, 0777) == 0) {
      // Opened at once by its handle: what its name holds later is no matter.
      platform::UniqueFd fd(mainjob::OpenOwnFolderAt(folder.fd(), name));
      if (!fd.valid()) {
        *error = "the press folder " + batch.output_dir.string() + " was replaced meanwhile: refused (" +
                 std::strerror(errno) + ")";
        return 0;
      }
      batch.folder = std::make_shared<const mainjob::PageFolder>(batch.output_dir, std::move(fd));
      return press;
    }
    if (errno != EEXIST) {
      *error = "cannot make " + batch.output_dir.string() + ": " + std::strerror(errno);
      return 0;
    }
  }
  *error = "no press folder can be made in " + folder.path().string() + ": every press-NNN name there is taken";
  return 0;
}

}  // namespace

namespace {

// How often the units are listed again while the application waits, so a
// scanner installed meanwhile (plugged in for the first time) is served.
constexpr std::uint32_t kListAgainMs = 2000;

// Begins the wait on the units of `names` not waited on yet.
std::string WaitOnNewUnits(const std::vector<std::string>& names,
                           std::vector<std::unique_ptr<Waited>>& scanners,
                           const std::function<void(const std::string&)>& progress) {
  for (const std::string& name : names) {
    if (std::any_of(scanners.begin(), scanners.end(), [&](const auto& known) { return known->name == name; })) {
      continue;
    }
    if (2 * (scanners.size() + 1) > platform::kMaximumWaitObjects) return "no scanner's button can be waited on";
    auto scanner = std::make_unique<Waited>();
    scanner->name = name;
    scanner->unit = UnitNumber(name);
    if (scanner->unit != 0) {
      scanner->below = "scanner-" + std::to_string(scanner->unit);
      scanner->said = "scanner #" + std::to_string(scanner->unit) + " ";
    }
    platform::Created<platform::Event> paper_in =
        platform::Event::create(platform::EventReset::kAuto, false, hal::PaperInButtonEventName(name));
    platform::Created<platform::Event> configure =
        platform::Event::create(platform::EventReset::kAuto, false, hal::ConfigureButtonEventName(name));
    if (!paper_in.ok() || !configure.ok()) return "the button events of " + name + " cannot be created";
    scanner->paper_in = std::move(paper_in.object);
    scanner->configure = std::move(configure.object);
    scanners.push_back(std::move(scanner));
    progress("waiting for the button of " + name);
  }
  return {};
}

}  // namespace

std::string WaitForPresses(const Options& options, int presses,
                           const std::function<void(const std::string&)>& progress, mainjob::RunEnding* last) {
  std::string error;
  const std::shared_ptr<const mainjob::PageFolder> output = OpenOutputFolder(options.output_dir, &error, progress);
  if (!output) return error;
  const std::function<void(const std::string&)> quiet;
  // Presses that could not be saved, or whose pages are not where their
  // folder's path leads: the last such press's line, and how many.
  std::string unsaved;
  int unsaved_count = 0;
  const std::optional<std::vector<std::string>> names = Batch(options, quiet).UnitNames(&error);
  if (!names) return error;
  std::vector<std::unique_ptr<Waited>> scanners;
  error = WaitOnNewUnits(*names, scanners, progress);
  if (!error.empty()) return error;
  for (int batches = 0; presses == 0 || batches < presses;) {
    if (options.finish != nullptr && options.finish->load()) return {};
    std::vector<const platform::WaitHandle*> events;
    for (const auto& scanner : scanners) {
      events.push_back(&scanner->paper_in);
      events.push_back(&scanner->configure);
    }
    const platform::WaitCode code = platform::wait_for_multiple_objects(events, false, kListAgainMs);
    if (code == platform::kWaitTimedOut) {
      // A unit that cannot be waited on now is tried again at the next look.
      std::string listed;
      const std::optional<std::vector<std::string>> now = Batch(options, quiet).UnitNames(&listed);
      if (now) WaitOnNewUnits(*now, scanners, progress);
      continue;
    }
    if (code - platform::kWaitObject0 >= events.size()) {
      return "the wait for the button failed";
    }
    Waited& scanner = *scanners[(code - platform::kWaitObject0) / 2];
    if ((code - platform::kWaitObject0) % 2 == 1) {
      // The settings dialog of a long press; its PaperIn follows.
      progress(scanner.said + "configure");
      continue;
    }
    Options batch = options;
    batch.unit = scanner.unit;
    std::string problem;
    std::shared_ptr<const mainjob::PageFolder> folder = output;
    if (!scanner.below.empty()) {
      folder = output->OpenBelow(scanner.below, true, &problem);
      if (folder) RemoveDeadClaims(*folder, progress);
    }
    const int press = folder ? MakePressFolder(*folder, batch, &problem, progress) : 0;
    if (press == 0) {
      // No folder, no sheet fed.
      unsaved = scanner.said + "press: " + problem + " (0 page sides kept)";
      ++unsaved_count;
      progress(unsaved);
      Run refused;
      refused.code = mainjob::kExitFailure;
      refused.error = problem;
      *last = EndingOf(options, refused);
      last->folder.clear();
      ++batches;
      continue;
    }
    if (batch.run) batch.run->Begin(batch.output_dir);
    const Run run = ScanBatch(batch, progress);
    *last = EndingOf(batch, run);
    const mainjob::SaidEnding said = mainjob::SayCause(*last);
    const std::string count = std::to_string(run.sides.size()) + " page sides";
    const std::string line = scanner.said + "press " + std::to_string(press) + ": " +
                             (said.line.empty() ? "scanned " + (run.moved.empty() ? count : run.moved)
                                                : said.line + " (" + (run.moved.empty() ? count + " kept" : run.moved) + ")");
    if (!run.moved.empty()) {
      unsaved = line;
      ++unsaved_count;
    }
    progress(line);
    ++batches;
  }
  if (unsaved_count == 0) return {};
  return std::to_string(unsaved_count) + " press" + (unsaved_count == 1 ? "" : "es") +
         " not saved where the output folder says; the last: " + unsaved;
}

}  // namespace buttonapp
