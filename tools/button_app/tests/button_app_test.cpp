// The button application's stand-in against a fresh machine: JLDUNE9X
// registered, an imaging device seeded whose TWAIN_DS_PATH names the test
// data source, and duplex sheets scanned into PNG files that hold the
// source's pattern.
#include <gtest/gtest.h>
#include <png.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buttonhw/module/hardware_interface.h"
#include "buttonhw/session/tests/test_source.h"
#include "hal/buttons/button_events.h"
#include "buttonhw/wrapper/tests/wrap_fixture.h"
#include "platform/base/bitness.h"
#include "platform/com/class_registry.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "tools/button_app/button_app.h"
#include "tools/main_job/tests/shared_folder.h"

namespace {

using namespace twain;
using buttonhw_testing::kSourcePath;

// Runs batches and button waits of the button application against a scripted data source on a
// seeded machine root, and checks the files, the recorded module calls and the messages that come
// out. The fixture registers the hardware module and seeds unit 0000; tests add a second unit or
// spoil the setup as they need. Each scan needs a script put into the source first. Waits run on a
// thread of their own through OnePressWait, and the test wakes them by setting the paper-in event
// of a unit, after which the wait ends by itself because it is asked for one press.
constexpr const char* kModulePath = "C:\\Program Files (x86)\\Kestrelon\\Jumplink 4.0\\Hardware\\JLDUNE9X.dll";
constexpr const char* kDriverKey = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

// A decoded page. The defaults stand for a file that could not be read: width 0 and colour -1
// match no expected page, so a missing file fails the size check.
struct Png {
  std::uint32_t width = 0, height = 0;
  int colour = -1;
  std::vector<std::uint8_t> bytes;
};

// Decodes a whole file into rows laid end to end without padding between them, so byte x of row y
// is at y * row + x.
Png ReadPng(const std::filesystem::path& path) {
  Png out;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero. The
  // read structures are freed and an empty Png is returned, so a broken file looks the same to the
  // caller as a missing one.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.colour = png_get_color_type(png, info);
  // The row length comes from the file's own format: 150 pixels of 24 bits make 450 bytes, and 40
  // such rows make 18000.
  const std::size_t row = png_get_rowbytes(png, info);
  out.bytes.resize(row * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.bytes.data() + y * row, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// A machine with one started scanner, 0000, whose class key leads to the test data source. The
// module has to be in place before it is loaded, and the node and the class key have to carry the
// same driver key. Each test gets an empty pages folder under the machine root.
class ButtonApp : public buttonhw_testing::SourceTest {
 protected:
  void SetUp() override {
    SourceTest::SetUp();
    platform::testing::install_file(root(), JLDUNE9X_MODULE, kModulePath);
    {
      // ASSERT_TRUE comes before the call because the next line goes through the handle; without a
      // loaded module it would dereference nothing.
      auto module = platform::Library::load(kModulePath);
      ASSERT_TRUE(module);
      ASSERT_EQ(module->function<platform::DllRegisterServerFunction>("DllRegisterServer")(), platform::S_OK);
    }
    platform::SeededNode node;
    node.interface_path = "\\\\?\\root#image#0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    node.driver_key = kDriverKey;
    node.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
    ASSERT_EQ(platform::seed_device_node(root(), node), platform::kErrorSuccess);
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(platform::kClassKeyRoot) + kDriverKey, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    key.set_string("FriendlyName", "Kestrelon Duneskipper 9X");
    // This value sends the module to the scripted source, so what Source() was last given decides
    // what a batch receives.
    key.set_string("TWAIN_DS_PATH", kSourcePath);
    key.set_string("INPROC_CLSID", "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");
    key.set_string("HAL_CLSID", "{01234567-0000-0000-0000-000000000000}");
    output_ = root().directory() / "pages";
    std::filesystem::create_directories(output_);
    // Switched last, so the registration and the registry writes above ran under the bitness the
    // base setup left. The tests themselves then run as the 32-bit program that main makes of
    // itself.
    platform::set_process_bitness(platform::Bitness::X86);
  }
  void TearDown() override {
    // The bitness is process-wide and would carry over into the next test. Modules no longer in
    // use are released before the base class takes its part of the machine down.
    platform::set_process_bitness(platform::Bitness::X64);
    platform::CoFreeUnusedLibraries();
    SourceTest::TearDown();
  }

  // `sides` counts page sides, not sheets: 4 stands for two duplex sheets. A page is 150 by 40
  // pixels, which the byte counts in the tests are worked out from.
  testds::Script DuplexSheets(std::uint16_t sides, TW_INT16 bits, TW_INT16 pixel_type) {
    testds::Script script = buttonhw_testing::ScannerScript();
    script.announce = testds::Announcement::kDuringEnable;
    script.capabilities[CAP_DUPLEXENABLED].items = {1};
    script.pages = sides;
    script.duplex = true;
    script.page.width = 150;
    script.page.length = 40;
    script.page.bits_per_pixel = bits;
    script.page.pixel_type = pixel_type;
    return script;
  }

  // A further unit "#2", installed and started beside the model's own.
  void AddSecondUnit() {
    // Everything that tells the units apart differs: the key index 0001, the interface path, the
    // "#2" in the friendly name and the HAL class id. The data source path is the same, so both
    // units scan from the one script.
    const char* second_key = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
    platform::SeededNode node;
    node.interface_path = "\\\\?\\root#image#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    node.driver_key = second_key;
    node.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
    ASSERT_EQ(platform::seed_device_node(root(), node), platform::kErrorSuccess);
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(platform::kClassKeyRoot) + second_key, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    key.set_string("FriendlyName", "Kestrelon Duneskipper 9X #2");
    key.set_string("TWAIN_DS_PATH", kSourcePath);
    key.set_string("INPROC_CLSID", "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");
    key.set_string("HAL_CLSID", "{01234567-0000-0000-0000-000000000002}");
  }

  std::filesystem::path output_;
};

TEST_F(ButtonApp, TwoDuplexSheetsArriveAsFourFilesHoldingTheSourcesPattern) {
  struct Case {
    const char* name;
    _JLSCANMODE mode;
    TW_INT16 bits;
    TW_INT16 pixel_type;
    int colour;
  } cases[] = {
      {"colour", JLSCANMODE_COLOR, 24, TWPT_RGB, PNG_COLOR_TYPE_RGB},
      {"grey", JLSCANMODE_GREY, 8, TWPT_GRAY, PNG_COLOR_TYPE_GRAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases write the same file names, and a batch stops at a name that is taken, so the
    // pages of the colour case must go before the grey one runs.
    std::filesystem::remove_all(output_);
    std::filesystem::create_directories(output_);
    Source().Reset(DuplexSheets(4, c.bits, c.pixel_type));
    buttonapp::Options options;
    options.output_dir = output_;
    options.data_type = c.mode;
    const buttonapp::Run run = buttonapp::ScanBatch(options);
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.sides.size(), 4u);
    // Sides alternate front 0 and back 1, while the page number runs on over the sides: the second
    // sheet's front is page 3, side 0.
    const std::int32_t sides[] = {0, 1, 0, 1};
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(run.sides[i].page, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(run.sides[i].side, sides[i]);
      const Png png = ReadPng(run.sides[i].path);
      ASSERT_EQ(png.width, 150u);
      ASSERT_EQ(png.height, 40u);
      EXPECT_EQ(png.colour, c.colour);
      // Bytes in a row: 150 * 24 / 8 = 450 for colour and 150 * 8 / 8 = 150 for grey.
      const std::uint32_t row = 150u * static_cast<std::uint32_t>(c.bits) / 8;
      ASSERT_EQ(png.bytes.size(), std::size_t{row} * 40);
      for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < row; ++x) {
          // An ASSERT, so the first wrong byte ends the test instead of reporting up to 18000 of
          // them.
          ASSERT_EQ(png.bytes[y * row + x], testds::PatternByte(y, x)) << "row " << y << " byte " << x;
        }
      }
    }
    // The application's calls and the answers the tables give.
    std::vector<std::string> expected = {"CREATE {E3D53E14-75C1-4C41-BD0C-8602E8607A17} 00000000",
                                         "ISINSTALLED 1 00000000", "INITIALIZE 00000000", "CONFIG 00000000 00000000"};
    for (int page = 0; page < 4; ++page) {
      // A colour side is 450 * 40 = 18000 bytes of pixels, and the transfer is 80 bytes larger.
      // For grey the same sum is 150 * 40 + 80 = 6080, which replaces the text below.
      for (const char* step : {"START 00000000", "SCAN 18080 bytes 00000000", "FINISH 00000000"}) {
        std::string s = step;
        if (c.bits == 8 && s.rfind("SCAN", 0) == 0) s = "SCAN 6080 bytes 00000000";
        expected.push_back(s);
      }
      // The feeder is asked after every side. The first three answers let the batch go on; the one
      // after the fourth side is the different status with which it ends.
      expected.push_back(page < 3 ? "GETADFSTATUS 00000001" : "GETADFSTATUS C0000001");
    }
    expected.push_back("UNINITIALIZE 00000000");
    EXPECT_EQ(run.steps, expected);
  }
}

// The cases build on each other, as the machine is not set up afresh between them. In the second
// one the node is still off, yet the error is about the module, so the missing module is reported
// ahead of the missing scanner.
TEST_F(ButtonApp, AMachineWithoutTheScannerSaysSo) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* error;
  } cases[] = {
      {"node not started",
       [&] {
         platform::SeededNode node;
         node.interface_path = "\\\\?\\root#image#0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
         node.driver_key = kDriverKey;
         node.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
         // The same interface path and driver key as in SetUp, seeded again with the node not
         // started.
         node.enabled = false;
         ASSERT_EQ(platform::seed_device_node(root(), node), platform::kErrorSuccess);
       },
       "no installed scanner answers"},
      {"module unregistered",
       [&] {
         auto module = platform::Library::load(kModulePath);
         ASSERT_EQ(module->function<platform::DllRegisterServerFunction>("DllUnregisterServer")(), platform::S_OK);
       },
       "no hardware module is registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    buttonapp::Options options;
    options.output_dir = output_;
    EXPECT_EQ(buttonapp::ScanBatch(options).error, c.error);
    // SetUp made this folder, so it exists; a batch that finds no scanner must leave nothing in
    // it.
    EXPECT_TRUE(std::filesystem::is_empty(output_));
  }
}

