// The scan loop: window, job, pages side by side, reads in chunks of lines,
// and a clean end of the job on every path.
#include "tools/main_job/scan_session.h"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "tools/main_job/png_page.h"
#include "tools/main_job/scan_window.h"

namespace mainjob {

namespace {

constexpr std::uint32_t kLinesPerRead = 128;

Failure LastFailure(const OemScanBinding& oem) {
  std::uint8_t status = 0;
  std::int32_t code = 0;
  oem.GetScannerStatus(nullptr, nullptr, nullptr, &status);
  oem.GetLastStatusCode(nullptr, &code, nullptr, nullptr);
  return ClassifyFailure(status, code);
}

// Reads one page side up to its end; false with the failure when the
// library reports one before the page is complete.
bool ReadPage(const OemScanBinding& oem, const PageFormat& format, std::vector<std::uint8_t>& page,
              const std::atomic<bool>* cancel, Failure& failure) {
  const std::uint32_t line = format.BytesPerLine();
  const std::uint32_t chunk = line * kLinesPerRead;
  // The page ends where the scanner says; the cap only guards against a
  // scanner that never does.
  const std::size_t limit = std::size_t{line} * format.lines * 2;
  page.clear();
  std::vector<std::uint8_t> buffer(chunk);
  while (page.size() < limit) {
    if (cancel != nullptr && cancel->load()) oem.DoCancel();
    OEM_ReadScanExRequest request{buffer.data(), chunk, 0, 0};
    const int ok = oem.ReadScanEx(&request);
    const std::uint32_t bytes = std::min(request.dwBytes, chunk);
    const bool ended = oem.GetEOPStatus(nullptr, nullptr) != 0;
    // A refused read with the page still whole carries a message (a
    // condition reported with the data), not a failure.
    if (!ok && bytes < chunk && !ended) {
      failure = LastFailure(oem);
      return false;
    }
    page.insert(page.end(), buffer.begin(), buffer.begin() + bytes);
    if (ended || bytes < chunk) break;
  }
  page.resize(std::min(page.size(), limit) / line * line);
  return true;
}

}  // namespace

ScanOutcome RunScan(const ScanOptions& options, const OemScanBinding& oem, std::FILE* progress,
                    const std::atomic<bool>* cancel) {
  ScanOutcome outcome;
  auto fail = [&](const Failure& failure) {
    outcome.exit_code = failure.exit_code;
    outcome.reason = failure.reason;
    return outcome;
  };
  std::error_code error;
  std::filesystem::create_directories(options.output, error);
  if (error) return fail({kExitFailure, "cannot create " + options.output.string() + ": " + error.message()});

  if (!oem.InitializeDriver() || !oem.InitializeScanner()) {
    Failure failure = LastFailure(oem);
    oem.TerminateDriver();
    if (failure.exit_code == kExitFailure) failure.exit_code = kExitGone;
    failure.reason = "no scanner: " + failure.reason;
    return fail(failure);
  }
  const ScanWindow window = BuildScanWindow(options);
  const PageFormat format = FormatFor(options);
  if (!oem.SetScanParameter(window.data())) {
    Failure failure = LastFailure(oem);
    oem.TerminateDriver();
    failure.reason = "the scanner refused the scan settings: " + failure.reason;
    return fail(failure);
  }
  oem.StartScanJob();

  const bool duplex = options.source == Source::kDuplex;
  std::uint32_t number = options.first_number;
  std::vector<std::uint8_t> page;
  std::optional<Failure> stopped;
  for (bool more = true; more && !stopped;) {
    static constexpr const char* kSides[] = {"front", "back"};
    for (const char* side : std::span(kSides, duplex ? 2 : 1)) {
      if (!oem.StartScan()) {
        Failure failure = LastFailure(oem);
        // An empty feeder after pages were scanned is the normal end.
        if (!(failure.exit_code == kExitEmptyFeeder && outcome.pages > 0)) stopped = failure;
        more = false;
        break;
      }
      Failure failure;
      const bool whole = ReadPage(oem, format, page, cancel, failure);
      const bool stop_ok = oem.StopScan() != 0;
      if (!whole || !stop_ok) {
        stopped = whole ? LastFailure(oem) : failure;
        more = false;
        if (!whole) break;
      }
      PageImage image{format.pixels, static_cast<std::uint32_t>(page.size() / format.BytesPerLine()),
                      format.bits_per_pixel, options.resolution, page};
      const std::filesystem::path path = options.output / BatchName(options.batch, number, side);
      const std::string problem = WritePng(path, image);
      if (!problem.empty()) {
        stopped = Failure{kExitFailure, problem};
        more = false;
        break;
      }
      ++outcome.pages;
      std::fprintf(progress, "page %u %s: %ux%u %s %u dpi -> %s\n", number, side, image.width, image.height,
                   ModeName(options.mode), options.resolution, path.c_str());
      std::fflush(progress);
      if (!more) break;
    }
    if (!more) break;
    ++number;
    if (cancel != nullptr && cancel->load()) {
      stopped = Failure{kExitInterrupted, "cancelled"};
      break;
    }
    std::uint8_t adf = 0;
    if (!oem.GetADFStatus(&adf) || (adf & 0x01) == 0) more = false;
  }
  // A stop asked for by the user is no scanner failure, whatever the
  // library made of the cancelled page.
  if (cancel != nullptr && cancel->load() && stopped) stopped = Failure{kExitInterrupted, "cancelled"};
  oem.EndScanJob();
  oem.TerminateDriver();
  if (stopped) return fail(*stopped);
  if (outcome.pages == 0) return fail({kExitEmptyFeeder, "the feeder is empty"});
  return outcome;
}

}  // namespace mainjob
