// Persistent device state: NVM and the vendor record in files under the
// machine root, written atomically, one serial everywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "emulator/core/bus.h"
#include "emulator/core/byte_order.h"
#include "emulator/core/device_files.h"
#include "emulator/core/nvm_record.h"
#include "emulator/core/scsi_device.h"
#include "emulator/core/sense.h"
#include "emulator/host/bus_registry.h"
#include "platform/testing/temp_machine_root.h"

namespace emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes send(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  Bytes cdb{0x2A, 0, type, 0, 0, 0, 0, 0, 0, 0};
  put_be16(cdb, 4, qualifier);
  put_be24(cdb, 6, length);
  return cdb;
}

Bytes read(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  Bytes cdb = send(type, qualifier, length);
  cdb[0] = 0x28;
  return cdb;
}

class Persistence : public platform::testing::MachineRootTest {
 protected:
  std::filesystem::path folder() const { return root().directory() / "emulator" / "devices" / "D9XPERSIST1"; }
};

TEST_F(Persistence, NvmAndVendorRecordSurviveAPowerCycle) {
  {
    ScsiDevice device("D9XPERSIST1", DeviceFiles(StateFolder::at(folder())));
    NvmRecord record = device.nvm();
    put_be32(record, nvm_offset::kRollerCount, 256);
    // A host that writes another serial does not change the device's.
    set_nvm_serial(record, "SOMEONEELSE");
    ASSERT_TRUE(device.execute(send(0x85, 18, 128), record).good);
    ASSERT_TRUE(device.execute(send(0xA4, 0, 8), Bytes{4, 0, 0, 0, 0, 0, 0, 0}).good);
    ASSERT_TRUE(device.execute(send(0xD2, 9, 2), Bytes{0xAB, 0xCD}).good);
  }
  ScsiDevice again("D9XPERSIST1", DeviceFiles(StateFolder::at(folder())));
  const CommandOutcome nvm = again.execute(read(0x69, 0x0A0D, 128), {});
  ASSERT_TRUE(nvm.good);
  EXPECT_EQ(get_be32(nvm.data_in, nvm_offset::kRollerCount), 256u);
  EXPECT_EQ(nvm_serial(again.nvm()), "D9XPERSIST1");
  EXPECT_EQ(again.execute(read(0xA1, 0x0A0D, 16), {}).data_in[6], 4);
  EXPECT_EQ(again.execute(read(0xD2, 9, 2), {}).data_in, (Bytes{0xAB, 0xCD}));
  // Only the two files, no leftovers of the atomic writes.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nvm.bin", "vendor.bin"}));
}

TEST_F(Persistence, DamagedFilesFallBackToTheFactoryImage) {
  StateFolder::at(folder()).write_atomically("nvm.bin", Bytes(17, 0xFF));
  StateFolder::at(folder()).write_atomically("vendor.bin", Bytes{'D', '9', 'V', '1', 2, 0, 0, 0, 9, 1});
  ScsiDevice device("D9XPERSIST1", DeviceFiles(StateFolder::at(folder())));
  EXPECT_EQ(device.nvm(), default_nvm("D9XPERSIST1"));
  EXPECT_EQ(device.snapshot().led_number, 1);
}

TEST(NvmRecord, FactoryImage) {
  const NvmRecord record = default_nvm("D9XEMU00001");
  EXPECT_EQ(nvm_serial(record), "D9XEMU00001");
  EXPECT_EQ(get_be16(record, nvm_offset::kBornMonth + 4), 2015);
  EXPECT_EQ(get_be16(record, nvm_offset::kPowerSavingTime), 15);
  EXPECT_EQ(record[nvm_offset::kButtonNumber], 1);
  // A serial too long for the field is cut, and the field stays terminated.
  NvmRecord longer = record;
  set_nvm_serial(longer, std::string(40, 'A'));
  EXPECT_EQ(nvm_serial(longer), std::string(23, 'A'));
}

// A driver sends the same stored values with every job (its colour matrix):
// the same bytes again leave the file as it is, other bytes are written, and
// what was written last is there after a power cycle.
TEST_F(Persistence, StoringTheSameBytesAgainDoesNotRewriteTheVendorFile) {
  const std::filesystem::path file = folder() / "vendor.bin";
  {
    ScsiDevice device("D9XPERSIST1", DeviceFiles(StateFolder::at(folder())));
    for (const auto& [type, qualifier, length] : {std::tuple{0x83, 0, 18}, std::tuple{0xD2, 9, 2}}) {
      SCOPED_TRACE(type);
      const Bytes first(length, 0x40);
      ASSERT_TRUE(device.execute(send(type, qualifier, length), first).good);
      ASSERT_TRUE(std::filesystem::remove(file));
      ASSERT_TRUE(device.execute(send(type, qualifier, length), first).good);
      EXPECT_FALSE(std::filesystem::exists(file));
      ASSERT_TRUE(device.execute(send(type, qualifier, length), Bytes(length, 0x41)).good);
      EXPECT_TRUE(std::filesystem::exists(file));
    }
  }
  ScsiDevice again("D9XPERSIST1", DeviceFiles(StateFolder::at(folder())));
  EXPECT_EQ(again.execute(read(0xD2, 9, 2), {}).data_in, (Bytes{0x41, 0x41}));
}

// The machine root removed while its device host still runs (the host ends
// once it sees its socket gone): every write of the devices then, to the
// tray, page files loaded, NVM and stored values, fails as a failed NVM
// write does, and the root is not made again.
TEST_F(Persistence, WritesAfterTheRootWasRemovedMakeNothing) {
  namespace fs = std::filesystem;
  const fs::path pages = root().directory().string() + "-pages";
  ASSERT_TRUE(fs::create_directories(pages));
  std::ofstream(pages / "a.pgm", std::ios::binary) << "P5 20 30 255\n" << std::string(600, 'x');
  // Made as the host makes them: below the root opened once.
  Bus bus(devices_folder(root()));
  bus.add_device(DeviceConfig{});
  ScsiDevice device("D9XPERSIST1", DeviceFiles(devices_folder(root()) / "D9XPERSIST1"));
  ASSERT_EQ(bus.control("refill 1 " + pages.string()), "loaded 1\n");
  ASSERT_TRUE(device.execute(send(0xD2, 9, 2), Bytes{1, 2}).good);
  ASSERT_TRUE(fs::exists(root().directory() / "emulator" / "devices" / kDefaultSerial / "tray"));

  fs::remove_all(root().directory());
  EXPECT_NO_THROW(bus.control("paper 1 2"));
  EXPECT_ANY_THROW(bus.control("load 1 " + pages.string()));
  for (const auto& [cdb, data] : {std::pair{send(0x85, 18, 128), Bytes(device.nvm().begin(), device.nvm().end())},
                                  std::pair{send(0xD2, 9, 2), Bytes{3, 4}}}) {
    SCOPED_TRACE(static_cast<int>(cdb[2]));
    EXPECT_FALSE(device.execute(cdb, data).good);
    const CommandOutcome sense = device.execute(Bytes{0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0}, {});
    ASSERT_GE(sense.data_in.size(), 14u);
    EXPECT_EQ(sense.data_in[2] & 0x0F, sense_key::kHardwareError);
    EXPECT_EQ(get_be16(sense.data_in, 12), asc::kNvmWriteFailed);
  }
  EXPECT_FALSE(fs::exists(root().directory())) << "a write made the removed root again";
}

}  // namespace
}  // namespace emulator