TEST_F(ButtonApp, ADataSourceThatFailsMidPageEndsTheBatchWithAClearError) {
  testds::Script script = DuplexSheets(4, 24, TWPT_RGB);
  // The failure is put on the memory transfer, the call that fetches image data, so the scan has
  // begun by the time it strikes.
  script.faults.push_back({DAT_IMAGEMEMXFER, MSG_GET, 0, testds::Fault::Kind::kFail, TWCC_OPERATIONERROR});
  Source().Reset(script);
  buttonapp::Options options;
  options.output_dir = output_;
  const buttonapp::Run run = buttonapp::ScanBatch(options);
  EXPECT_NE(run.error, "");
  // Four sides were scripted, but the failing one is not listed as a finished side.
  EXPECT_TRUE(run.sides.empty());
  // The interface is closed as the last step on the error path too, just as after a full batch.
  EXPECT_EQ(run.steps.back(), "UNINITIALIZE 00000000");
}

// The folder is made ready before the scanner is touched: one that is not
// there is made, one that cannot be feeds no sheet.
TEST_F(ButtonApp, TheOutputFolderIsReadyBeforeTheFirstSheet) {
  buttonapp::Options options;
  // Neither "new" nor "folder" exists yet, so the batch has to make both levels.
  options.output_dir = output_ / "new" / "folder";
  Source().Reset(DuplexSheets(2, 24, TWPT_RGB));
  buttonapp::Run run = buttonapp::ScanBatch(options);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.sides.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(options.output_dir / "page-001-front.png"));

  // A second batch into the folder: its first page's name is taken, so no
  // sheet is fed and the first batch's page stays.
  const auto first_size = std::filesystem::file_size(options.output_dir / "page-001-front.png");
  // A fresh script gives the source sheets to feed again; without it, an unfed feeder would prove
  // nothing about the name check.
  Source().Reset(DuplexSheets(2, 24, TWPT_RGB));
  run = buttonapp::ScanBatch(options);
  EXPECT_NE(run.error.find((options.output_dir / "page-001-front.png").string() + " is there already"),
            std::string::npos)
      << run.error;
  // rfind with position 0 returns 0 just when the step begins with START. Other steps may be
  // there, since this batch is allowed to open the scanner before it stops.
  for (const std::string& step : run.steps) EXPECT_NE(step.rfind("START", 0), 0u) << "a sheet was fed";
  EXPECT_EQ(std::filesystem::file_size(options.output_dir / "page-001-front.png"), first_size);

  std::FILE* file = std::fopen((output_ / "a-file").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // The parent is a plain file, so no folder can be made below it, whatever the user's rights are.
  options.output_dir = output_ / "a-file" / "pages";
  Source().Reset(DuplexSheets(2, 24, TWPT_RGB));
  run = buttonapp::ScanBatch(options);
  EXPECT_NE(run.error.find("cannot make the output folder " + options.output_dir.string()), std::string::npos)
      << run.error;
  // Stricter than the case before: here not even CREATE may be recorded. The message, with its
  // front(), is evaluated only when the check fails, so an empty list is not read.
  EXPECT_TRUE(run.steps.empty()) << "the scanner was used: " << run.steps.front();
  EXPECT_TRUE(run.sides.empty());
}

}  // namespace

