// Flash and the pass-through blocks against the emulated scanner, and the
// exports that answer without device traffic.
#include <cstring>

#include "oemdriver/firmware/firmware_api.h"
#include "oemdriver/maintenance/tests/opened_device_fixture.h"

namespace oem::testing {
namespace {

using FlashOnDevice = OpenedDeviceTest;

// Reads a host-order value by memcpy, as the fields at offsets 6 and 10 are not aligned for a
// direct load.
std::uint32_t LongAt(const std::uint8_t* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

TEST_F(FlashOnDevice, FlashInformationPatchedFromTheCalibrationFormat) {
  std::array<std::uint8_t, 40> info{};
  // A nonzero fill, so a field that was never written cannot pass for a zero from the device.
  info.fill(0xEE);
  ASSERT_EQ(api::ReadFlashRAMInfo(info.data()), 1) << Status().error_code;
  EXPECT_EQ(info[0], 1) << "bytes per channel";
  EXPECT_EQ(info[1] & 0x04, 0x04);
  EXPECT_EQ(LongAt(info.data() + 6), 1u << 20) << "flash size in host order";
  // The line size is computed by the driver from the second block read, the calibration format:
  // 2592 pixels, 1 byte, 3 channels, 7776 in all.
  EXPECT_EQ(LongAt(info.data() + 10), 2592u * 1 * 3) << "calibration line size";
  EXPECT_EQ(Commands(), (std::vector<std::string>{"READ(10) type=0x6A q=0x0A0D len=40 good",
                                                  "READ(10) type=0x70 q=0x0A0D len=32 good"}));
}

TEST_F(FlashOnDevice, RawDataRoutingDescribesTheFlashWithoutTheDevice) {
  // The routing of models with raw-data control: the line from the raw reply.
  DriverState& state = Driver();
  // The mode is switched on directly in the driver state, and the two inputs of the raw route, the
  // reply and the kind byte, are filled in by hand.
  state.raw_data_control_mode = true;
  const std::uint16_t pixels = 2592;
  std::memcpy(state.general.raw.reply.data(), &pixels, 2);
  // Each kind with its line for 2592 pixels: divided by 8 for 0 and 1, times 3 for 3 and 4,
  // unchanged for 2 and 5. The values next to each border are covered, so a shifted comparison
  // shows.
  const std::pair<std::uint8_t, std::uint32_t> kinds[] = {{0, 324}, {1, 324}, {2, 2592}, {3, 7776}, {4, 7776}, {5, 2592}};
  for (const auto& [kind, line] : kinds) {
    state.raw_data_control[16] = kind;
    std::array<std::uint8_t, 40> info{};
    ASSERT_EQ(api::ReadFlashRAMInfo(info.data()), 1);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[1], 0x04);
    EXPECT_EQ(LongAt(info.data() + 6), 0xAABBCCu);
    EXPECT_EQ(LongAt(info.data() + 10), line) << int{kind};
  }
  // Holds for all six calls together: the raw route sent no command.
  EXPECT_TRUE(Commands().empty());
}

TEST_F(FlashOnDevice, FlashWrittenAndReadInPiecesOfAtMost32KiB) {
  // 70000 is two full pieces and a rest of 4464, so both the step and the short last piece are
  // exercised.
  Bytes data(70000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 3);
  ASSERT_EQ(api::WriteFlashRAMData(data.data(), static_cast<std::uint32_t>(data.size()), 2), 1);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND(10) type=0x86 q=0x0002 len=32768 good",
                                                  "SEND(10) type=0x86 q=0x0002 len=32768 good",
                                                  "SEND(10) type=0x86 q=0x0002 len=4464 good"}));
  // Without this the writes would still head the list compared after the read.
  ClearCommands();
  Bytes back(70000, 0xEE);
  ASSERT_EQ(api::ReadFlashRAMData(back.data(), static_cast<std::uint32_t>(back.size())), 1);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"READ(10) type=0x6B q=0x0A0D len=32768 good",
                                                  "READ(10) type=0x6B q=0x0A0D len=32768 good",
                                                  "READ(10) type=0x6B q=0x0A0D len=4464 good"}));
  // A failed piece ends the write with the status pair.
  Control("sense 1 send.0x86 4 0x4400");
  // 40000 bytes would take two pieces; the export returns 0 once one of them fails.
  EXPECT_EQ(api::WriteFlashRAMData(data.data(), 40000, 0), 0);
  EXPECT_NE(Status(), (StatusPair{}));
  // A failure inside the lambda must still give the device lock back, or later operations could
  // not get it.
  EXPECT_FALSE(Driver().current_io->LockHeld());
}

