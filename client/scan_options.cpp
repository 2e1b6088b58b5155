// Parsing the front end's options and expanding its batch name pattern.
#include "client/scan_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "client/exit_codes.h"

namespace mainjob {

namespace {

struct ModeEntry {
  std::string_view name;
  Mode mode;
};
// Names are compared as written here, so "Color" is refused. Both spellings of a word lead to one
// mode, and ModeName gives back only the American one.
constexpr ModeEntry kModes[] = {{"color", Mode::kColor},       {"colour", Mode::kColor},
                                {"gray", Mode::kGray},         {"grey", Mode::kGray},
                                {"lineart", Mode::kLineart},   {"halftone", Mode::kHalftone},
                                {"diffusion", Mode::kDiffusion}};

// The whole text has to be digits: from_chars takes no sign or leading space for an unsigned
// value, "300dpi" fails because parsing stops at the d, and a number beyond 32 bits comes back as
// an error.
bool ParseNumber(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One "%..." directive at `at`: its length, or 0 when it is not allowed.
std::size_t Directive(std::string_view pattern, std::size_t at, bool& number, bool& side) {
  // After the percent sign come an optional 0, at most one digit from 1 to 9, and the d. So "%d"
  // has length 2, "%3d" 3 and "%03d" 4, while "%12d" gives 0. The flags are only ever set, so they
  // gather over a whole pattern.
  std::size_t i = at + 1;
  if (i < pattern.size() && pattern[i] == '%') return 2;
  if (i < pattern.size() && pattern[i] == 's') {
    side = true;
    return 2;
  }
  if (i < pattern.size() && pattern[i] == '0') ++i;
  if (i < pattern.size() && pattern[i] >= '1' && pattern[i] <= '9') ++i;
  if (i < pattern.size() && pattern[i] == 'd') {
    number = true;
    return i + 1 - at;
  }
  return 0;
}

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kColor: return "color";
    case Mode::kGray: return "gray";
    case Mode::kLineart: return "lineart";
    case Mode::kHalftone: return "halftone";
    case Mode::kDiffusion: return "diffusion";
  }
  // Reached only by a value outside the enum. A switch without a default lets the compiler warn
  // when a mode is added and not named here.
  return "?";
}

std::string CheckBatchPattern(std::string_view pattern) {
  if (pattern.empty()) return "the batch pattern is empty";
  if (pattern.find('/') != std::string_view::npos || pattern == "." || pattern == "..") {
    return "the batch pattern names a file, not a folder (use --output for the folder)";
  }
  bool number = false;
  bool side = false;
  // Steps through the pattern as BatchName does, a whole directive at a time. In "%%d" the first
  // two characters are one percent sign and the d is plain text, so that pattern has no page
  // number.
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] != '%') {
      ++at;
      continue;
    }
    const std::size_t length = Directive(pattern, at, number, side);
    if (length == 0) return "the batch pattern knows only %d, %0Nd, %s and %%";
    at += length;
  }
  // Without the number, every sheet's front would get the same name.
  if (!number) return "the batch pattern needs %d for the page number";
  return {};
}

std::string BatchName(std::string_view pattern, std::uint32_t number, std::string_view side) {
  std::string name;
  bool has_number = false;
  bool has_side = false;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] != '%') {
      name += pattern[at++];
      continue;
    }
    // A checked pattern never gives length 0 here. An unchecked one could, and then `at` would
    // stand still and the loop would not end.
    const std::size_t length = Directive(pattern, at, has_number, has_side);
    const std::string_view directive = pattern.substr(at, length);
    if (directive == "%%") {
      name += '%';
    } else if (directive == "%s") {
      name += side;
    } else {
      // The length tells where the width digit stands: index 2 in "%03d", index 1 in "%3d", none
      // in "%d". "%0d" also has three characters and reads its 0 as no width. Page 7 becomes "007"
      // with "%03d" and "7" after two spaces with "%3d"; page 1234 keeps all its digits in both.
      const int width = directive.size() == 4 ? directive[2] - '0' : directive.size() == 3 ? directive[1] - '0' : 0;
      // Large enough for any result: the width is at most 9 and a 32-bit number has at most 10
      // digits.
      char digits[32];
      std::snprintf(digits, sizeof digits, directive.size() == 4 ? "%0*u" : "%*u", width, number);
      name += digits;
    }
    at += length;
  }
  // Without %s both sides of a sheet would share a name.
  if (!has_side && side != "front") {
    // The side goes before the last dot to keep the extension: "page-007.png" becomes
    // "page-007-back.png" for the back, while the front keeps the plain name. A name without a dot
    // gets it at the end.
    const std::size_t dot = name.rfind('.');
    name.insert(dot == std::string::npos ? name.size() : dot, "-" + std::string(side));
  }
  return name;
}

