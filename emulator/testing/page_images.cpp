// Generated page images: drawing and writing.
#include "emulator/testing/page_images.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace emulator::testing {

namespace {

// A small, fast and repeatable generator (the same page for the same seed on
// every machine).
std::uint32_t NextNoise(std::uint32_t& state) {
  // A zero state would stay zero for good, so whoever seeds it must replace 0. The state advances
  // in place, which makes the number and order of calls part of what a page looks like.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// The text becomes the first part of PageName()'s result, so changing it renames generated files.
const char* KindName(PageKind kind) {
  switch (kind) {
    case PageKind::kFlat: return "flat";
    case PageKind::kGradient: return "gradient";
    case PageKind::kNoise: return "noise";
    case PageKind::kPhoto: return "photo";
    case PageKind::kHalfBlack: return "halfblack";
    case PageKind::kDarkFoot: return "darkfoot";
    case PageKind::kText: return "text";
    case PageKind::kForm: return "form";
    case PageKind::kMixed: return "mixed";
    case PageKind::kDark: return "dark";
  }
  return "page";
}

// Soft shapes at a few scales: no flat runs, no hard edges; `scale` < 1
// darkens them.
void PhotoTone(std::uint32_t x, std::uint32_t y, std::uint32_t seed, double scale, std::uint8_t* p) {
  // One unit is 300 pixels whatever the page's dpi, so at 600 dpi the shapes come out half as
  // large on paper.
  const double fx = static_cast<double>(x) / 300.0, fy = static_cast<double>(y) / 300.0;
  const double a = std::sin(fx * 1.3 + fy * 0.7 + seed) + std::sin(fy * 2.1 - fx * 0.4);
  const double b = std::cos(fx * 0.9 - fy * 1.7) + std::sin((fx + fy) * 3.7 + seed * 0.5);
  const double c = std::sin(std::hypot(fx - 4.0, fy - 5.0) * 1.9);
  auto tone = [scale](double v) {
    // A sum of 0 lands on 128, or on 44 with a scale of 0.35. The clamp must come before the cast,
    // since converting an out-of-range double to a byte is undefined.
    return static_cast<std::uint8_t>(std::clamp((v * 63.0 + 128.0) * scale, 0.0, 255.0));
  };
  p[0] = tone(a + 0.5 * c);
  p[1] = tone(b - 0.3 * a);
  p[2] = tone(c * 1.5 + 0.2 * b);
}

// A rectangle of a page, in pixels.
struct Box {
  // Right and bottom are excluded, so neighbouring boxes can share an edge value without
  // overlapping.
  std::uint32_t left, top, right, bottom;
};

// Draws into a page owned by the caller, which must outlive it. Text and Grain take their numbers
// from one shared noise state, so adding, removing or reordering calls changes everything drawn
// after that point.
class Document {
 public:
  Document(PageImage& page, std::uint32_t seed) : page_(page), noise_(seed * 0x2545F491u + 7) {
    // Zero is the one state NextNoise() cannot leave.
    if (noise_ == 0) noise_ = 1;
  }

  // Off-white paper, a little warmer towards one corner.
  void Paper() {
    for (std::uint32_t y = 0; y < page_.height; ++y) {
      std::uint8_t* p = Row(y);
      for (std::uint32_t x = 0; x < page_.width; ++x, p += 3) {
        // x + y stays below width + height, so the shade runs from 0 to 5: the paper goes from
        // 244, 241, 233 at the top left to 242, 236, 228 at the bottom right.
        const int shade = static_cast<int>((x + y) * 6 / (page_.width + page_.height));
        p[0] = static_cast<std::uint8_t>(244 - shade / 2);
        p[1] = static_cast<std::uint8_t>(241 - shade);
        p[2] = static_cast<std::uint8_t>(233 - shade);
      }
    }
  }
  void Fill(const Box& box, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The box is clipped to the page on the right and at the foot, so callers may pass one that
    // reaches past either edge.
    for (std::uint32_t y = box.top; y < std::min(box.bottom, page_.height); ++y) {
      std::uint8_t* p = Row(y) + std::size_t{box.left} * 3;
      for (std::uint32_t x = box.left; x < std::min(box.right, page_.width); ++x, p += 3) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
    }
  }
  // The tones follow page coordinates, not the box's own, so the box acts as a window onto one
  // page-wide picture.
  void Photo(const Box& box, std::uint32_t seed, double scale) {
    for (std::uint32_t y = box.top; y < std::min(box.bottom, page_.height); ++y) {
      std::uint8_t* p = Row(y) + std::size_t{box.left} * 3;
      for (std::uint32_t x = box.left; x < std::min(box.right, page_.width); ++x, p += 3) {
        PhotoTone(x, y, seed, scale, p);
      }
    }
  }
  // Lines of words `pitch` apart with glyphs `pitch` * 0.55 high, ragged on
  // the right, a short line ending each paragraph.
  void Text(const Box& box, std::uint32_t pitch, bool words_only = false) {
    // A pitch of 50 gives glyphs 27 pixels high.
    const std::uint32_t cap = pitch * 11 / 20;
    std::uint32_t line = 0;
    // A line is drawn only if its whole pitch fits in the box, so a box shorter than one pitch
    // stays empty.
    for (std::uint32_t top = box.top; top + pitch <= box.bottom; top += pitch, ++line) {
      std::uint32_t x = box.left;
      const std::uint32_t ragged = Next() % (pitch * 2 + 1);
      // The test keeps the unsigned subtraction from wrapping when the box is narrower than the
      // ragged part; such a line is left empty.
      std::uint32_t end = box.right > box.left + ragged ? box.right - ragged : box.left;
      // Every ninth line stops at 20 to 69 percent of the box's width.
      if (line % 9 == 8) end = box.left + (box.right - box.left) * (20 + Next() % 50) / 100;  // a paragraph's last line
      if (line % 9 == 0 && !words_only) x += pitch;                                            // its indent
      while (x < end) {
        const std::uint32_t letters = 1 + Next() % 9;
        for (std::uint32_t i = 0; i < letters; ++i) {
          // Between 45 and 84 percent of the height: 12 to 22 pixels for a glyph 27 high.
          const std::uint32_t width = cap * (45 + Next() % 40) / 100;
          // Ends the word, not the line; the gap added below moves x on until the outer loop
          // stops.
          if (x + width > end) break;
          Glyph(x, top + (pitch - cap) / 2, width, cap, Next());
          // The gap of at least one pixel keeps x advancing at tiny sizes, where the glyph width
          // and cap / 2 can both round down to 0.
          x += width + std::max(1u, cap / 7);
        }
        x += cap / 2;
        // One word for each line, as titles and filled-in form cells need.
        if (words_only) break;
      }
    }
  }
  // Ink of a few levels at most, a rule `width` thick.
  void Rule(const Box& box) { Fill(box, 58, 56, 60); }

  // A scanner's noise on every sample.
  void Grain(std::uint8_t amount) {
    if (amount == 0) return;
    // An amount of 3 gives a span of 7, so the remainder 0 to 6 less 3 moves a sample by -3 to 3.
    // The clamp below stops black and white from wrapping round.
    const std::uint32_t span = 2u * amount + 1;
    for (std::uint8_t& sample : page_.rgb) {
      const int v = static_cast<int>(sample) + static_cast<int>((Next() >> 8) % span) - amount;
      sample = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }

 private:
  std::uint8_t* Row(std::uint32_t y) { return page_.rgb.data() + std::size_t{y} * page_.width * 3; }
  std::uint32_t Next() { return NextNoise(noise_); }
  // A letter-like mark: strokes on a 5×7 grid picked by `shape`, with soft
  // edges as a scanner's optics give them.
  void Glyph(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height, std::uint32_t shape) {
    // These bits only vary the ink of each grid cell; which strokes appear is decided by the shape
    // itself.
    const std::uint64_t strokes = (std::uint64_t{shape} << 3) ^ 0x1F1111F1111Full;
    for (std::uint32_t y = top; y < std::min(top + height, page_.height); ++y) {
      // Scales the pixel row to a grid row from 0 to 6, whatever the glyph's height.
      const std::uint32_t row = (y - top) * 7 / height;
      std::uint8_t* p = Row(y) + std::size_t{left} * 3;
      for (std::uint32_t x = left; x < std::min(left + width, page_.width); ++x, p += 3) {
        const std::uint32_t column = (x - left) * 5 / width;
        // A stroke: a row (top, middle, foot) or a column (either side, middle) the shape keeps.
        const bool across = (row == 0 || row == 3 || row == 6) && ((shape >> row) & 1u);
        // Bits 0, 3 and 6 of the shape keep the rows, bits 8, 10 and 12 the columns. 0x149 sets 0,
        // 3, 6 and 8, which draws something like an E; a shape with none of the six leaves a
        // blank.
        const bool down = (column == 0 || column == 2 || column == 4) && ((shape >> (8 + column)) & 1u);
        if (!across && !down) continue;
        // Only the border of the glyph's box gets the lighter ink of 120; strokes inside it take
        // 24 to 31.
        const bool edge = x == left || x + 1 == left + width || y == top || y + 1 == top + height;
        const std::uint8_t ink = edge ? 120 : static_cast<std::uint8_t>(24 + (strokes >> (row * 5 + column) & 7u));
        // Taking the minimum means a glyph can darken what lies under it but not lighten it.
        p[0] = p[1] = std::min(p[0], ink);
        p[2] = std::min(p[2], static_cast<std::uint8_t>(ink + 6));
      }
    }
  }

  PageImage& page_;
  std::uint32_t noise_;
};

// Runs for every kind, after Draw(). Document kinds first cover the whole page with paper or a
// photograph and then add their content; the others keep what Draw() left and receive only the
// grain.
void DrawDocument(const PageSpec& sheet, PageImage& page) {
  Document document(page, sheet.seed);
  const std::uint32_t w = page.width, h = page.height, dpi = page.dpi;
  // At 300 dpi the margin is 225 pixels and the pitch 50, the figures used in the examples below.
  const std::uint32_t margin = dpi * 3 / 4;
  const std::uint32_t pitch = dpi / 6;  // 12 points
  switch (sheet.kind) {
    case PageKind::kText:
      document.Paper();
      document.Text({margin, margin, w - margin, h - margin}, pitch);
      break;
    case PageKind::kForm: {
      document.Paper();
      // The box is exactly one doubled pitch high, so the title is a single word on a single line.
      document.Text({margin, margin, w / 2, margin + 2 * pitch}, pitch * 2, true);  // the title
      const std::uint32_t row = pitch * 2, top = margin + 3 * pitch, rule = std::max(1u, dpi / 100);
      // Five edges bound four columns; on a letter page they are 225, 1020, 1530, 2040 and 2325.
      const std::uint32_t columns[] = {margin, w * 2 / 5, w * 3 / 5, w * 4 / 5, w - margin};
      std::uint32_t y = top;
      // y outlives the loop because the closing rules need the foot of the last whole row. A
      // letter page gets 27 rows from 375 and leaves y at 3075.
      for (std::uint32_t n = 0; y + row <= h - margin; y += row, ++n) {
        // The shading goes down before the row's text and rule, which it would otherwise cover.
        if (n % 2 == 1) document.Fill({margin, y, w - margin, y + row}, 226, 228, 232);
        // Row 0 fills in only column 2, as (0 * 7 + 2 * 3) % 5 is 1; row 1 fills in columns 1 and
        // 3.
        for (std::size_t c = 0; c + 1 < std::size(columns); ++c) {
          // A label in the first column, a word filled in now and then elsewhere.
          if (c == 0 || (n * 7 + c * 3) % 5 < 2) {
            // The cell is 75 pixels high and its text pitch 60, so one line fits. The inset of six
            // rule widths keeps words off the vertical rules.
            const Box cell{columns[c] + rule * 6, y + row / 4, columns[c + 1] - rule * 6, y + row};
            document.Text(cell, row * 3 / 5, c != 0);
          }
        }
        document.Rule({margin, y, w - margin, y + rule});
      }
      document.Rule({margin, y, w - margin, y + rule});
      // Running the verticals to y + rule closes the corners at the foot.
      for (const std::uint32_t x : columns) document.Rule({x, top, x + rule, y + rule});
      break;
    }
    case PageKind::kMixed: {
      document.Paper();
      // Five pitches high at a pitch of two and a half: two headline lines.
      document.Text({margin, margin, w - margin, margin + pitch * 5}, pitch * 5 / 2);  // the headline
      const std::uint32_t top = margin + pitch * 6, middle = w / 2, gap = dpi / 6;
      // On a letter page the photograph spans columns 765 to 1785 and rows 1218 to 1912. The text
      // boxes that follow are cut around these edges, above it, beside it and below.
      const Box photo{middle - w / 5, top + (h - top) / 4, middle + w / 5, top + (h - top) / 2};
      document.Text({margin, top, middle - gap, photo.top - gap}, pitch);
      document.Text({middle + gap, top, w - margin, photo.top - gap}, pitch);
      document.Text({margin, photo.top, photo.left - gap, photo.bottom}, pitch);
      document.Text({photo.right + gap, photo.top, w - margin, photo.bottom}, pitch);
      document.Photo(photo, sheet.seed, 1.0);
      // One pitch high with a smaller text pitch, 40 in 50 pixels, so the caption is one line.
      document.Text({photo.left, photo.bottom + gap / 2, photo.right, photo.bottom + gap / 2 + pitch}, pitch * 4 / 5);
      // The columns resume 100 pixels below the photograph, clear of the caption, which ends 75
      // below it.
      document.Text({margin, photo.bottom + pitch * 2, middle - gap, h - margin}, pitch);
      document.Text({middle + gap, photo.bottom + pitch * 2, w - margin, h - margin}, pitch);
      break;
    }
    case PageKind::kDark:
      document.Photo({0, 0, w, h}, sheet.seed, 0.35);
      break;
    default:
      break;
  }
  // Grain comes last so that it reaches paper, ink and photograph alike.
  document.Grain(sheet.grain);
}

void Draw(const PageSpec& sheet, PageImage& page) {
  const std::uint32_t w = page.width, h = page.height;
  // A state separate from Document's, so the noise page does not depend on how documents use their
  // numbers.
  std::uint32_t noise = 0x9E3779B9u ^ (sheet.seed * 0x85EBCA6Bu);
  if (noise == 0) noise = 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = page.rgb.data() + std::size_t{y} * w * 3;
    for (std::uint32_t x = 0; x < w; ++x, p += 3) {
      switch (sheet.kind) {
        case PageKind::kFlat:
          p[0] = p[1] = p[2] = sheet.level;
          break;
        case PageKind::kGradient:
          // Dividing by h - 1 brings the last row to exactly 255; the max avoids a division by
          // zero on a page one pixel high.
          p[0] = p[1] = static_cast<std::uint8_t>(std::uint64_t{y} * 255 / std::max(h - 1, 1u));
          p[2] = static_cast<std::uint8_t>(std::uint64_t{x} * 255 / std::max(w - 1, 1u));
          break;
        case PageKind::kNoise: {
          // One number supplies all three channels from its low 24 bits, and pixels are visited
          // row by row, so changing the loop order would change the page.
          const std::uint32_t v = NextNoise(noise);
          p[0] = static_cast<std::uint8_t>(v);
          p[1] = static_cast<std::uint8_t>(v >> 8);
          p[2] = static_cast<std::uint8_t>(v >> 16);
          break;
        }
        case PageKind::kPhoto:
          PhotoTone(x, y, sheet.seed, 1.0, p);
          break;
        case PageKind::kHalfBlack:
          p[0] = p[1] = p[2] = y < h / 2 ? 255 : 0;
          break;
        case PageKind::kDarkFoot:
          // On a letter page rows 0 to 1099 are white and the rest take the level.
          p[0] = p[1] = p[2] = y < h / 3 ? 255 : sheet.level;
          break;
        case PageKind::kText:
        case PageKind::kForm:
        case PageKind::kMixed:
        case PageKind::kDark:
          break;  // drawn as documents below
      }
    }
  }
}

}  // namespace

// Level and seed appear just for the kinds that are drawn from them, and grain or dpi when they
// differ from the defaults. A dark letter page with seed 104 and grain 3 becomes
// dark-s104-g3-letter.
std::string PageName(const PageSpec& sheet) {
  std::string name = KindName(sheet.kind);
  if (sheet.kind == PageKind::kFlat || sheet.kind == PageKind::kDarkFoot) name += "-" + std::to_string(sheet.level);
  if (sheet.kind != PageKind::kFlat && sheet.kind != PageKind::kDarkFoot && sheet.kind != PageKind::kGradient &&
      sheet.kind != PageKind::kHalfBlack) {
    name += "-s" + std::to_string(sheet.seed);
  }
  if (sheet.grain != 0) name += "-g" + std::to_string(sheet.grain);
  name += std::string("-") + sheet.size.name;
  if (sheet.dpi != 300) name += "@" + std::to_string(sheet.dpi) + "dpi";
  return name;
}

PageImage MakePage(const PageSpec& sheet) {
  PageImage page;
  page.dpi = sheet.dpi;
  // Multiplying before dividing keeps the fraction: a card 1050 wide at 200 dpi becomes 700. The
  // floor of 1 keeps a tiny size or dpi from giving an empty page.
  page.width = std::max<std::uint32_t>(1, sheet.size.width * sheet.dpi / 300);
  page.height = std::max<std::uint32_t>(1, sheet.size.height * sheet.dpi / 300);
  page.rgb.assign(std::size_t{page.width} * page.height * 3, 0);
  // Draw() must come first, because DrawDocument() adds grain to the pixels already there.
  Draw(sheet, page);
  DrawDocument(sheet, page);
  return page;
}

void WritePage(const PageImage& page, const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // The comparison is case-sensitive, and every other extension, or none, is written as PNG.
  if (ext == ".pnm" || ext == ".ppm") {
    // The deleter closes the file on the throwing path as well.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw std::runtime_error(path.string() + ": cannot be written");
    std::fprintf(file.get(), "P6\n%u %u\n255\n", page.width, page.height);
    if (std::fwrite(page.rgb.data(), 1, page.rgb.size(), file.get()) != page.rgb.size()) {
      throw std::runtime_error(path.string() + ": short write");
    }
    return;
  }
  // libpng's simplified interface needs the structure zeroed before the version is set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = page.width;
  image.height = page.height;
  image.format = PNG_FORMAT_RGB;
  // The row stride of 0 tells libpng that rows are packed without padding, as PageImage stores
  // them. On failure it leaves its reason in image.message.
  if (!png_image_write_to_file(&image, path.c_str(), 0, page.rgb.data(), 0, nullptr)) {
    throw std::runtime_error(path.string() + ": " + image.message);
  }
}

std::vector<PageSpec> ToneTable(std::uint32_t step) {
  std::vector<PageSpec> specs;
  // The counter is wider than a byte so that it can pass 255 and end the loop, and a step of 0 is
  // taken as 1 so that it advances.
  for (std::uint32_t level = 0; level <= 255; level += std::max(step, 1u)) {
    specs.push_back({PageKind::kFlat, kLetterSheet, static_cast<std::uint8_t>(level)});
  }
  // The default step of 32 stops at 224, so full white is added on its own.
  specs.push_back({PageKind::kFlat, kLetterSheet, 255});
  specs.push_back({PageKind::kGradient, kLetterSheet});
  // The values after the size are level and seed; noise and photograph pages ignore the level,
  // hence the 0.
  specs.push_back({PageKind::kNoise, kLetterSheet, 0, 7});
  specs.push_back({PageKind::kPhoto, kLetterSheet, 0, 3});
  specs.push_back({PageKind::kHalfBlack, kLetterSheet});
  specs.push_back({PageKind::kDarkFoot, kLetterSheet, 40});
  specs.push_back({PageKind::kPhoto, kCardSheet, 0, 5});
  specs.push_back({PageKind::kGradient, kA4Sheet});
  specs.push_back({PageKind::kNoise, kLegalSheet, 0, 11});
  return specs;
}

std::vector<PageSpec> RealContent(std::uint32_t faces) {
  constexpr PageKind kKinds[] = {PageKind::kPhoto, PageKind::kText, PageKind::kMixed, PageKind::kDark, PageKind::kForm};
  std::vector<PageSpec> specs;
  for (std::uint32_t face = 0; face < faces; ++face) {
    // The kinds repeat every five faces, but the seed keeps rising: faces 0 and 5 are both
    // photographs, with seeds 101 and 106. Zero faces give an empty list.
    specs.push_back({kKinds[face % std::size(kKinds)], kLetterSheet, 0, 101 + face, 300, 3});
  }
  return specs;
}

}  // namespace emulator::testing
