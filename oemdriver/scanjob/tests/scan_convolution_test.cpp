// The 2D convolution filter goes to the scanner with the job's set-up, as
// the caller stored it last, and not at all once it is switched off.
#include <sstream>

#include "oemdriver/scanjob/tests/road_fixture.h"
#include "oemdriver/sideops/sideops_api.h"

namespace oem {
namespace {

class ScanConvolution : public testing::ScanRoadTest {
 protected:
  // The SEND 0xC3 lines of the trace.
  std::vector<std::string> FilterSends() {
    std::istringstream trace(Control("trace 1"));
    std::vector<std::string> sends;
    for (std::string line; std::getline(trace, line);) {
      if (line.find("type=0xC3") != std::string::npos) sends.push_back(line);
    }
    return sends;
  }
  // What the device holds for the filter.
  std::array<std::uint8_t, 12> DeviceFilter() {
    std::array<std::uint8_t, 12> bytes{};
    IoObject& io = *Driver().current_io;
    EXPECT_TRUE(io.IoLockStart());
    EXPECT_TRUE(io.Read10(bytes.data(), 12, 0xC3, 0, 0));
    io.IoLockEnd();
    return bytes;
  }
  void ScanOnePage() {
    Control("paper 1 1");
    const ScanParameter w = Window(2, 1, 100);
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    ASSERT_EQ(api::StartScan(), 1);
    EXPECT_TRUE(ReadSide(w).ok);
    EXPECT_EQ(api::StopScan(), 1);
    api::EndScanJob();
  }
};

TEST_F(ScanConvolution, TheStoredFilterIsSentWithEachJobUntilSwitchedOff) {
  std::int8_t first[24] = {};
  first[0] = -3;
  first[1] = 5;
  first[23] = 7;
  std::int8_t second[24] = {};
  second[1] = 1;
  struct Step {
    std::uint8_t enable;
    const std::int8_t* coefficients;
    bool sent;
    std::array<std::uint8_t, 12> expected;
  };
  const Step steps[] = {
      {1, first, true, {0xB5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}},
      // A second call replaces the coefficients, never merges with them.
      {1, second, true, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, second, false, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "enable " << int(step.enable));
    ASSERT_EQ(api::Send2DConvolutionFilter(step.enable, step.coefficients), 1);
    Control("trace 1 clear");
    ScanOnePage();
    const std::vector<std::string> sends = FilterSends();
    ASSERT_EQ(sends.size(), step.sent ? 1u : 0u);
    if (!step.sent) continue;
    EXPECT_NE(sends[0].find("q=0x0000"), std::string::npos) << sends[0];
    EXPECT_NE(sends[0].find("out=12"), std::string::npos) << sends[0];
    EXPECT_EQ(DeviceFilter(), step.expected);
  }
}

}  // namespace
}  // namespace oem
