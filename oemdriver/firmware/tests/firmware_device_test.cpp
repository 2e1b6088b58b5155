// DownLoadFirmware against the emulated scanner: the image lands whole, bad
// files are refused before anything is sent, a device that stays busy or is
// pulled out mid-download fails in bounded time, and the download holds the
// device lock so no other caller's command comes between its chunks.
#include <fstream>
#include <thread>

#include "emulator/core/bus.h"
#include "oemdriver/firmware/firmware_api.h"
#include "oemdriver/firmware/firmware_image.h"
#include "oemdriver/maintenance/tests/opened_device_fixture.h"
#include "oemdriver/nvm/nvm_api.h"
#include "oemdriver/nvm/nvm_record.h"

namespace oem::testing {
namespace {

class FirmwareOnDevice : public OpenedDeviceTest {
 protected:
  std::filesystem::path WriteImage(const std::string& name, const Bytes& bytes) {
    const auto path = root().directory() / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  Bytes Installed() {
    std::ifstream in(root().directory() / "emulator" / "devices" / emulator::kDefaultSerial / "firmware.bin",
                     std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static Bytes Image(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const char revision[] = "REV=2.00";
    std::copy(revision, revision + 8, image.begin() + 64);
    return image;
  }
  void QuickTimings() {
    FirmwareTimings& t = Driver().firmware_timings;
    t.ready_pause_ms = 1;
    t.ready_limit_ms = 50;
    t.chunk_pause_ms = 1;
    t.chunk_limit_ms = 50;
    t.end_limit_ms = 50;
  }
};

TEST_F(FirmwareOnDevice, ImageLandsWholeAndTheRevisionFollows) {
  Bytes image = Image(150000);
  const auto path = WriteImage("fw.bin", image);
  ASSERT_EQ(api::DownLoadFirmware(path.c_str()), 1) << Status().error_code;
  image.resize(151552, 0);  // the last chunk rounded up to 4 KiB
  EXPECT_EQ(Installed(), image);
  EXPECT_EQ(Status(), (StatusPair{}));
  // The device takes commands again, with its new revision.
  std::array<std::uint8_t, 165> inquiry{};
  ASSERT_TRUE(Driver().current_io->Inquiry(inquiry.data(), inquiry.size()));
  EXPECT_EQ(std::string(inquiry.begin() + 32, inquiry.begin() + 36), "2.00");
}

TEST_F(FirmwareOnDevice, BadFilesAreRefusedBeforeAnythingIsSent) {
  const auto empty = WriteImage("empty.bin", {});
  const auto huge = WriteImage("huge.bin", {});
  std::filesystem::resize_file(huge, kMaxFirmwareImageSize + 4096);
  struct Case {
    std::string what;
    const char* path;
    StatusPair status;
  };
  const std::string missing = (root().directory() / "missing.bin").string();
  const Case cases[] = {
      {"missing", missing.c_str(), {152, 2006}},
      {"a folder", root().directory().c_str(), {152, 2006}},
      {"empty", empty.c_str(), {151, 2005}},
      {"larger than the firmware area", huge.c_str(), {151, 2005}},
      {"no path", nullptr, {151, 2005}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api::DownLoadFirmware(c.path), 0) << c.what;
    EXPECT_EQ(Status(), c.status) << c.what;
  }
  EXPECT_TRUE(Installed().empty());
  EXPECT_TRUE(Commands().empty()) << "nothing reached the device";
}

TEST_F(FirmwareOnDevice, ADeviceThatStaysBusyFailsWithinTheLimit) {
  QuickTimings();
  Control("firmware 1 busy 1000000");
  const auto path = WriteImage("fw.bin", Image(70000));
  EXPECT_EQ(api::DownLoadFirmware(path.c_str()), 0);
  EXPECT_EQ(Status(), (StatusPair{152, 2006}));
  EXPECT_FALSE(Driver().current_io->LockHeld());
  // Busy for a few polls only: the download goes through.
  Control("firmware 1 busy 3");
  Driver().firmware_timings.ready_limit_ms = 10000;
  EXPECT_EQ(api::DownLoadFirmware(path.c_str()), 1) << Status().error_code;
}

TEST_F(FirmwareOnDevice, UnplugMidDownloadFailsCleanlyAndTheNextOneWorks) {
  QuickTimings();
  const Bytes image = Image(200000);
  const auto path = WriteImage("fw.bin", image);
  // The second chunk's begin request hangs until the device goes.
  Control("hang getdata 1 3");
  int result = -1;
  StatusPair failure;
  std::thread download([&] {
    result = api::DownLoadFirmware(path.c_str());
    failure = Status();  // the pair of the call's own thread
  });
  Control("wait-blocked 1 10000");
  Control("detach 1");
  download.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(failure, (StatusPair{152, 2006}));
  EXPECT_FALSE(Driver().current_io->LockHeld());
  EXPECT_TRUE(Installed().empty()) << "a cut-off download installs nothing";
  Control("attach 1");
  ASSERT_EQ(api::DownLoadFirmware(path.c_str()), 1) << Status().error_code;
  Bytes padded = image;
  padded.resize(3 * 65536 + 4096, 0);
  EXPECT_EQ(Installed(), padded);
}

TEST_F(FirmwareOnDevice, OtherCallersWaitForTheDeviceLockWhileItRuns) {
  const auto path = WriteImage("fw.bin", Image(70000));
  // The first ready poll hangs: the download holds the lock meanwhile.
  Control("hang ids 1 1");
  int result = -1;
  std::thread download([&] { result = api::DownLoadFirmware(path.c_str()); });
  Control("wait-blocked 1 10000");
  NvmRecord record{};
  StatusPair busy;
  std::thread other([&] {
    EXPECT_EQ(api::ReadNVMData(record.data()), 0);
    busy = Status();  // the pair of the call's own thread
  });
  other.join();
  EXPECT_EQ(busy.error_code, 2000) << "driver busy";
  Control("detach 1");
  download.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::stoul(State("interleaved_calls")), 0u);
}

}  // namespace
}  // namespace oem::testing
