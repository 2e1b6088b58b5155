// What a scan leaves in the log folder: the stage lists and batch limits in
// the log, and the raw dumps, which exist only from debug level 3 on.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/debuglog/debug_settings.h"
#include "oemdriver/scanjob/tests/road_fixture.h"
#include "platform/registry/registry_key.h"

namespace oem {
namespace {

class ScanLog : public testing::ScanRoadTest {
 protected:
  std::filesystem::path LogDir() const { return root().drive_c() / "logs"; }

  // Opens the library again with the log at `level`.
  void ReopenWithLog(std::uint32_t level) {
    api::TerminateDriver();
    std::filesystem::create_directories(LogDir());
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(kDebugSettingsKey, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    key.set_string("SAVEPATH", "C:\\logs");
    key.set_dword("DEBUGLEVEL", level);
    key.set_dword("BUFFERED_LOG", 0);
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1);
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(LogDir() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(LogDir() / name); }
};

TEST_F(ScanLog, StageListsAndBatchLimitsAreLoggedAndDumpsFollowTheLevel) {
  struct Case {
    std::uint32_t level;
    bool dumps;
  };
  for (const Case c : {Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level);
    std::filesystem::remove_all(LogDir());
    ReopenWithLog(c.level);
    Control("paper 1 1");
    ScanParameter w = Window(4, 1, 100);
    w.byBackgroundLines = 4;
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    ASSERT_EQ(api::StartScan(), 1);
    const testing::Page page = ReadSide(w);
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(api::StopScan(), 1);
    api::EndScanJob();
    api::TerminateDriver();

    const std::string log = Read(kDebugLogFileName);
    for (const char* line : {"Front Page Image Process Count = ", "ImageProcess Stage 0 : ", "-> Pixel : ",
                             "BatchScan - PipeMemoryUsageDivider = 2", "BatchScan - PipeDiskModeHardLimit = 134217728",
                             "BatchScan - BatchScanPageRange = 2 ~ 4", " BatchScan - BatchScanCachePage = 4",
                             "Background Front Page Image Process Count = "}) {
      EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    for (const char* name : {"IORawFront001.raw", "APRawFront001.raw", "ReadBackground_Front.raw",
                             "ReadBackground.txt", "ReadBackgroundOut_Front.raw", "ReadBackgroundOut.txt"}) {
      EXPECT_EQ(Exists(name), c.dumps) << name;
    }
    if (!c.dumps) continue;
    // What the caller got is what the reader dumped, filler included.
    const std::string handed = Read("APRawFront001.raw");
    ASSERT_GE(handed.size(), page.bytes.size());
    EXPECT_EQ(std::memcmp(handed.data(), page.bytes.data(), page.bytes.size()), 0);
    // The background strip is the caller's pixels by the derived lines.
    EXPECT_EQ(Read("ReadBackgroundOut.txt"), "850 x 4");
    EXPECT_EQ(Read("ReadBackgroundOut_Front.raw").size(), 4u * 850 * 3);
  }
}

}  // namespace
}  // namespace oem
