// Scan windows against the emulated scanner: every window the adapter asks
// for is accepted, gives the golden descriptor and stage lists, and is taken
// by the device; refused windows keep their status and are never scanned.
#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/sync/kernel_objects.h"

namespace oem::testing {
namespace {

namespace ip = oemdriver::imageproc;

struct GoldenRow {
  std::uint16_t res;
  const char* mode;
  std::uint8_t method;
  const char* descriptor;
  std::vector<std::uint32_t> front, rear, background;
  std::array<std::uint32_t, 4> front_cut, rear_cut, scale;
};

const GoldenRow kGolden[] = {
#include "oemdriver/driver/tests/scan_window_golden.inc"
};

// The window the adapter builds for a letter page (8.5 x 11 in from the
// top left corner) before it calls SetScanParameter.
ScanParameter AdapterWindow(std::uint16_t res, const std::string& mode, std::uint8_t method) {
  ScanParameter p{};
  std::uint32_t boundary = 1;
  p.HTPatternNo = 1;
  if (mode == "color") {
    p.ScanMode = 4;
    p.BitPerPixel = 24;
  } else if (mode == "gray") {
    p.ScanMode = 2;
    p.BitPerPixel = 8;
  } else {
    p.ScanMode = mode == "lineart" ? 0 : 1;
    p.BitPerPixel = 1;
    boundary = 8;
    if (mode == "halftone") p.HTPatternNo = 2;   // "Halftone1"
    if (mode == "diffusion") p.HTPatternNo = 6;  // five patterns, then error diffusion
  }
  const std::uint32_t lines = 11000u * res / 1000;
  const std::uint32_t pixels = (8500u * res / 1000 + boundary - 1) / boundary * boundary;
  p.PixelNum = static_cast<std::uint16_t>(pixels);
  SetLineCount(p, lines);
  p.Width = static_cast<std::uint16_t>(pixels * 300 / res);
  SetLengthCount(p, lines * 300 / res);
  p.XRes = p.YRes = res;
  p.ScanMethod = method;
  p.ExtScanParam = 0x9000;
  p.Highlight = 255;
  p.RExposure = p.GExposure = p.BExposure = 100;
  p.ExtIndex = 1;
  p.ExtSize = 2;
  p.byBackgroundLines = 20;
  p.byPagesThisJob = method == 4 ? 2 : 1;
  return p;
}

std::string Hex(const WindowDescriptor& d) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : d) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::vector<std::uint32_t> Ids(const CScanner& model, std::uint32_t kind) {
  std::uint32_t count = 0;
  const ImageProcessEntry* list = nullptr;
  model.GetImageProcessList(kind, count, list);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(list[i].StageId);
  return ids;
}

const std::uint8_t* BlockOf(const CScanner& model, std::uint32_t kind, std::uint32_t stage) {
  std::uint32_t count = 0;
  const ImageProcessEntry* list = nullptr;
  model.GetImageProcessList(kind, count, list);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list[i].StageId == stage) return static_cast<const std::uint8_t*>(list[i].Params);
  }
  return nullptr;
}

std::array<std::uint32_t, 4> CutOf(const CScanner& model, std::uint32_t kind) {
  const std::uint8_t* block = BlockOf(model, kind, ip::kStageCutImage);
  if (block == nullptr) return {};
  const auto p = ip::CutImageParams::Read(block);
  return {p.dwCutLeft, p.dwCutRight, p.dwCutTop, p.dwCutTail};
}

std::array<std::uint32_t, 4> ScaleOf(const CScanner& model) {
  const std::uint8_t* block = BlockOf(model, 0, ip::kStageBilinearScale);
  if (block == nullptr) return {};
  const auto p = ip::ScaleParams::Read(block);
  return {p.dwSrcWidth, p.dwSrcLength, p.dwDestWidth, p.dwDestLength};
}

