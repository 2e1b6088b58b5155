// Several sheets of real content a run, every side a different page (dark,
// photographic, noisy, a form), in every mode at resolutions from 100 to 600
// dpi, in a letter frame and in a frame longer than the sheet: every side of
// every sheet ends at the sheet's last row, the whole road gives the adapter
// road's bytes, and colour, gray and line-art sides (the modes this scanner
// offers) equal a reference computed here from the page images and the
// scanner's backing beside the sheet (exact at 300 dpi; within the scaling's
// rounding elsewhere).
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/scan/raw_render.h"
#include "emulator/testing/page_images.h"
#include "platform/service/service_control.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;
using emulator::testing::PageImage;
using emulator::testing::PageKind;
using emulator::testing::PageSpec;

constexpr std::uint32_t kSheets = 3;
constexpr std::uint32_t kWidth = emulator::testing::kLetterSheet.width;
constexpr std::uint32_t kHeight = emulator::testing::kLetterSheet.height;

// A form: white paper, ruled lines, boxes with thin frames and a few
// rows of glyph-like marks.
PageImage FormPage() {
  PageImage page;
  page.width = kWidth;
  page.height = kHeight;
  page.rgb.assign(std::size_t{kWidth} * kHeight * 3, 255);
  auto dot = [&](std::uint32_t x, std::uint32_t y, std::uint8_t level) {
    std::uint8_t* p = page.rgb.data() + (std::size_t{y} * kWidth + x) * 3;
    p[0] = p[1] = p[2] = level;
  };
  for (std::uint32_t y = 150; y < kHeight - 150; y += 90) {
    for (std::uint32_t x = 150; x < kWidth - 150; ++x) dot(x, y, 0);
  }
  for (std::uint32_t box = 0; box < 6; ++box) {
    const std::uint32_t left = 200 + box * 360, top = 400 + box * 410;
    for (std::uint32_t x = left; x < left + 300; ++x) {
      dot(x, top, 40), dot(x, top + 1, 40), dot(x, top + 200, 40), dot(x, top + 201, 40);
    }
    for (std::uint32_t y = top; y <= top + 201; ++y) dot(left, y, 40), dot(left + 299, y, 40);
  }
  // Marks: short strokes of varying ink in rows between the rules.
  for (std::uint32_t row = 0; row < 30; ++row) {
    const std::uint32_t base = 170 + row * 90;
    for (std::uint32_t x = 180; x < kWidth - 400; x += 23) {
      const std::uint32_t n = (x * 7 + row * 13) % 17;
      if (n < 4) continue;
      for (std::uint32_t y = base + 10; y < base + 10 + n * 3; ++y) {
        for (std::uint32_t t = 0; t < 3; ++t) dot(x + t, y, static_cast<std::uint8_t>(n * 9));
      }
    }
  }
  return page;
}

// The six faces of the three sheets: front and back of each.
const std::vector<PageImage>& Faces() {
  static const std::vector<PageImage> faces = [] {
    std::vector<PageImage> f;
    f.push_back(emulator::testing::MakePage({PageKind::kFlat, emulator::testing::kLetterSheet, 24}));
    f.push_back(emulator::testing::MakePage({PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 3}));
    f.push_back(emulator::testing::MakePage({PageKind::kNoise, emulator::testing::kLetterSheet, 0, 7}));
    f.push_back(FormPage());
    f.push_back(emulator::testing::MakePage({PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 11}));
    f.push_back(emulator::testing::MakePage({PageKind::kDarkFoot, emulator::testing::kLetterSheet, 50}));
    return f;
  }();
  return faces;
}

// A written side: its size and 8-bit samples (RGB, or gray for the other modes).
struct Side {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

Side ReadSide(const fs::path& path, bool colour) {
  Side side;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return side;
  }
  image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  side.samples.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, side.samples.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    side.samples.clear();
    return side;
  }
  side.width = image.width;
  side.height = image.height;
  return side;
}

// ---- The reference, computed here from the faces alone ----

// The default colour tone: above the white level 230, white.
std::uint8_t ColourTone(std::uint8_t v) { return v > 230 ? 255 : v; }
// The default gray tone: above the white level 220, white.
std::uint8_t GrayTone(std::uint32_t v) { return static_cast<std::uint8_t>(v > 220 ? 255 : v); }
// Luminance in ten-thousandths, truncated.
std::uint32_t Luma(const std::uint8_t* p) { return (2126u * p[0] + 7151u * p[1] + 721u * p[2]) / 10000; }