// A further unit's number comes from the "#N" its installation appends; any
// other name is the model's own unit.
TEST(ButtonAppUnits, TheUnitNumberIsTheInstallationsSuffix) {
  const struct {
    const char* name;
    std::int32_t unit;
  } cases[] = {
      {"Kestrelon Duneskipper 9X", 0},     {"Kestrelon Duneskipper 9X #2", 2},
      {"Kestrelon Duneskipper 9X #17", 17}, {"Kestrelon Duneskipper 9X #", 0},
      {"Kestrelon Duneskipper 9X #2a", 0},  {"Kestrelon Duneskipper 9X #99999999", 0},
      {"#3", 0},                            {"Scanner #3", 3},
  };
  // The number counts only when digits alone follow the "#" and some name stands before it: "#2a",
  // a bare "#" and "#3" by itself give 0. So does 99999999, which is not taken as a unit, while
  // "Scanner #3" shows that the model name does not matter.
  for (const auto& c : cases) EXPECT_EQ(buttonapp::UnitNumber(c.name), c.unit) << c.name;
}

// A further unit "#2" beside the model's own: a batch for unit 2 tells the
// module the number and scans there; a unit the machine lacks answers none.
TEST_F(ButtonApp, ABatchForAFurtherUnitScansThatUnitOrSaysItIsMissing) {
  // An ASSERT inside a helper leaves only the helper. This wrapper ends the test as well, so it
  // does not go on without the second unit.
  ASSERT_NO_FATAL_FAILURE(AddSecondUnit());
  Source().Reset(DuplexSheets(2, 24, TWPT_RGB));
  buttonapp::Options options;
  options.output_dir = output_;
  options.unit = 2;
  const buttonapp::Run run = buttonapp::ScanBatch(options);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.sides.size(), 2u);
  // Guards the two indexed reads below, which would run past the end of a shorter list.
  ASSERT_GE(run.steps.size(), 3u);
  // The number is set after CREATE and before ISINSTALLED, so the installed check already concerns
  // unit 2. A batch for the model's own unit has no such step.
  EXPECT_EQ(run.steps[1], "SET_FRIENDLY_NUMBER 2 00000000");
  EXPECT_EQ(run.steps[2], "ISINSTALLED 1 00000000");

  // With the earlier pages gone, a taken file name cannot be the reason the next batch fails.
  std::filesystem::remove_all(output_);
  options.unit = 3;
  EXPECT_EQ(buttonapp::ScanBatch(options).error, "no installed scanner answers");
}

