// A folder of page images in the feeder: PNG and PNM, fronts and rears,
// stated resolutions, refusal of damaged files; a duplex sheet read through
// the bridge to its end of page, and the decoded trace of the scan.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

#include "emulator/tests/emulator_fixture.h"
#include "emulator/tests/scan_test_support.h"
#include "emulator/scan/feeder.h"

namespace emulator::testing {

namespace fs = std::filesystem;

// A page whose pixel (x, y) is (x, y, 99) modulo 256.
Bytes gradient(std::uint32_t w, std::uint32_t h) {
  // Widening w before the multiplication keeps the byte count in size_t, so a large page does not
  // wrap in 32 bits. Rows are packed at 3 bytes a pixel, as the PNG writer and the row comparisons
  // expect.
  Bytes rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
      // The casts do the modulo: pixel (300, 260) holds 44, 4, 99.
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 99;
    }
  }
  return rgb;
}

// Outside the unnamed namespace because the StoredTray tests, in another namespace, call it too.
// It returns void as ASSERT_TRUE requires; a failed write ends this helper but not the calling
// test.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, const Bytes& rgb) {
  // The braces zero the whole struct, including the opaque pointer, which libpng's simplified
  // writer wants null before it starts.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are packed without padding, which is how
  // gradient() lays them out.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) << image.message;
}

// Writes binary PGM: a text header, then one byte a pixel, so 600 x 700 gives 420000 equal bytes.
// The "# rear" line makes the reader cope with a comment in the header.
void write_pgm(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t level) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n# rear\n" << w << " " << h << "\n255\n" << std::string(std::size_t{w} * h, static_cast<char>(level));
}

namespace {

class PageFolder : public EmulatorTest {
 protected:
  fs::path folder() { return root().directory() / "pages"; }
  void SetUp() override {
    // The base fixture goes first, because folder() lies below the root it provides.
    EmulatorTest::SetUp();
    fs::create_directories(folder());
  }
};

// The files are written b before a, so the listing proves ordering by name. Three files make two
// sheets, since b-back.pgm becomes the rear of b.png, and the two faces of a sheet may differ in
// format.
TEST_F(PageFolder, SheetsInNameOrderWithTheirRears) {
  write_png(folder() / "b.png", 600, 700, gradient(600, 700));
  write_pgm(folder() / "b-back.pgm", 600, 700, 40);
  write_png(folder() / "a@150dpi.png", 300, 350, gradient(300, 350));
  // Emptied first because the listing and the sheet count below cover the whole tray.
  control("tray 1 clear");
  EXPECT_EQ(control("load 1 " + folder().string()), "loaded 2\n");
  EXPECT_EQ(control("tray 1"), "a@150dpi.png\nb.png\n");
  EXPECT_EQ(state("sheets"), "2");
}

// The good a.png sorts ahead of the bad b.png, so a load that added sheets as it read them would
// leave a.png in the tray.
TEST_F(PageFolder, ADamagedFileLeavesTheTrayAsItWas) {
  write_png(folder() / "a.png", 600, 700, gradient(600, 700));
  std::ofstream(folder() / "b.png") << "not a png";
  control("paper 1 1");
  // Calls the exported function directly, so that both its result, 0 for a refusal, and the text
  // it leaves in the reply can be checked.
  auto fn = reinterpret_cast<int (*)(const char*, char*, std::uint32_t)>(bridge().symbol("NvEmu_Control"));
  char reply[512];
  EXPECT_FALSE(fn(("load 1 " + folder().string()).c_str(), reply, sizeof reply));
  EXPECT_NE(std::string(reply).find("b.png"), std::string::npos) << reply;
  EXPECT_EQ(control("tray 1"), "synthetic-1\n");
}

// Runs a control command that must fail; returns its complaint.
std::string refused(const LoadedBridge& bridge, const std::string& command) {
  // EXPECT_EQ rather than ASSERT_EQ below, since a function that returns a value cannot use the
  // fatal form. The zeroed buffer yields an empty string if nothing is written to it.
  auto fn = reinterpret_cast<int (*)(const char*, char*, std::uint32_t)>(bridge.symbol("NvEmu_Control"));
  char reply[1024] = {};
  EXPECT_EQ(fn(command.c_str(), reply, sizeof reply), 0) << command;
  return reply;
}

TEST_F(PageFolder, FoldersThatCannotBeLoadedAreRefusedWithTheFileNamed) {
  // The first three share one complaint: 20 is below the range, 5000 above it, and x is no number.
  // The others fail for want of a front and for missing data.
  struct Case {
    const char* file;
    const char* says;
    bool cut = false;  // the file ends halfway through its image
  } cases[] = {
      {"a@20dpi.png", "50-1200 dpi"},
      {"a@5000dpi.png", "50-1200 dpi"},
      {"a@xdpi.png", "50-1200 dpi"},
      {"x-back.png", "rear image without its front"},
      {"half.png", "the file is cut short", true},
  };
  // Puts in the one sheet, synthetic-1, that has to survive each refusal below.
  control("paper 1 1");
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so the file named in the reply can only be this
    // case's.
    fs::remove_all(folder());
    fs::create_directories(folder());
    write_png(folder() / c.file, 60, 70, gradient(60, 70));
    // Halving keeps the start of the file with its PNG signature, so it still looks like a PNG and
    // fails for its missing end.
    if (c.cut) fs::resize_file(folder() / c.file, fs::file_size(folder() / c.file) / 2);
    // Refill matters here as well: it replaces the tray, so it must not drop the old sheets before
    // the new files have proved good.
    for (const char* verb : {"load", "refill"}) {
      const std::string reply = refused(bridge(), std::string(verb) + " 1 " + folder().string());
      EXPECT_NE(reply.find(c.file), std::string::npos) << reply;
      EXPECT_NE(reply.find(c.says), std::string::npos) << reply;
      EXPECT_EQ(control("tray 1"), "synthetic-1\n") << "the tray is as it was";
    }
  }
}