FrameMils FrameOf(PageSize size, std::uint32_t resolution) {
  // The scanner takes a frame's pixels as its thousandths of an inch at the
  // resolution, rounded down: this many thousandths give `pixels` exactly.
  const auto mils = [resolution](std::uint64_t pixels) {
    // Rounding up makes up for the later rounding down. At 300 dpi 2480 pixels give 8267 mils, and
    // 8267 * 300 / 1000 is 2480 again; 8266 would give 2479.
    return static_cast<std::uint32_t>((pixels * 1000 + resolution - 1) / resolution);
  };
  switch (size) {
    case PageSize::kA4:
      // 210 x 297 mm, the 2480 x 3508 pixels it covers at 300 dpi; at
      // another resolution the pixels the sheet covers there, never a line
      // or a column of backing beyond its edges.
      if (resolution == 0) return {8267, 11694};
      // At 200 dpi the sheet covers 1653 x 2338 pixels, fractions dropped, and the frame is 8265 x
      // 11690.
      return {mils(std::uint64_t{2480} * resolution / 300), mils(std::uint64_t{3508} * resolution / 300)};
    case PageSize::kLegal:
    case PageSize::kAuto: return {8500, 14000};
    case PageSize::kLetter: break;
  }
  // Letter, and also what a value outside the enum gets.
  return {8500, 11000};
}

std::uint32_t SheetWidth(std::uint32_t delivered, std::uint32_t bits_per_pixel, const ScanOptions& options) {
  // The frame's width in pixels, computed as ExpectedSideBytes does it: letter at 300 dpi is 8500
  // * 300 / 1000 = 2550.
  const std::uint32_t sheet = static_cast<std::uint32_t>(
      std::uint64_t{FrameOf(options.size, options.resolution).width} * options.resolution / 1000);
  const auto bytes = [&](std::uint32_t width) { return (std::uint64_t{width} * bits_per_pixel + 7) / 8; };
  // Trims only when both widths fill the same number of bytes, so the difference is mere padding
  // bits. A 1-bit line of 2552 pixels and the sheet's 2550 both take 319 bytes, and 2550 is
  // returned. At 8 bits the byte counts differ and the delivered width stays.
  if (sheet == 0 || sheet >= delivered || bytes(sheet) != bytes(delivered)) return delivered;
  return sheet;
}

std::size_t ExpectedSideBytes(const ScanOptions& options) {
  const FrameMils frame = FrameOf(options.size, options.resolution);
  const std::uint64_t width = std::uint64_t{frame.width} * options.resolution / 1000;
  const std::uint64_t lines = std::uint64_t{frame.length} * options.resolution / 1000;
  // Lineart, halftone and diffusion all come as one bit a pixel.
  const std::uint64_t bits = options.mode == Mode::kColor ? 24 : options.mode == Mode::kGray ? 8 : 1;
  // Rounds the bits up to whole 32-bit words, then counts bytes: 2550 color pixels are 61200 bits,
  // 1913 words, 7652 bytes.
  const std::uint64_t row = (width * bits + 31) / 32 * 4;
  constexpr std::uint64_t kHeaderAndPalette = 54 + 1024;
  // The sixteenth is the spare for a wider row. Letter in color at 300 dpi: (7652 + 478) * 3300 +
  // 1078 = 26830078 bytes. The palette's room is counted in every mode.
  return static_cast<std::size_t>((row + row / 16) * lines + kHeaderAndPalette);
}

