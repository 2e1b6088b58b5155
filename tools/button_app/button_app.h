// The button application's stand-in: finds the hardware interface through
// the category of hardware modules, asks whether the scanner is installed,
// and scans its pages the way the application does, each page side to a
// PNG file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buttonhw/records/jl_scan_codes.h"
#include "client/page_folder.h"
#include "client/run_ending.h"
#include "client/run_progress.h"

namespace buttonapp {

struct Options {
  std::filesystem::path output_dir;
  // output_dir as opened for the batch (a press folder it made); unset: the
  // batch opens output_dir itself.
  std::shared_ptr<const mainjob::PageFolder> folder;
  _JLSCANMODE data_type = JLSCANMODE_COLOR;
  bool duplex = true;
  std::int32_t resolution = 300;
  // The unit scanned: 0 the scanner of the model's own name, N the further
  // unit the device's installation named "<model> #N".
  std::int32_t unit = 0;
  // Set to finish (may be null): no further sheet is fed, the one picked is
  // read and written whole; the wait for presses ends.
  const std::atomic<bool>* finish = nullptr;
  // Set to stop at once (may be null): a sheet being read is lost.
  const std::atomic<bool>* abort = nullptr;
  // Told the serial number of the scanner found, before a sheet is fed
  // (may be empty): its feed stop is the batch's.
  std::function<void(std::string_view serial)> scanner_found;
  // The number of the batch's first page (its pages are numbered on from
  // it); 1 in a folder of its own.
  std::uint32_t first_page = 1;
  // What the batch does, for the program's last line (made by the batch
  // when unset).
  std::shared_ptr<mainjob::RunProgress> run;
  // Fills in how the program was asked to stop (signals), for the lines
  // that say how a batch ended (may be empty).
  std::function<void(mainjob::RunEnding& ending)> stop_state;
};

// One page side as it arrived.
struct SideFile {
  std::filesystem::path path;
  std::int32_t page = 0;  // PagesScanned after START
  std::int32_t side = 0;  // ActiveSide: 1 for the back
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Run {
  std::string error;  // empty on success
  // The batch's end as the table of exit codes has it: 0 done (an empty
  // feeder after pages is done), kExitMachine when the machine could not
  // give the batch its shared objects, kExitInterrupted stopped, ...
  int code = 0;
  bool stopped = false;  // ended by a finish or a stop asked
  bool installation = false;  // an installation asked it to finish
  // The pages whose sheets left the tray and were not written.
  std::vector<std::uint32_t> lost_pages;
  std::vector<SideFile> sides;
  // Set when the output folder's path no longer leads to the folder the
  // sides were written in (moved, swapped for a link, removed): how many
  // and where they are.
  std::string moved;
  // Every command with its answer, for the log: "START S_OK", ...
  std::vector<std::string> steps;
};

// Runs one batch. Progress lines go to `progress` when given, one at a
// time: a side's "wrote" line comes from the encoder that wrote it, while
// the batch reads on. The sides in `sides` are in page order.
Run ScanBatch(const Options& options, const std::function<void(const std::string&)>& progress = {});

// How `run`, a batch of `options`, ended, for the program's lines.
mainjob::RunEnding EndingOf(const Options& options, const Run& run);

// The unit number of a friendly name: N for "<model> #N", else 0.
std::int32_t UnitNumber(const std::string& name);

// The button application's wait: the PaperIn and Configure events of every
// installed scanner (by its friendly name) are created and waited on, as
// each scanner's HAL sets them on a press (a long one sets Configure first)
// or a sheet put in. Each PaperIn scans that scanner's feeder as one batch:
// the scanner of the model's own name into `options.output_dir`/press-NNN,
// a further unit "<model> #N" into `options.output_dir`/scanner-N/press-NNN,
// each scanner counting its own presses; each batch ends with a line saying
// how ("press K: ..." or "scanner #N press K: ..."). *last is set to the
// last batch's ending (its code that of the table, 0 when none ran). A
// unit installed while
// the application waits is waited on from the next look at the units (every
// few seconds). The output folder is opened once, before the wait, and every
// folder below it (scanner-N, press-NNN) is made and opened from that
// handle, never from the path again. Returns after `presses` batches of all
// scanners together (0: never), or with the reason the wait cannot begin; a
// wait ended by its presses in which a press could not be saved, or saved
// its pages where its folder's path no longer leads, returns why.
std::string WaitForPresses(const Options& options, int presses,
                           const std::function<void(const std::string&)>& progress, mainjob::RunEnding* last);

}  // namespace buttonapp