// One axis of a two-tap linear scaling: each output's source sample and the
// weight of the next one. The first output sits on the first sample; past the
// last sample, the last.
struct Taps {
  std::vector<std::uint32_t> at;
  std::vector<double> next;
};
Taps AxisTaps(std::uint32_t from, std::uint32_t to, double step) {
  Taps t;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double c = std::min(i * step, double(from - 1));
    const auto o = static_cast<std::uint32_t>(std::floor(c));
    t.at.push_back(o);
    t.next.push_back(o + 1 < from ? c - o : 0.0);
  }
  return t;
}

// The face as the library sees it: 300 dpi across, the scanner's working
// resolution down (300, or 600 above 300 dpi, each line taken twice),
// mirrored on the rear, with the colour tone when `tone`; scaled linearly to
// the resolution and mirrored back. The scale across is that of the whole
// window (`window` pixels at the resolution): a line-art window reaches past
// the sheet to whole bytes, and there the scanner sees its backing, which
// the scaling draws into the sheet's last pixels. The scale down is that of
// the whole frame (`frame` thousandths of an inch long), of which the sheet
// is the top. The first `width` pixels of a line, as doubles, RGB.
std::vector<double> ScaledColour(const PageImage& face, bool rear, std::uint32_t dpi, std::uint32_t frame,
                                 bool tone, std::uint32_t window, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t work = dpi > 300 ? 600 : 300;
  const std::uint32_t rows = kHeight * work / 300;
  const std::uint32_t frame_rows = frame * work / 1000, frame_lines = frame * dpi / 1000;
  const std::uint32_t columns = window * 300 / dpi;
  const Taps across = AxisTaps(columns, width, double(columns) / window);
  const Taps down = AxisTaps(rows, height, double(frame_rows - 1) / (frame_lines - 1));
  auto sample = [&](std::uint32_t x, std::uint32_t y, int c) {
    if (x >= kWidth) return double(tone ? ColourTone(emulator::kBackingLevel) : emulator::kBackingLevel);
    const std::uint32_t column = rear ? kWidth - 1 - x : x;
    const std::uint8_t v = face.row(y * 300 / work)[column * 3 + c];
    return double(tone ? ColourTone(v) : v);
  };
  std::vector<double> out(std::size_t{width} * height * 3);
  for (std::uint32_t j = 0; j < height; ++j) {
    const std::uint32_t y0 = down.at[j], y1 = std::min(y0 + 1, rows - 1);
    const double wy = down.next[j];
    for (std::uint32_t i = 0; i < width; ++i) {
      const std::uint32_t x0 = across.at[i], x1 = std::min(x0 + 1, columns - 1);
      const double wx = across.next[i];
      const std::uint32_t to = rear ? width - 1 - i : i;
      for (int c = 0; c < 3; ++c) {
        const double top = sample(x0, y0, c) * (1 - wx) + sample(x1, y0, c) * wx;
        const double bottom = sample(x0, y1, c) * (1 - wx) + sample(x1, y1, c) * wx;
        out[(std::size_t{j} * width + to) * 3 + c] = top * (1 - wy) + bottom * wy;
      }
    }
  }
  return out;
}

enum class Mode { kColour, kGray, kLineart };

struct Case {
  Mode mode;
  std::uint32_t dpi;
  const char* size;
};

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::kColour: return "color";
    case Mode::kGray: return "gray";
    case Mode::kLineart: return "lineart";
  }
  return "";
}

std::string CaseName(const Case& c) {
  return std::string(ModeName(c.mode)) + "_" + std::to_string(c.dpi) + "_" + c.size;
}
void PrintTo(const Case& c, std::ostream* out) { *out << CaseName(c); }

// The expected side, as exact samples before any rounding.
struct Reference {
  std::vector<double> samples;  // colour RGB or gray; line art: the gray before the threshold
};

// The frame's length in thousandths of an inch.
std::uint32_t FrameLength(const Case& c) { return std::string(c.size) == "letter" ? 11000 : 14000; }