TEST_F(PageFolder, RefillReplacesTheTrayWhole) {
  write_png(folder() / "a.png", 60, 70, gradient(60, 70));
  // Three sheets that must all be gone after the refill, where a load would have kept them.
  control("paper 1 3");
  EXPECT_EQ(control("refill 1 " + folder().string()), "loaded 1\n");
  EXPECT_EQ(control("tray 1"), "a.png\n");
  // A folder name with spaces comes whole.
  const fs::path spaced = root().directory() / "my pages";
  fs::create_directories(spaced);
  write_png(spaced / "b c.png", 60, 70, gradient(60, 70));
  // Load appends: a.png from the refill stays in front and the new sheet follows it.
  EXPECT_EQ(control("load 1 " + spaced.string()), "loaded 1\n");
  EXPECT_EQ(control("tray 1"), "a.png\nb c.png\n");
}

TEST_F(PageFolder, TheTrayHoldsAThousandSheetsAtMost) {
  // Fills the tray exactly to its limit, so a single further sheet, from a folder or synthetic, is
  // already too many.
  control("paper 1 1000");
  write_png(folder() / "a.png", 60, 70, gradient(60, 70));
  EXPECT_NE(refused(bridge(), "load 1 " + folder().string()).find("at most 1000 sheets"), std::string::npos);
  EXPECT_NE(refused(bridge(), "load 1 synthetic 1").find("at most 1000 sheets"), std::string::npos);
  EXPECT_EQ(state("sheets"), "1000");
}