// The application's wait for one press on a thread of its own: its lines
// as they come, and what it returned.
class OnePressWait {
 public:
  // Starts the wait at once. Lines arrive on the wait's thread, so they are stored under the mutex
  // and each one wakes Said, which checks again whether it has all it was asked for.
  explicit OnePressWait(const buttonapp::Options& options)
      : options_(options), thread_([this] {
          const std::string result = buttonapp::WaitForPresses(options_, 1, [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            said_.notify_all();
          }, &last_);
          // The result and the end flag change under one lock, and the notification lets a Said
          // that is still waiting give up now instead of at its time limit.
          std::lock_guard lock(mutex_);
          error_ = result;
          ended_ = true;
          said_.notify_all();
        }) {}
  // Covers a test that leaves before calling Ended: destroying a thread that is still joinable
  // would terminate the program. The join blocks until the wait has ended, so the press must still
  // come.
  ~OnePressWait() {
    if (thread_.joinable()) thread_.join();
  }
  // Whether every one of `lines` came before the wait ended.
  bool Said(const std::vector<std::string>& lines) {
    // True needs all lines seen and the wait still running. If it ended early with an error, or 30
    // seconds pass, the answer is false, even when the lines had come before the end.
    std::unique_lock lock(mutex_);
    return said_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_ || SeenAll(lines); }) && !ended_;
  }
  // Its end: the lines and what it returned.
  std::pair<std::vector<std::string>, std::string> Ended() {
    // To be called once, as a second join would throw. After the join no other thread touches the
    // lines or the error, so they are read without the lock.
    thread_.join();
    return {lines_, error_};
  }

 private:
  // The caller holds mutex_. Order and further lines do not matter, so two units may announce
  // themselves either way round.
  bool SeenAll(const std::vector<std::string>& lines) const {
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  // A copy of its own, so the thread does not depend on how long the caller's options live.
  const buttonapp::Options options_;
  std::mutex mutex_;
  std::condition_variable said_;
  std::vector<std::string> lines_;
  std::string error_;
  mainjob::RunEnding last_;
  bool ended_ = false;
  // Declared last because members are initialised in this order: the thread starts using the
  // mutex, the lines and the flag as soon as it is made.
  std::thread thread_;
};