class ScanWindowTest : public BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    ResetDriverState();
    Driver().io_timings.lock_wait_ms = 300;
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1) << Driver().Status().error_code;
  }
  void TearDown() override {
    ResetDriverState();
    CloseDebugLog();
    BridgeDeviceTest::TearDown();
  }

  CScanner& Model() { return *Driver().current_model; }

  // What the job does with the accepted window: the model derives the working
  // window and sends its descriptor with SET WINDOW.
  bool SendWindow(WindowDescriptor& descriptor) {
    const auto accepted = Driver().scan.AcceptedParameter();
    if (!accepted) return false;
    EXPECT_TRUE(Model().SetScanWindow(*accepted, Driver().scan.Gamma()));
    descriptor = Model().BuildWindowDescriptor();
    IoObject& io = *Driver().current_io;
    if (!io.IoLockStart()) return false;
    const SetWindowData data = MakeSetWindowData(descriptor);
    const bool sent = io.SetWindow(data.data(), static_cast<std::uint32_t>(data.size()));
    io.IoLockEnd();
    return sent;
  }
};

TEST_F(ScanWindowTest, EveryAdapterWindowGivesTheGoldenDescriptorAndLists) {
  for (const GoldenRow& row : kGolden) {
    SCOPED_TRACE(std::to_string(row.res) + " dpi " + row.mode + " method " + std::to_string(row.method));
    const ScanParameter request = AdapterWindow(row.res, row.mode, row.method);
    ASSERT_EQ(api::SetScanParameter(&request), 1) << Driver().Status().error_code;
    WindowDescriptor descriptor{};
    ASSERT_TRUE(SendWindow(descriptor)) << Driver().current_io->GetErrorCode();
    EXPECT_EQ(Hex(descriptor), row.descriptor);
    EXPECT_EQ(Ids(Model(), 0), row.front);
    EXPECT_EQ(Ids(Model(), 1), row.rear);
    EXPECT_EQ(Ids(Model(), 2), row.background);
    EXPECT_EQ(Ids(Model(), 3), row.background);
    EXPECT_EQ(CutOf(Model(), 0), row.front_cut);
    EXPECT_EQ(CutOf(Model(), 1), row.rear_cut);
    EXPECT_EQ(ScaleOf(Model()), row.scale);
    // Every list's blocks are taken by the stage pipeline as they stand.
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
      std::uint32_t count = 0;
      const ImageProcessEntry* list = nullptr;
      Model().GetImageProcessList(kind, count, list);
      ip::ImageProcessStageList stages;
      EXPECT_TRUE(stages.Setup(count, list)) << "kind " << kind << " status " << stages.Status();
    }
  }
}

TEST_F(ScanWindowTest, RearOnlyScansTheRearThroughTheFrontMirror) {
  const ScanParameter request = AdapterWindow(300, "color", 5);
  ASSERT_EQ(api::SetScanParameter(&request), 1);
  WindowDescriptor descriptor{};
  ASSERT_TRUE(SendWindow(descriptor));
  EXPECT_EQ(descriptor[57], 0x08);
  EXPECT_EQ((std::vector<std::uint32_t>{28, 22, 33}), Ids(Model(), 0));
  // The cut holds back the 8 lines the device reads past the sheet's foot.
  EXPECT_EQ(CutOf(Model(), 0), (std::array<std::uint32_t, 4>{4, 2592 - 2550 - 4, 135 + 30 + 8, 3300 + 165 + 8}));
}