TEST_F(PageFolder, DuplexSheetThroughTheBridgeToItsEndOfPage) {
  const Bytes front = gradient(600, 700);
  write_png(folder() / "p1.png", 600, 700, front);
  write_pgm(folder() / "p1-back.pgm", 600, 700, 40);
  control("tray 1 clear");
  control("load 1 " + folder().string());
  // Cleared after the load, so that the trace read at the end starts with the scan's own commands.
  control("trace 1 clear");

  Exchanger io = exchanger();
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
  // Reserves the unit (0x16) between setting the window and starting the scan; the release after
  // the last block is its counterpart.
  ASSERT_TRUE(io.do_io(Bytes{0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0).ok);
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  Bytes front_raw, rear_raw;
  Exchange e;
  // Blocks alternate, front then rear. The bound of 20 rounds keeps a device that never reports
  // the end from hanging the test.
  for (int i = 0; i < 20; ++i) {
    e = io.do_image(image_read_cdb(), kBlockBytes);
    // Checked on the front's turn alone: both sides deliver equally many blocks, so the page ends
    // where a front would be due. The record that ended the loop stays in e for the checks after
    // it.
    if (e.info_status != 1) break;
    ASSERT_TRUE(e.ok);
    front_raw.insert(front_raw.end(), e.data.begin(), e.data.end());
    Exchange rear = io.do_image(image_read_cdb(), kBlockBytes);
    ASSERT_TRUE(rear.ok);
    ASSERT_EQ(rear.block_size, e.block_size) << "both sides deliver equal blocks";
    rear_raw.insert(rear_raw.end(), rear.data.begin(), rear.data.end());
  }
  EXPECT_EQ(e.info_status, 3u) << "end of page in the information record";
  EXPECT_EQ(e.block_size, 0u);
  ASSERT_TRUE(io.do_io(release_cdb(), {}, 0).ok);

  // The rear sensor meets the sheet 135 lines after the front one; both
  // sides are equally long.
  const std::uint32_t top = 30, rear_top = 30 + 135;
  ASSERT_EQ(front_raw.size(), std::size_t{rear_top + 700 + 8} * kRawLineBytes);
  ASSERT_EQ(rear_raw.size(), front_raw.size());
  // Paper row 5, sheet column 7 sits at sensor pixel 11; the rear is mirrored.
  const std::size_t row = std::size_t{top + 5} * kRawLineBytes;
  const std::size_t rear_row = std::size_t{rear_top + 5} * kRawLineBytes;
  // The sheet's left edge is at sensor pixel 4, so column 7 is pixel 11, at byte 33 of the line;
  // gradient() gave it 7, 5, 99.
  EXPECT_EQ(front_raw[row + 11 * 3 + 0], 7);
  EXPECT_EQ(front_raw[row + 11 * 3 + 1], 5);
  EXPECT_EQ(front_raw[row + 11 * 3 + 2], 99);
  // The 600 columns span sensor pixels 4 to 603. Mirrored, the sheet's first column lands on the
  // last of them, 603, and pixel 3 just outside shows the backing.
  EXPECT_EQ(rear_raw[rear_row + (4 + 599) * 3], 40);
  EXPECT_EQ(rear_raw[rear_row + 3 * 3], 200) << "backing left of the sheet";
  EXPECT_EQ(state("sheets"), "0");

  const std::string trace = control("trace 1");
  EXPECT_NE(trace.find("0x1B SCAN len=0 out=0 in=0 good"), std::string::npos) << trace;
  // The count delivered equals the length asked, so this was a full block.
  EXPECT_NE(trace.find("READ(10) type=0x00 q=0x0A0D len=2091744 out=0 in=2091744 good"), std::string::npos);
  EXPECT_NE(trace.find("end-of-page"), std::string::npos);
  EXPECT_NE(trace.find("0x17 RELEASE UNIT"), std::string::npos);
}

}  // namespace
}  // namespace emulator::testing

namespace emulator {
namespace {

namespace fs = std::filesystem;

// The tray lives in the device's folder: a bus that starts again over the
// same folder (a host restarted after a crash) finds the same sheets, with
// the same pixels, and page files go with the sheets that leave.
class StoredTray : public platform::testing::MachineRootTest {
 protected:
  fs::path devices() { return root().directory() / "devices"; }
  fs::path tray_folder() { return devices() / kDefaultSerial / "tray"; }
  // Counts the stored page images, leaving out the entry named "tray". The folder must exist
  // already, or the iterator throws.
  std::size_t page_files() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tray_folder())) n += e.path().filename() != "tray";
    return n;
  }
};