// The model's own unit unplugged (its node installed, not started) and a
// further unit there: the wait begins on both, and the further unit's
// paper put in scans its feeder.
TEST_F(ButtonApp, TheWaitServesAFurtherUnitWhileTheFirstIsUnplugged) {
  ASSERT_NO_FATAL_FAILURE(AddSecondUnit());
  platform::SeededNode first;
  first.interface_path = "\\\\?\\root#image#0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  first.driver_key = kDriverKey;
  first.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
  // Off, but still installed, so the wait is expected to announce this unit along with the second
  // one.
  first.enabled = false;
  ASSERT_EQ(platform::seed_device_node(root(), first), platform::kErrorSuccess);
  Source().Reset(DuplexSheets(2, 24, TWPT_RGB));

  buttonapp::Options options;
  options.output_dir = output_;
  OnePressWait waiting(options);
  EXPECT_TRUE(waiting.Said({"waiting for the button of Kestrelon Duneskipper 9X",
                            "waiting for the button of Kestrelon Duneskipper 9X #2"}));
  // The further unit's HAL sees paper put in (set even when the wait did
  // not begin, so the thread ends).
  platform::Created<platform::Event> paper_in = platform::Event::create(
      platform::EventReset::kAuto, false, hal::PaperInButtonEventName("Kestrelon Duneskipper 9X #2"));
  // EXPECT rather than ASSERT, so the test goes on to Ended and reports what the wait said.
  EXPECT_TRUE(paper_in.ok());
  if (paper_in.ok()) paper_in.object.set();
  const auto [lines, error] = waiting.Ended();
  EXPECT_EQ(error, "");
  // The line names the unit that was woken and counts sides: one duplex sheet gives 2.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "scanner #2 press 1: scanned 2 page sides"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::filesystem::exists(output_ / "scanner-2" / "press-001" / "page-001-front.png"));
}

