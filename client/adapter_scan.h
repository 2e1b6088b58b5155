// One scan of the feeder through the scanner's LLD adapter: the scanner
// opened and locked by its device path, the options turned into current
// settings, and pages read chunk by chunk up to their boundaries; every page
// side becomes a PNG file as soon as it is complete.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "client/adapter_binding.h"
#include "client/scan_options.h"
#include "client/layer_times.h"
#include "client/scan_outcome.h"

namespace mainjob {

// Progress goes to `progress`, one line a page side; `cancel` (may be null)
// asks the scan to finish: before the first pick it ends at once, after it
// the scan reads on until the pick of a next sheet answers the stop; `times`
// (may be null) gets the time spent in the adapter and in PNG files; `abort`
// (may be null) stops the scan after the current read, a sheet in the path
// lost.
ScanOutcome RunAdapterScan(const ScanOptions& options, const AdapterBinding& adapter, const std::string& devicePath,
                           std::FILE* progress, const std::atomic<bool>* cancel = nullptr, LayerTimes* times = nullptr,
                           const std::atomic<bool>* abort = nullptr);

// The edits of the scanner's current settings that ask for `options`:
// (element path, replacement element).
std::vector<std::pair<std::string, std::string>> SettingsEdits(const ScanOptions& options);

// The adapter's answer to a read whose pick a stop (the scanner's feed
// stop) kept back, as to any cancelled scan.
inline constexpr int kCancelled = 31;

// The modes the scanner's supported settings offer, in --mode's order.
std::vector<Mode> OfferedModes(std::string_view supported);
// "color, gray and lineart".
std::string ModeList(const std::vector<Mode>& modes);
// The refusal of a mode the supported settings do not offer (a description
// that names no mode refuses none).
std::optional<Failure> RefuseUnofferedMode(Mode mode, std::string_view supported);
// The resolutions the supported settings offer in `mode`, lowest first.
std::vector<std::uint16_t> OfferedResolutions(Mode mode, std::string_view supported);
// "100, 150 and 200".
std::string ResolutionList(const std::vector<std::uint16_t>& resolutions);
// The refusal of the mode or of a resolution the supported settings do not
// offer (a description that names none refuses none).
std::optional<Failure> RefuseUnoffered(const ScanOptions& options, std::string_view supported);

// What an adapter error means to a user.
Failure ClassifyAdapterFailure(const AdapterAnswer& answer);
// Whether the sheet of a read that answered so (nullopt: no answer of the
// scanner's, the call failed) left the tray: an answer with data did; one
// that failed did when the read began before a stop was asked
// (`began_before_stop`) and a stop is asked now (`stop_asked`), for a pick
// answers a stop at once.
bool SheetLeftTheTray(const std::optional<AdapterAnswer>& answer, bool began_before_stop, bool stop_asked);

}  // namespace mainjob