TEST_F(StoredTray, ARestartedHostHasTheTray) {
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  testing::write_png(pages / "p1.png", 90, 80, testing::gradient(90, 80));
  testing::write_pgm(pages / "p1-back.pgm", 90, 80, 40);
  testing::write_png(pages / "p2@150dpi.png", 45, 40, testing::gradient(45, 40));
  {
    // The inner scope destroys this bus before the next one opens the same folder, which plays the
    // part of the restart.
    Bus bus(StateFolder::at(devices()));
    bus.add_device(DeviceConfig{});
    bus.control("paper 1 1");
    EXPECT_EQ(bus.control("load 1 " + pages.string()), "loaded 2\n");
  }
  fs::remove_all(pages);  // the tray keeps copies of its own
  // The front and rear of p1 and the front of p2; the synthetic sheet has no page file.
  EXPECT_EQ(page_files(), 3u);
  {
    Bus bus(StateFolder::at(devices()));
    bus.add_device(DeviceConfig{});
    EXPECT_EQ(bus.control("tray 1"), "synthetic-1\np1.png\np2@150dpi.png\n");
    bus.control("load 1 synthetic 1");
    // Numbering goes on after the restart: the new sheet is synthetic-2, not a second synthetic-1.
    EXPECT_EQ(bus.control("tray 1"), "synthetic-1\np1.png\np2@150dpi.png\nsynthetic-2\n");
    bus.control("tray 1 clear");
  }
  EXPECT_EQ(page_files(), 0u) << "cleared sheets take their page files along";
  // A third start shows that the clearing was stored too, not just the loading.
  Bus bus(StateFolder::at(devices()));
  bus.add_device(DeviceConfig{});
  EXPECT_EQ(bus.control("tray 1"), "");
}

// A load whose caller went away while its files were read (a Ctrl-C in the
// front end) loads nothing and keeps none of their copies; one still wanted loads.
TEST_F(StoredTray, ALoadItsCallerGaveUpLoadsNothing) {
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  testing::write_png(pages / "p1.png", 90, 80, testing::gradient(90, 80));
  Bus bus(StateFolder::at(devices()));
  bus.add_device(DeviceConfig{});
  bus.control("paper 1 1");
  for (const char* verb : {"load", "refill"}) {
    SCOPED_TRACE(verb);
    // The callback tells whether the caller still waits; false makes the load throw. Refill gets
    // the same check, as it must not give up the old tray for a load that is abandoned.
    EXPECT_THROW(bus.control(std::string(verb) + " 1 " + pages.string(), [] { return false; }), std::invalid_argument);
    EXPECT_EQ(bus.control("tray 1"), "synthetic-1\n");
    EXPECT_EQ(page_files(), 0u);
  }
  EXPECT_EQ(bus.control("refill 1 " + pages.string(), [] { return true; }), "loaded 1\n");
  EXPECT_EQ(bus.control("tray 1"), "p1.png\n");
}

TEST_F(StoredTray, PageFilesGiveTheirPixelsRowByRow) {
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  const testing::Bytes rgb = testing::gradient(300, 260);
  testing::write_png(pages / "p.png", 300, 260, rgb);
  // Reads the folder without a bus, with the tray folder as the place for the copies.
  const std::vector<Sheet> sheets = Feeder::read_folder(pages, StateFolder::at(tray_folder()));
  ASSERT_EQ(sheets.size(), 1u);
  // Refers into the sheet list, which therefore has to outlive it.
  const PageSource& face = *sheets[0].front;
  testing::Bytes row(300 * 3);
  // In order, skipping, and back to an earlier row (which starts over).
  for (std::uint32_t y : {0u, 1u, 7u, 259u, 3u}) {
    face.row(y, row);
    // A row is 300 * 3 = 900 bytes, so row 7 starts at byte 6300 of the drawn page.
    EXPECT_TRUE(std::equal(row.begin(), row.end(), rgb.begin() + y * 900)) << "row " << y;
  }
}

// The simplified writer has no interlacing: the full interface writes it.
// A function of its own, so that no caller's locals live across setjmp.
bool WriteInterlacedRgba(const fs::path& file, testing::Bytes& pixels, std::uint32_t width, std::uint32_t height) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return false;
  // With no error handlers given, libpng reports a failure by jumping to the setjmp point below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Built and filled before setjmp, so its contents are still well defined if libpng jumps back.
  // The entries point into pixels, which must stay in place until the write is done.
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = &pixels[std::size_t{y} * width * 4];
  // Zero on the first pass; a libpng error comes back here with another value, and the structs and
  // the file are released before reporting failure.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows.data());
  // Writes header, image and end in one call, working out the interlace passes from the full rows
  // set above.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a late write error also counts as failure.
  return std::fclose(out) == 0;
}