TEST_F(FlashOnDevice, PassThroughBlocks) {
  struct Case {
    const char* name;
    std::function<int()> operation;
    std::vector<std::string> commands;
  };
  // These outlive the table because its lambdas write into them by reference; their contents are
  // checked after the loop.
  std::uint8_t led = 0;
  std::array<std::uint32_t, 3> info{};
  const Bytes profiles = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes profiles_back(profiles.size());
  // The order of the rows matters. The LED number and the profile list are written before they are
  // read back, and the list is initialised last, so the final check finds zeros where the nine
  // bytes were.
  const Case cases[] = {
      {"EraseIRBaseValue", [] { return api::EraseIRBaseValue(); }, {"SEND(10) type=0xA3 q=0x0000 len=8 good"}},
      {"SetLEDNumber", [] { return api::SetLEDNumber(5); }, {"SEND(10) type=0xA4 q=0x0000 len=8 good"}},
      {"ReadLEDNumber", [&] { return api::ReadLEDNumber(&led); }, {"READ(10) type=0xA1 q=0x0A0D len=16 good"}},
      {"WriteScanProfileList", [&] { return api::WriteScanProfileList(profiles.data(), 9); },
       {"SEND(10) type=0xA6 q=0x0001 len=9 good"}},
      {"ReadScanProfileList", [&] { return api::ReadScanProfileList(profiles_back.data(), 9); },
       {"READ(10) type=0xA6 q=0x0001 len=9 good"}},
      {"ReadScanProfileListInfo", [&] { return api::ReadScanProfileListInfo(info.data()); },
       {"READ(10) type=0xA6 q=0x0000 len=12 good"}},
      {"InitializeScanProfileList", [] { return api::InitializeScanProfileList(); },
       {"SEND(10) type=0xA6 q=0x0002 len=8 good"}},
  };
  for (const Case& c : cases) {
    ClearCommands();
    EXPECT_EQ(c.operation(), 1) << c.name;
    EXPECT_EQ(Commands(), c.commands) << c.name;
  }
  EXPECT_EQ(led, 5);
  EXPECT_EQ(profiles_back, profiles);
  EXPECT_EQ(DeviceBlock(0xA6, 1, 9), Bytes(9, 0)) << "initialised";
}

TEST_F(FlashOnDevice, NetworkValuesTravelBigEndianAndComeBackInHostOrder) {
  const std::uint32_t address = 0x0A000001;
  const std::uint32_t given = address;
  ASSERT_EQ(api::WriteNetworkValue(6, 4, &address), 1);
  EXPECT_EQ(address, given) << "the caller's value is not touched";
  // Looks at the block as the device holds it. A round trip alone would also succeed if neither
  // direction swapped.
  EXPECT_EQ(DeviceBlock(0xA7, 6, 4), (Bytes{0x0A, 0x00, 0x00, 0x01}));
  std::uint32_t back = 0;
  ASSERT_EQ(api::ReadNetworkValue(6, 4, &back), 1);
  EXPECT_EQ(back, address);
  // Other types travel as given.
  const Bytes name = {'s', 'c', 'a', 'n'};
  // Four bytes long like the address, so this shows that the type, not the size alone, decides on
  // the swap.
  ASSERT_EQ(api::WriteNetworkValue(2, 4, name.data()), 1);
  Bytes name_back(4);
  ASSERT_EQ(api::ReadNetworkValue(2, 4, name_back.data()), 1);
  EXPECT_EQ(name_back, name);
  Bytes raw(64, 0xEE);
  ASSERT_EQ(api::ReadUltraSonicRawData(raw.data(), 64), 1);
  EXPECT_EQ(raw, Bytes(64, 0));
  // The null pointer is refused with the parameter status pair, and the export returns 0.
  EXPECT_EQ(api::ReadNetworkValue(6, 4, nullptr), 0);
  EXPECT_EQ(Status(), (StatusPair{151, 2005}));
}

// A plain TEST without the device fixture: these exports have to answer with no scanner opened.
TEST(IdleOperations, AnswerWithoutDeviceTraffic) {
  char first[4] = "ab";
  char second[4] = "cd";
  EXPECT_EQ(api::GetLCD_String(first, second), 1);
  EXPECT_EQ(first[0], '\0');
  EXPECT_EQ(second[0], '\0');
  std::array<std::uint8_t, 8> accessories;
  accessories.fill(0xEE);
  EXPECT_EQ(api::DetectOtherAccessories(accessories.data(), 6), 1);
  // Only the 6 bytes named by the size are cleared; the last two keep their fill, which shows that
  // the clearing stops at the size.
  EXPECT_EQ(accessories, (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
  EXPECT_EQ(api::IdleOperation("SetLCD_String", 0), 0);
}

}  // namespace
}  // namespace oem::testing