std::string UsageText() {
  // The defaults in parentheses are typed by hand, so a changed initializer in ScanOptions, or a
  // new option in ParseScanOptions, has to be carried over here.
  return "usage: dune9x-scan [options]\n"
         "Scans the emulated scanner's feeder through the OEM library and writes\n"
         "each page side as a PNG file.\n"
         "\n"
         "  --source simplex|duplex   one side or both sides of each sheet (simplex)\n"
         "  --mode MODE               color, gray or lineart (color); halftone and\n"
         "                            diffusion where the scanner offers them (this\n"
         "                            model does not; --list names the scanner's)\n"
         "  --resolution DPI          dots per inch, one the scanner offers: 100,\n"
         "                            150, 200, 300, 400, 500 or 600 on this model\n"
         "                            (--list names the scanner's) (300)\n"
         "  --size letter|a4|legal|auto\n"
         "                            the page size; auto scans each sheet to its\n"
         "                            own end, up to legal length (letter)\n"
         "  --output FOLDER           where the pages go (./scans)\n"
         "  --batch PATTERN           file names: %d page number (%03d: 3 digits),\n"
         "                            %s side (front, back), %% a percent sign\n"
         "                            (page-%03d-%s.png)\n"
         "  --batch-start N           number of the first page (1; without it a\n"
         "                            folder's numbering goes on after its last page)\n"
         "  --overwrite               pages may replace files of their names (never\n"
         "                            without it: a taken number is refused)\n"
         "  --pages FOLDER            load the feeder from page images first\n"
         "  --road adapter|hal|installed\n"
         "                            scan through the LLD adapter, or through the\n"
         "                            HAL service and the pipeline modules, installed\n"
         "                            from the build (hal) or by the driver package\n"
         "                            (installed) (adapter)\n"
         "  --scanner SERIAL          the scanner of this USB serial number (the\n"
         "                            first scanner that answers)\n"
         "  --timings FILE            write the seconds spent in each layer to FILE\n"
         "                            (png, view_worker and source are sums over\n"
         "                            their threads)\n"
         "  --list                    list the machine, the USB devices and the scanners\n"
         "  --help                    this text\n"
         "\n"
         "Pages never replace files already in the output folder (see --overwrite).\n"
         "On a machine with the driver package only --road installed and adapter run,\n"
         "through what the package installed; --road hal needs a machine root of its\n"
         "own (DUNE9X_ROOT); --list changes nothing there.\n"
         "\n" +
         ExitCodeHelp();
}