// Transparent parts of a page image lie on white paper: every PNG shape that
// carries transparency (RGBA, gray with alpha, a palette with tRNS,
// interlaced or not) gives its pixels laid over white.
TEST_F(StoredTray, TransparentAreasOfAPageShowWhitePaper) {
  struct Case {
    const char* name;
    png_uint_32 format;
    bool interlaced;
  };
  const fs::path pages = root().directory() / "pages";
  constexpr std::uint32_t kW = 40, kH = 30;
  for (const Case& c : {Case{"rgba", PNG_FORMAT_RGBA, false}, Case{"gray-alpha", PNG_FORMAT_GA, false},
                        Case{"palette", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP, false},
                        Case{"rgba-interlaced", PNG_FORMAT_RGBA, true}}) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's image, so that exactly one sheet is read back.
    fs::remove_all(pages);
    fs::create_directories(pages);
    // Left half opaque dark, a band half transparent, the rest clear.
    const std::uint32_t channels = PNG_IMAGE_SAMPLE_CHANNELS(c.format & ~PNG_FORMAT_FLAG_COLORMAP);
    testing::Bytes pixels(std::size_t{kW} * kH * channels);
    testing::Bytes want(std::size_t{kW} * kH * 3);
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        // With kW = 40, columns 0 to 19 get 255, 20 to 29 get 128 and 30 to 39 get 0.
        const std::uint8_t alpha = x < kW / 2 ? 255 : x < kW * 3 / 4 ? 128 : 0;
        const std::uint8_t level = static_cast<std::uint8_t>(20 + y);
        std::uint8_t* p = &pixels[(std::size_t{y} * kW + x) * channels];
        for (std::uint32_t k = 0; k + 1 < channels; ++k) p[k] = level;
        p[channels - 1] = alpha;
        // Blends over white, rounded to nearest by the 127. Level 20 at alpha 128 gives (2560 +
        // 32385 + 127) / 255 = 137; alpha 255 keeps 20 and alpha 0 gives 255. The comparison is
        // exact, so the rounding has to agree with the reader's.
        const std::uint8_t over = static_cast<std::uint8_t>((level * alpha + 255 * (255 - alpha) + 127) / 255);
        std::fill_n(&want[(std::size_t{y} * kW + x) * 3], 3, over);
      }
    }
    const fs::path file = pages / (std::string(c.name) + ".png");
    if (c.interlaced) {
      ASSERT_TRUE(WriteInterlacedRgba(file, pixels, kW, kH));
    } else {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      image.width = kW;
      image.height = kH;
      image.format = c.format;
      testing::Bytes colormap;
      const void* map = nullptr;
      testing::Bytes data = pixels;
      if ((c.format & PNG_FORMAT_FLAG_COLORMAP) != 0) {
        // One palette entry per (level, alpha) pair the page uses.
        std::vector<std::array<std::uint8_t, 4>> entries;
        // The palette image holds one index byte a pixel in place of four samples.
        data.assign(std::size_t{kW} * kH, 0);
        for (std::size_t i = 0; i < data.size(); ++i) {
          const std::array<std::uint8_t, 4> e{pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2], pixels[i * 4 + 3]};
          auto found = std::find(entries.begin(), entries.end(), e);
          if (found == entries.end()) found = entries.insert(entries.end(), e);
          data[i] = static_cast<std::uint8_t>(found - entries.begin());
        }
        // 30 levels with 3 alphas make 90 entries. Above 256 the index bytes would have wrapped
        // and a PNG palette could not hold them.
        ASSERT_LE(entries.size(), 256u);
        for (const auto& e : entries) colormap.insert(colormap.end(), e.begin(), e.end());
        image.colormap_entries = static_cast<png_uint_32>(entries.size());
        // Taken once the colormap is complete, since growing the vector may move its storage. For
        // the other formats map stays null.
        map = colormap.data();
      }
      ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, data.data(), 0, map)) << image.message;
    }
    const std::vector<Sheet> sheets = Feeder::read_folder(pages, StateFolder::at(tray_folder()));
    ASSERT_EQ(sheets.size(), 1u);
    const PageSource& face = *sheets[0].front;
    testing::Bytes row(kW * 3);
    for (std::uint32_t y = 0; y < kH; ++y) {
      face.row(y, row);
      // want holds the page already laid over white, so one comparison serves gray, palette and
      // interlaced files alike.
      ASSERT_TRUE(std::equal(row.begin(), row.end(), want.begin() + std::size_t{y} * kW * 3)) << "row " << y;
    }
  }
}

}  // namespace
}  // namespace emulator