// Colour: the tone, then the scaling. The other modes: the scaling of the
// sheet's own colours, then the luminance (the gray tone follows it). The
// side's first `width` pixels of the `window` it was scanned in.
Reference Expect(const PageImage& face, bool rear, const Case& c, std::uint32_t window, std::uint32_t width,
                 std::uint32_t height) {
  Reference r;
  const bool colour = c.mode == Mode::kColour;
  if (c.dpi == 300) {
    // No scaling: the face itself (the rear comes back unmirrored).
    const std::size_t pixels = std::size_t{width} * height;
    r.samples.resize(colour ? pixels * 3 : pixels);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = face.row(y) + std::size_t{x} * 3;
        const std::size_t at = std::size_t{y} * width + x;
        if (colour) {
          for (int k = 0; k < 3; ++k) r.samples[at * 3 + k] = ColourTone(p[k]);
        } else {
          r.samples[at] = Luma(p);
        }
      }
    }
    return r;
  }
  std::vector<double> rgb = ScaledColour(face, rear, c.dpi, FrameLength(c), colour, window, width, height);
  if (colour) {
    r.samples = std::move(rgb);
    return r;
  }
  r.samples.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < r.samples.size(); ++i) {
    r.samples[i] = (0.2126 * rgb[i * 3] + 0.7151 * rgb[i * 3 + 1] + 0.0721 * rgb[i * 3 + 2]);
  }
  return r;
}

// Whether a delivered sample is what the reference allows. Scaled sides may
// stray two levels: the scaling truncates each line's interpolation across
// and again the sum down, with weights of limited precision.
bool Allowed(int v, double w, const Case& c) {
  const double slack = c.dpi == 300 ? 0.0 : 2.0 + 1e-6;
  switch (c.mode) {
    case Mode::kColour:
      return c.dpi == 300 ? v == w : std::abs(v - w) <= slack;
    case Mode::kGray: {
      // The gray tone applies to the truncated luminance.
      if (c.dpi == 300) return v == GrayTone(static_cast<std::uint32_t>(w));
      const double lo = std::max(std::floor(w - slack), 0.0), hi = std::min(std::floor(w + slack), 255.0);
      return v >= GrayTone(static_cast<std::uint32_t>(lo)) && v <= GrayTone(static_cast<std::uint32_t>(hi));
    }
    case Mode::kLineart: {
      // The line-art curve (brightness 127 from the threshold 128), then
      // white above 128.
      auto white = [](double g) { return std::floor(std::floor(g) * 127 / 128) > 128; };
      return (v == 255) == white(w) || (c.dpi != 300 && white(w - slack) != white(w + slack));
    }
  }
  return false;
}

// Samples of `got` that the reference (`pixels` wide) does not allow; a
// one-bit side's padding up to whole bytes is white. The first is described.
std::size_t Disallowed(const Side& got, const Reference& want, std::uint32_t pixels, const Case& c,
                       std::string& first) {
  const std::uint32_t channels = c.mode == Mode::kColour ? 3 : 1;
  std::size_t bad = 0;
  for (std::uint32_t y = 0; y < got.height; ++y) {
    for (std::uint32_t x = 0; x < got.width * channels; ++x) {
      const int v = got.samples[std::size_t{y} * got.width * channels + x];
      const bool padding = x >= pixels * channels;
      const double w = padding ? 255.0 : want.samples[std::size_t{y} * pixels * channels + x];
      if ((padding ? v == 255 : Allowed(v, w, c)) || bad++ != 0) continue;
      first = "sample " + std::to_string(x) + " of row " + std::to_string(y) + ": " + std::to_string(v) +
              ", expected " + std::to_string(w);
    }
  }
  return bad;
}

class EverySideOfEverySheet : public MainJobRun, public ::testing::WithParamInterface<Case> {
 protected:
  // The HAL service's process while it runs, else 0.
  static pid_t HalServicePid() {
    platform::ServiceStatus status;
    if (platform::query_service_status("DUNE9XHK_0000_0", status) != platform::kErrorSuccess ||
        status.current_state == platform::kServiceStopped) {
      return 0;
    }
    return static_cast<pid_t>(status.process_id);
  }
  void TearDown() override {
    // A case that failed half-way leaves no HAL of its root behind.
    if (const pid_t pid = HalServicePid(); pid > 0) ::kill(pid, SIGKILL);
  }
  fs::path WritePages() {
    const fs::path pages = root().directory() / "pages";
    fs::create_directories(pages);
    for (std::uint32_t s = 0; s < kSheets; ++s) {
      const std::string stem = "sheet" + std::to_string(s + 1);
      emulator::testing::WritePage(Faces()[s * 2], pages / (stem + ".png"));
      emulator::testing::WritePage(Faces()[s * 2 + 1], pages / (stem + "-back.png"));
    }
    return pages;
  }
};

