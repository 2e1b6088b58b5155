// Generated page images for tests and benchmarks: flat levels, gradients,
// noise, photograph-like tones, half-black pages, documents (text on paper,
// forms, text with a photograph, a dark photograph) with a scanner's grain,
// and the common sheet sizes, as 8-bit RGB in memory and as PNG or PNM files
// the feeder loads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace emulator::testing {

// Sheet sizes in pixels at 300 dpi.
struct SheetSize {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
};
inline constexpr SheetSize kLetterSheet{"letter", 2550, 3300};
inline constexpr SheetSize kA4Sheet{"a4", 2480, 3508};
inline constexpr SheetSize kLegalSheet{"legal", 2550, 4200};  // 14 inches
inline constexpr SheetSize kA5Sheet{"a5", 1748, 2480};
inline constexpr SheetSize kCardSheet{"card", 1050, 600};     // 3.5 × 2 inches

enum class PageKind : std::uint8_t {
  kFlat,       // every pixel at `level`
  kGradient,   // 0 at the top to 255 at the foot, and left to right in blue
  kNoise,      // independent samples, the same for the same seed
  kPhoto,      // smooth tones over the whole range, different per channel
  kHalfBlack,  // white paper above, black below the middle
  kDarkFoot,   // white top third, then dark gray (`level`)
  kText,       // lines of glyphs in paragraphs on off-white paper
  kForm,       // a ruled form: boxes, shaded rows, labels and filled-in words
  kMixed,      // a headline, two columns of text and a photograph between them
  kDark,       // a photograph in dark tones
};

struct PageSpec {
  PageKind kind = PageKind::kFlat;
  SheetSize size = kLetterSheet;
  std::uint8_t level = 128;
  std::uint32_t seed = 1;
  std::uint32_t dpi = 300;
  // A scanner's noise on every sample: up to `grain` levels either way, the
  // same for the same seed (0: none).
  std::uint8_t grain = 0;
};

// An RGB page, rows top first, 3 bytes a pixel.
struct PageImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 300;
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* row(std::uint32_t y) const { return rgb.data() + std::size_t{y} * width * 3; }
};

// A short name for the sheet, usable in a file name ("flat-30-letter").
std::string PageName(const PageSpec& sheet);

// Draws the page the sheet describes (its size scaled to its dpi).
PageImage MakePage(const PageSpec& sheet);

// Writes the page as an 8-bit RGB PNG (or binary PPM for a ".pnm"/".ppm"
// name). A resolution other than 300 must be stated in the file's name
// ("page@600dpi.png") for the feeder to read it so. Throws
// std::runtime_error when the file cannot be written.
void WritePage(const PageImage& page, const std::filesystem::path& path);

// Page kinds that cover the tones a user's sheets bring: flat levels from
// black to white in steps of `step`, a gradient, noise, a photograph-like
// page, a half-black page and a white page with a dark foot, all letter
// size; then a tiny card, an A4 and a legal sheet.
std::vector<PageSpec> ToneTable(std::uint32_t step = 32);

// `faces` letter pages as a user's sheets bring them, each different (a
// seed of its own): photograph, text on paper, text with a photograph, a
// dark photograph and a form in turn, all with a scanner's grain.
std::vector<PageSpec> RealContent(std::uint32_t faces);

}  // namespace emulator::testing