ParsedOptions ParseScanOptions(const std::vector<std::string_view>& arguments) {
  ScanOptions options;
  auto refuse = [](std::string text) { return ParsedOptions{std::nullopt, std::move(text)}; };
  // Starts at the first element, so the caller leaves the program's name out. The first problem
  // ends the parsing; an option given twice keeps its last value.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::string_view value;
    // Only the first equals sign splits, so "--output=a=b" names the folder "a=b".
    const bool has_equals = argument.starts_with("--") && argument.find('=') != std::string_view::npos;
    if (has_equals) {
      value = argument.substr(argument.find('=') + 1);
      argument = argument.substr(0, argument.find('='));
    }
    auto take_value = [&](std::string_view& out) {
      if (has_equals) {
        out = value;
        return true;
      }
      // Moving i on here keeps the loop from reading the value as an option. The next argument is
      // taken whatever it looks like, even with leading dashes.
      if (i + 1 >= arguments.size()) return false;
      out = arguments[++i];
      return true;
    };
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on, so a wrong option after --help is still refused.
      options.help = true;
      continue;
    }
    if (argument == "--list") {
      options.list = true;
      continue;
    }
    if (argument == "--overwrite") {
      options.overwrite = true;
      continue;
    }
    // Tested before a value is taken, so a mistyped last option is called unknown and not short of
    // a value. A new option with a value belongs both here and in the chain below; listed only
    // here, it would be accepted and do nothing.
    const bool known = argument == "--source" || argument == "--mode" || argument == "--resolution" || argument == "--size" ||
                       argument == "--output" || argument == "--batch" || argument == "--batch-start" ||
                       argument == "--pages" || argument == "--road" || argument == "--timings" ||
                       argument == "--scanner";
    if (!known) return refuse("unknown option '" + std::string(argument) + "'");
    std::string_view text;
    if (!take_value(text)) return refuse(std::string(argument) + " needs a value");
    if (argument == "--source") {
      if (text == "simplex") {
        options.source = Source::kSimplex;
      } else if (text == "duplex") {
        options.source = Source::kDuplex;
      } else {
        return refuse("--source is simplex or duplex, not '" + std::string(text) + "'");
      }
    } else if (argument == "--mode") {
      bool found = false;
      for (const ModeEntry& entry : kModes) {
        if (entry.name == text) {
          options.mode = entry.mode;
          found = true;
        }
      }
      if (!found) return refuse("--mode is color, gray, lineart, halftone or diffusion, not '" + std::string(text) + "'");
    } else if (argument == "--resolution") {
      std::uint32_t dpi = 0;
      // Which the scanner offers, it says itself when the job asks it.
      if (!ParseNumber(text, dpi) || dpi < kLowestResolution || dpi > kHighestResolution) {
        return refuse("--resolution is a number of dots per inch from " + std::to_string(kLowestResolution) + " to " +
                      std::to_string(kHighestResolution) + " that the scanner offers (--list names them), not '" +
                      std::string(text) + "'");
      }
      // The bounds just checked end at 1200, so narrowing to 16 bits loses nothing.
      options.resolution = static_cast<std::uint16_t>(dpi);
    } else if (argument == "--size") {
      if (text == "letter") {
        options.size = PageSize::kLetter;
      } else if (text == "a4") {
        options.size = PageSize::kA4;
      } else if (text == "legal") {
        options.size = PageSize::kLegal;
      } else if (text == "auto") {
        options.size = PageSize::kAuto;
      } else {
        return refuse("--size is letter, a4, legal or auto, not '" + std::string(text) + "'");
      }
    } else if (argument == "--output") {
      if (text.empty()) return refuse("--output needs a folder");
      options.output = std::string(text);
    } else if (argument == "--batch") {
      // Checked while parsing, because BatchName relies on it.
      const std::string problem = CheckBatchPattern(text);
      if (!problem.empty()) return refuse(problem);
      options.batch = std::string(text);
    } else if (argument == "--batch-start") {
      std::uint32_t number = 0;
      // Page 0 is allowed, and eight digits are the most.
      if (!ParseNumber(text, number) || number > 99999999) return refuse("--batch-start needs a page number");
      options.first_number = number;
      // Tells a given 1 from the default 1, which the number alone cannot.
      options.first_number_given = true;
    } else if (argument == "--pages") {
      if (text.empty()) return refuse("--pages needs a folder");
      options.pages = std::string(text);
    } else if (argument == "--scanner") {
      // A serial number is letters and digits; nothing else names a scanner.
      const bool plain = !text.empty() && text.size() <= 24 &&
                         std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
      // An empty value is refused, so an empty options.scanner can only mean that none was named.
      if (!plain) return refuse("--scanner needs a USB serial number (letters and digits), not '" + std::string(text) + "'");
      options.scanner = std::string(text);
    } else if (argument == "--timings") {
      if (text.empty()) return refuse("--timings needs a file");
      options.timings = std::string(text);
    } else if (argument == "--road") {
      if (text == "adapter") {
        options.road = Road::kAdapter;
      } else if (text == "hal") {
        options.road = Road::kHal;
      } else if (text == "installed") {
        options.road = Road::kInstalled;
      } else {
        return refuse("--road is adapter, hal or installed, not '" + std::string(text) + "'");
      }
    }
  }
  // Success is told by the options being set; refuse leaves them unset.
  return {options, {}};
}

}  // namespace mainjob