TEST_P(EverySideOfEverySheet, EqualsItsReferenceOnBothRoads) {
  const Case c = GetParam();
  const fs::path pages = WritePages();
  const std::vector<std::string> common = {"--source", "duplex", "--mode", ModeName(c.mode), "--resolution",
                                           std::to_string(c.dpi), "--size", c.size, "--pages", pages.string()};
  auto run = [&](const char* road, const fs::path& out) {
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"--road", road, "--output", out.string()});
    return Run(arguments);
  };
  const fs::path adapter = Output("adapter"), whole = Output("whole");
  ASSERT_EQ(run("adapter", adapter), 0u);
  ASSERT_EQ(run("hal", whole), 0u);
  EXPECT_EQ(HalServicePid(), 0) << "the whole road's HAL service outlived its job";
  const bool colour = c.mode == Mode::kColour;
  const std::uint32_t height = kHeight * c.dpi / 300;
  for (std::uint32_t s = 0; s < kSheets; ++s) {
    for (const bool rear : {false, true}) {
      char name[40];
      std::snprintf(name, sizeof name, "page-%03u-%s.png", s + 1, rear ? "back" : "front");
      SCOPED_TRACE(name);
      const Side a = ReadSide(adapter / name, colour);
      const Side h = ReadSide(whole / name, colour);
      ASSERT_FALSE(a.samples.empty());
      // Every side ends at its sheet's last row: no backing, nothing cut.
      EXPECT_EQ(a.height, height);
      // The sheet's width at the resolution in every mode; line art is
      // scanned in a window of whole bytes, whose padding is no part of the page.
      const std::uint32_t pixels = kWidth * c.dpi / 300;
      const std::uint32_t window = colour || c.mode == Mode::kGray ? pixels : (pixels + 7) / 8 * 8;
      EXPECT_EQ(a.width, pixels);
      // The whole road gives the adapter road's bytes.
      EXPECT_EQ(h.width, a.width);
      EXPECT_EQ(h.height, a.height);
      if (h.samples != a.samples) {
        std::size_t i = 0;
        while (i < std::min(a.samples.size(), h.samples.size()) && a.samples[i] == h.samples[i]) ++i;
        ADD_FAILURE() << "the whole road differs from the adapter road first at sample " << i << " of "
                      << a.samples.size();
      }
      if (a.height != height || a.width != pixels) continue;
      const Reference want = Expect(Faces()[s * 2 + (rear ? 1 : 0)], rear, c, window, pixels, a.height);
      std::string first;
      EXPECT_EQ(Disallowed(a, want, pixels, c, first), 0u) << first;
    }
  }
  char extra[40];
  std::snprintf(extra, sizeof extra, "page-%03u-front.png", kSheets + 1);
  EXPECT_FALSE(fs::exists(adapter / extra));
  EXPECT_FALSE(fs::exists(whole / extra));
}

// Colour at every resolution the scanner offers and every other mode at
// 100, 300 and 600 dpi (where line art's whole bytes reach past the sheet and the scaling doubles
// every pixel), with the sheet shorter than its frame (where the backing
// must go); in a letter frame every mode at 300 dpi and colour at 100. A
// 600 dpi run costs about a minute, so each mode has one.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (std::uint32_t dpi : {100u, 150u, 200u, 300u, 400u, 500u, 600u}) cases.push_back({Mode::kColour, dpi, "auto"});
  for (Mode mode : {Mode::kGray, Mode::kLineart}) {
    for (std::uint32_t dpi : {100u, 300u, 600u}) cases.push_back({mode, dpi, "auto"});
  }
  for (Mode mode : {Mode::kColour, Mode::kGray, Mode::kLineart}) {
    cases.push_back({mode, 300, "letter"});
  }
  cases.push_back({Mode::kColour, 100, "letter"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ModesAndResolutions, EverySideOfEverySheet, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

}  // namespace
