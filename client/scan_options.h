// The scanning front end's command line: what to scan and where the pages go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mainjob {

class RunProgress;

class PageFolder;

enum class Source { kSimplex, kDuplex };
// Adapter: the LLD adapter's exports; hal: the HAL process, the in-process
// module as pipeline source and the progress view behind it, installed by
// the front end from the build; installed: the same road as the driver
// package and the scanner's device installation put it on the machine, with
// nothing installed by the front end.
enum class Road { kAdapter, kHal, kInstalled };
enum class Mode { kColor, kGray, kLineart, kHalftone, kDiffusion };
// The frame asked of the scanner; auto asks the feeder's longest sheet and
// lets length detection end each side at its sheet's own end.
enum class PageSize { kLetter, kA4, kLegal, kAuto };

// A page size's frame in thousandths of an inch, as asked at `resolution`.
struct FrameMils {
  std::uint32_t width;
  std::uint32_t length;
};
FrameMils FrameOf(PageSize size, std::uint32_t resolution);

// What --resolution takes at all; the scanner says which of them it offers.
inline constexpr std::uint32_t kLowestResolution = 50;
inline constexpr std::uint32_t kHighestResolution = 1200;

struct ScanOptions {
  Source source = Source::kSimplex;
  Mode mode = Mode::kColor;
  std::uint16_t resolution = 300;
  PageSize size = PageSize::kLetter;
  std::filesystem::path output = "scans";
  // The output folder as opened for the job: its pages are made by this
  // handle, never by the path again. Unset until the job opens it.
  std::shared_ptr<const PageFolder> folder;
  // What the job has done so far, for its last line (may be unset).
  std::shared_ptr<RunProgress> run;
  // %d (or %0Nd) the page number, %s the side ("front", "back"), %% a percent sign.
  std::string batch = "page-%03d-%s.png";
  std::uint32_t first_number = 1;
  bool first_number_given = false;  // --batch-start was given
  bool overwrite = false;           // pages may replace files of their names
  std::optional<std::filesystem::path> pages;
  std::optional<std::filesystem::path> timings;  // where the layers' times go
  // The timings file's folder as opened for the job (OpenTimingsFolder).
  std::shared_ptr<const PageFolder> timings_folder;
  Road road = Road::kAdapter;
  // The USB serial number of the scanner to use; empty: the first that answers.
  std::string scanner;
  bool list = false;
  bool help = false;
};

// The options, or the reason they are refused (one line).
struct ParsedOptions {
  std::optional<ScanOptions> options;
  std::string error;
};
ParsedOptions ParseScanOptions(const std::vector<std::string_view>& arguments);

std::string UsageText();

// A checked batch pattern: a file name (no folder part) with the page
// number in it. Empty error when usable.
std::string CheckBatchPattern(std::string_view pattern);
// The file name of one page side; the pattern must have passed the check.
std::string BatchName(std::string_view pattern, std::uint32_t number, std::string_view side);

const char* ModeName(Mode mode);

// The width of a page side whose lines came `delivered` pixels wide: the
// sheet's own. A scanner pads 1-bit lines to whole bytes with backing beyond
// the sheet, which is no part of the page; lines of other depths are taken as
// they come.
std::uint32_t SheetWidth(std::uint32_t delivered, std::uint32_t bits_per_pixel, const ScanOptions& options);

// Room for one side the options ask for, before the scanner says its size:
// the frame at the resolution in the mode's depth, rows rounded to four
// bytes, a BMP header and palette, and a little more for a width the
// scanner rounds up. A hint: a side that needs more grows.
std::size_t ExpectedSideBytes(const ScanOptions& options);

}  // namespace mainjob
