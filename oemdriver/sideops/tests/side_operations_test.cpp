// The side operations against the emulated scanner: the convolution filter's
// nibbles, the ultrasonic concern areas of a model that keeps them, the
// multifeed learning data read and written, the imprinter settings with the
// date-time check, and the imprinter status and MICR data of USB.
#include <cstring>

#include "oemdriver/general/general_api.h"
#include "oemdriver/maintenance/tests/opened_device_fixture.h"
#include "oemdriver/sideops/sideops_api.h"

namespace oem::testing {
namespace {

using SideOperations = OpenedDeviceTest;

// A model whose INQUIRY announces ultrasonic sensors with concern areas.
class UltrasonicModel : public OpenedDeviceTest {
 protected:
  void BeforeOpen() override {
    Control("profile 1 inquiry 128 0x01");
    Control("profile 1 inquiry 133 0x04");
    Control("profile 1 inquiry 147 2");
  }
};

Bytes AreaRecord(std::uint16_t index, std::vector<std::int32_t> positions) {
  Bytes record(4 + 4 * positions.size());
  const auto items = static_cast<std::uint16_t>(positions.size() / 2);
  std::memcpy(record.data(), &index, 2);
  std::memcpy(record.data() + 2, &items, 2);
  if (!positions.empty()) std::memcpy(record.data() + 4, positions.data(), 4 * positions.size());
  return record;
}

TEST_F(SideOperations, ConvolutionCoefficientsInSignAndMagnitudeNibbles) {
  struct Case {
    std::uint8_t enable;
    std::int8_t c0, c1, c23;
    ConvolutionFilter expected;
  };
  const Case cases[] = {
      {1, -3, 5, 0, {1, {0xB5}}},
      {1, 7, -7, -1, {1, {0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}}},
      {2, 1, 1, 1, {1, {0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}}},  // other values change nothing
      {1, 9, -8, 0, {1, {0x18}}},                                        // magnitudes keep three bits
      {0, 1, 1, 1, {}},                                                  // 0 clears
  };
  for (const Case& c : cases) {
    std::array<std::int8_t, 24> coefficients{};
    coefficients[0] = c.c0;
    coefficients[1] = c.c1;
    coefficients[23] = c.c23;
    EXPECT_EQ(api::Send2DConvolutionFilter(c.enable, coefficients.data()), 1);
    EXPECT_EQ(Driver().side.Convolution(), c.expected) << int{c.enable} << " " << int{c.c0};
  }
  EXPECT_EQ(api::Send2DConvolutionFilter(1, nullptr), 1);
  EXPECT_EQ(Driver().side.Convolution(), ConvolutionFilter{});
  EXPECT_TRUE(Commands().empty()) << "the IO thread sends it with a job";
}

TEST_F(SideOperations, ConcernAreasAreRefusedByAModelWithoutThem) {
  const Bytes record = AreaRecord(0, {1, 2});
  EXPECT_EQ(api::SendUltraSonicConcernArea(record.data()), 0);
  EXPECT_EQ(Status(), (StatusPair{151, 2005}));
}

TEST_F(UltrasonicModel, ConcernAreasStoredBigEndianPerSensor) {
  auto& areas = Driver().device.ultrasonic_areas;
  ASSERT_EQ(areas.size(), 2u);
  const Bytes first = AreaRecord(1, {100, -2});
  ASSERT_EQ(api::SendUltraSonicConcernArea(first.data()), 1);
  EXPECT_EQ(areas[1], (Bytes{0, 1, 0, 1, 0, 0, 0, 100, 0xFF, 0xFF, 0xFF, 0xFE}));
  // Set again with more items: replaced; with none: the sensor has no record.
  const Bytes second = AreaRecord(1, {1, 2, 3, 4});
  ASSERT_EQ(api::SendUltraSonicConcernArea(second.data()), 1);
  EXPECT_EQ(areas[1].size(), 20u);
  const Bytes none = AreaRecord(1, {});
  ASSERT_EQ(api::SendUltraSonicConcernArea(none.data()), 1);
  EXPECT_TRUE(areas[1].empty());

  struct Refusal {
    const char* what;
    Bytes record;
  };
  const Refusal refusals[] = {
      {"index equal to the sensor count", AreaRecord(2, {1, 2})},
      {"128 items", AreaRecord(0, std::vector<std::int32_t>(256, 7))},
  };
  for (const Refusal& r : refusals) {
    Driver().SetStatus({});
    EXPECT_EQ(api::SendUltraSonicConcernArea(r.record.data()), 0) << r.what;
    EXPECT_EQ(Status(), (StatusPair{151, 2005})) << r.what;
  }
  EXPECT_EQ(api::SendUltraSonicConcernArea(nullptr), 0);
  EXPECT_TRUE(areas[0].empty());
}

TEST_F(SideOperations, MultifeedDataWrittenReadResetAndSaved) {
  // A size word (host order) and its data; the caller's buffer is left as given.
  std::array<std::uint32_t, 3> data = {12, 0x04030201, 0x08070605};
  const auto given = data;
  ASSERT_EQ(api::ManageIntelligentMultiFeedData(1, 12, data.data()), 1) << Status().error_code;
  EXPECT_EQ(data, given);
  EXPECT_EQ(DeviceBlock(0x8D, 0, 12), (Bytes{0, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8}));

  std::array<std::uint32_t, 4> back = {9, 9, 9, 9};
  ASSERT_EQ(api::ManageIntelligentMultiFeedData(0, 12, back.data()), 1);
  EXPECT_EQ(back, (std::array<std::uint32_t, 4>{12, 0x04030201, 0x08070605, 9}));
  // Fewer than 4 bytes: nothing converted.
  std::uint32_t two = 0xFFFFFFFF;
  ASSERT_EQ(api::ManageIntelligentMultiFeedData(0, 2, &two), 1);
  EXPECT_EQ(two, 0xFFFF0000u);
  // Other modes only take and give back the lock.
  ClearCommands();
  EXPECT_EQ(api::ManageIntelligentMultiFeedData(2, 12, back.data()), 1);
  EXPECT_TRUE(Commands().empty());

  ASSERT_EQ(api::ResetIntelligentMultiFeedData(), 1);
  ASSERT_EQ(api::ManageIntelligentMultiFeedData(0, 12, back.data()), 1);
  EXPECT_EQ(back[0], 0u) << "a size word of 4 or less reads as 0";
  ClearCommands();
  ASSERT_EQ(api::SaveIntelligentMultiFeedState(), 1);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND(10) type=0xAB q=0x0001 len=8 good"}));
  // A failure is 0 with the status pair, and a buffer it cannot hold is refused.
  Control("sense 1 read.0x8D 4 0x4400");
  EXPECT_EQ(api::ManageIntelligentMultiFeedData(0, 12, back.data()), 0);
  EXPECT_NE(Status(), (StatusPair{}));
  EXPECT_EQ(api::ManageIntelligentMultiFeedData(1, 12, nullptr), 0);
  EXPECT_EQ(Status(), (StatusPair{151, 2005}));
}

TEST_F(SideOperations, ImprinterDateTimeCheckAgainstTheEndorserEntries) {
  std::array<std::uint8_t, 64> record{};
  const std::uint32_t size = 64;
  std::memcpy(record.data(), &size, 4);
  record[4] = 1;   // group A
  record[62] = 1;  // check the date-time entries
  // One entry that names group B, which the record leaves off.
  std::uint8_t entry = 0x01;
  ASSERT_EQ(api::GeneralOperation(api::kGeneralSend, 0x400C, 2, 1, &entry), 1);
  EXPECT_EQ(api::SetImprinterParameter(record.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Status(), (StatusPair{151, 2005}));
  EXPECT_EQ(Driver().side.Imprinter(), ImprinterSettings{}) << "a failed check clears the settings";
  entry = 0x02;  // group A: fits
  ASSERT_EQ(api::GeneralOperation(api::kGeneralSend, 0x400C, 2, 1, &entry), 1);
  ASSERT_EQ(api::SetImprinterParameter(record.data(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Driver().side.Imprinter().flags[kImprinterGroupA], 1);
  EXPECT_EQ(api::SetImprinterParameter(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(Commands().empty()) << "the USB transport has no imprinter";
}

TEST_F(SideOperations, ImprinterStatusAndMicrDataOfUsb) {
  std::uint8_t status = 0xEE;
  EXPECT_EQ(api::GetImprinterStatus(&status), 1);
  EXPECT_EQ(status, 0);
  std::uint32_t record_no = 5;
  std::uint32_t font = 5;
  Bytes micr(80, 0xEE);
  EXPECT_EQ(api::GetMicrData(&record_no, &font, micr.data()), 1);
  EXPECT_EQ(record_no, 0u);
  EXPECT_EQ(font, 0u);
  EXPECT_EQ(micr, Bytes(80, 0));
  EXPECT_EQ(api::GetMicrData(&record_no, &font, nullptr), 0);
  EXPECT_EQ(api::GetImprinterStatus(nullptr), 0);
  EXPECT_TRUE(Commands().empty());
}

}  // namespace
}  // namespace oem::testing