namespace {

// A further unit's folder (scanner-2) in a group's scans folder, as another
// user finds it while the application waits: their link planted at
// scanner-2, their link swapped in for scanner-2, or the output folder
// itself swapped for their link. The press's folders are walked from the
// output folder opened before the wait: a link of theirs is refused, naming
// it, and the pages of a press made in the moved folder are said there;
// nothing reaches their folder, and the wait ends saying a press was not
// saved where the output folder says.
TEST_F(ButtonApp, AFurtherUnitsFoldersAreMadeFromTheOutputFolderOpenedBeforeTheWait) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
  ASSERT_NO_FATAL_FAILURE(AddSecondUnit());
  // Planted puts the link there before the wait begins; the other two let the wait begin on real
  // folders and change the names under it afterwards.
  enum class Meddling { kPlanted, kSwapped, kOutputSwapped };
  for (const Meddling meddling : {Meddling::kPlanted, Meddling::kSwapped, Meddling::kOutputSwapped}) {
    SCOPED_TRACE(static_cast<int>(meddling));
    const mainjob::testing::SharedFolder shared;
    const std::filesystem::path elsewhere = shared.path() / "elsewhere";
    const std::filesystem::path output = shared.path() / "scans";
    const std::filesystem::path unit = output / "scanner-2";
    // The other user's folder gets a scanner-2 of its own, so that with the output folder swapped
    // the path output/scanner-2 still resolves. Pages written by path would then land there and be
    // found by the checks at the end.
    ASSERT_TRUE(mainjob::testing::AsNobody([&] {
      return ::mkdir(elsewhere.c_str(), 0777) == 0 && ::mkdir((elsewhere / "scanner-2").c_str(), 0777) == 0;
    }));
    std::filesystem::create_directory(output);
    // Open to everyone, so the second user can rename entries and place links in it.
    std::filesystem::permissions(output, std::filesystem::perms::all);
    // When the output folder itself is swapped, scanner-2 is left for the application to make.
    if (meddling == Meddling::kSwapped) {
      std::filesystem::create_directory(unit);
      std::filesystem::permissions(unit, std::filesystem::perms::all);
    }
    if (meddling == Meddling::kPlanted) {
      ASSERT_TRUE(mainjob::testing::AsNobody([&] { return ::symlink(elsewhere.c_str(), unit.c_str()) == 0; }));
    }
    Source().Reset(DuplexSheets(2, 24, TWPT_RGB));
    buttonapp::Options options;
    options.output_dir = output;
    OnePressWait waiting(options);
    // The names may change only after this line has come, since the output folder has to be open
    // by then; changed earlier, the case would test something else.
    EXPECT_TRUE(waiting.Said({"waiting for the button of Kestrelon Duneskipper 9X #2"}));
    const std::filesystem::path swapped = meddling == Meddling::kOutputSwapped ? output : unit;
    if (meddling != Meddling::kPlanted) {
      EXPECT_TRUE(mainjob::testing::AsNobody([&] {
        // The rename comes first because symlink does not replace an existing name; the real
        // folder stays reachable under "-moved".
        return ::rename(swapped.c_str(), (swapped.string() + "-moved").c_str()) == 0 &&
               ::symlink(elsewhere.c_str(), swapped.c_str()) == 0;
      }));
    }
    platform::Created<platform::Event> paper_in = platform::Event::create(
        platform::EventReset::kAuto, false, hal::PaperInButtonEventName("Kestrelon Duneskipper 9X #2"));
    EXPECT_TRUE(paper_in.ok());
    if (paper_in.ok()) paper_in.object.set();
    const auto [lines, error] = waiting.Ended();
    const passwd* nobody_entry = ::getpwnam("nobody");
    // The message gives the user as a number, so the id is looked up, with 65534 for a system that
    // has no such entry.
    const std::string nobody = std::to_string(nobody_entry != nullptr ? nobody_entry->pw_uid : 65534);
    std::string press;
    if (meddling == Meddling::kOutputSwapped) {
      // An open folder stays the same folder when it is renamed, so the pages follow it into
      // scans-moved, and the line must say where they really are.
      const std::filesystem::path pages = shared.path() / "scans-moved" / "scanner-2" / "press-001";
      press = "scanner #2 press 1: scanned 2 page sides in " + pages.string() + ": " +
              (unit / "press-001").string() + " no longer names the folder they were written in";
      EXPECT_TRUE(std::filesystem::exists(pages / "page-001-front.png"));
    } else {
      // The link refused: its place was walked from the opened output folder.
      press = "scanner #2 press: the output folder " + unit.string() + " is a link of user " + nobody +
              " in a folder other users can write: refused (0 page sides kept)";
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), press), lines.end()) << ::testing::PrintToString(lines);
    // The wait's own result repeats the press's line word for word, so a caller that reads just
    // the result still learns which folder was concerned.
    EXPECT_EQ(error, "1 press not saved where the output folder says; the last: " + press);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "scanner-2"));
    std::size_t held = 0;
    // Counts whatever is not a directory in the whole tree, since the folders made at the start
    // are expected to be there. This also catches a file dropped beside scanner-2, which the check
    // above would not see.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(elsewhere)) held += entry.is_directory() ? 0 : 1;
    EXPECT_EQ(held, 0u) << "something was made in the other user's folder";
  }
}

}  // namespace