TEST_F(ScanWindowTest, RefusedWindowKeepsItsStatusAndIsNeverScanned) {
  ScanParameter good = AdapterWindow(300, "gray", 1);
  ASSERT_EQ(api::SetScanParameter(&good), 1);
  ASSERT_TRUE(Driver().scan.AcceptedParameter().has_value());

  ScanParameter bad = good;
  bad.XRes = bad.YRes = 601;
  EXPECT_EQ(api::SetScanParameter(&bad), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  // The refused record is kept as given, but no job may scan it, nor the
  // window before it.
  EXPECT_EQ(Driver().scan.Parameter().XRes, 601);
  EXPECT_FALSE(Driver().scan.AcceptedParameter().has_value());
  WindowDescriptor descriptor{};
  EXPECT_FALSE(SendWindow(descriptor));

  EXPECT_EQ(api::SetScanParameter(nullptr), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
}

TEST_F(ScanWindowTest, LampStatesDecideTheWindow) {
  const ScanParameter request = AdapterWindow(200, "color", 1);
  // Warming up: refused with "Scanner Warm up", nothing stored.
  Control("lamp 1 on 60000");
  EXPECT_EQ(api::SetScanParameter(&request), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{164, 2009}));
  EXPECT_FALSE(Driver().scan.AcceptedParameter().has_value());
  // Off: switched on and still refused until it is ready.
  Control("lamp 1 off");
  EXPECT_EQ(api::SetScanParameter(&request), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{164, 2009}));
  EXPECT_EQ(State("lamp"), "1");
  EXPECT_EQ(api::SetScanParameter(&request), 1);
  EXPECT_TRUE(Driver().scan.AcceptedParameter().has_value());
}

TEST_F(ScanWindowTest, DuringAJobTheWindowIsOnlyCompared) {
  const ScanParameter first = AdapterWindow(300, "color", 4);
  ASSERT_EQ(api::SetScanParameter(&first), 1);
  Driver().APjobWorking = true;
  ScanParameter other = first;
  other.XRes = other.YRes = 1200;  // would be refused, but is not even checked
  EXPECT_EQ(api::SetScanParameter(&other), 1);
  EXPECT_EQ(Driver().scan.Parameter().XRes, 300);
  Driver().APjobWorking = false;
}


// Another holder of the device lock (the engine of another process): the
// window waits for it, then fails busy and stores nothing; once the lock is
// given back the same call succeeds.
TEST_F(ScanWindowTest, WindowWaitsForTheDeviceLockThenFailsBusy) {
  auto lock = platform::Event::open(Driver().current_io->DeviceRecord().LockName());
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(lock.object.wait(1000), platform::kWaitObject0);
  const ScanParameter request = AdapterWindow(150, "lineart", 4);
  EXPECT_EQ(api::SetScanParameter(&request), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{150, 2000}));
  EXPECT_FALSE(Driver().scan.AcceptedParameter().has_value());
  ASSERT_TRUE(lock.object.set());
  EXPECT_EQ(api::SetScanParameter(&request), 1);
  EXPECT_TRUE(Driver().scan.AcceptedParameter().has_value());
  // The call gave the lock back.
  EXPECT_EQ(lock.object.wait(0), platform::kWaitObject0);
  lock.object.set();
}

// Settings given from several threads while a job's thread reads them.
TEST_F(ScanWindowTest, SettingsFromSeveralThreads) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const GammaTables tables = Driver().scan.Gamma();
      for (const GammaTable& table : tables) ASSERT_TRUE(table[1] == 1 || table[1] == 7 || table[1] == 9);
      (void)Driver().scan.AcceptedParameter();
    }
  });
  auto writer = [](std::uint8_t value) {
    GammaTable table;
    table.fill(value);
    table[0] = 0;
    table[1] = value;
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(api::SetGammaTable(table.data(), static_cast<std::uint32_t>(i % 2 == 0 ? 0 : 0x10), 256), 1);
      EXPECT_EQ(api::TuneScanLength(1, value, static_cast<std::uint8_t>(i % 4)), 1);
      EXPECT_EQ(api::SwitchStrip(value), 1);
    }
  };
  std::thread first(writer, 7), second(writer, 9);
  first.join();
  second.join();
  stop = true;
  reader.join();
  const std::uint16_t strip = Driver().scan.StripColor();
  EXPECT_TRUE(strip == 7 || strip == 9);
}

}  // namespace
}  // namespace oem::testing
