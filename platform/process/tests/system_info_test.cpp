// The Windows version profile, memory status and names logged at start-up.
#include "platform/process/system_info.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cctype>

#include "platform/base/bitness.h"
#include "platform/machine/machine_db.h"
#include "platform/process/machine_settings.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using OsProfile = testing::MachineRootTest;

// Checks what the program learns about its machine: Windows version and region from the machine
// settings, memory figures from meminfo text, the processors it may use and the computer name. The
// settings tests run on a machine root fixture, where defaults hold until a test writes a value.
// The declared bitness belongs to the whole process, so tests that switch it to X86 save it first
// and put it back.
TEST_F(OsProfile, FreshMachineIs64BitWindows10) {
  OsVersion version = os_version();
  EXPECT_EQ(version.major, 10u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.build, 19045u);
  EXPECT_EQ(version.service_pack, "");
  EXPECT_TRUE(version.is_64bit);
  // A 32-bit program still runs on 64-bit Windows.
  const Bitness declared = process_bitness();
  set_process_bitness(Bitness::X86);
  EXPECT_TRUE(is_64bit_windows());
  set_process_bitness(declared);  // the program's, for the cases after this one
}

TEST_F(OsProfile, StoredProfileIsReported) {
  // Written through this database but read below without one, so both forms must reach the same
  // machine root.
  MachineDb db(root());
  set_os_version(db, OsVersion{6, 1, 7601, "Service Pack 1", false});
  OsVersion version = os_version();
  EXPECT_EQ(version.major, 6u);
  EXPECT_EQ(version.minor, 1u);
  EXPECT_EQ(version.build, 7601u);
  EXPECT_EQ(version.service_pack, "Service Pack 1");
  EXPECT_FALSE(is_64bit_windows());
}

TEST_F(OsProfile, GarbledVersionFallsBackToTheDefaultNumbers) {
  MachineDb db(root());
  // Too few or too many parts, a word, an empty text, an empty part and a number too large. One
  // bad part discards the whole text: "10..1" reports build 19045, not 1.
  for (const char* text : {"10.0", "ten.0.1", "10.0.19045.1", "", "10..1", "99999999999.0.0"}) {
    write_machine_setting(db, "WindowsVersion", text);
    OsVersion version = os_version(db);
    EXPECT_EQ(version.major, 10u) << text;
    EXPECT_EQ(version.build, 19045u) << text;
  }
}

TEST_F(OsProfile, GeoIdIsUnitedStatesUntilSetAndGarbageKeepsTheDefault) {
  MachineDb db(root());
  EXPECT_EQ(system_geo_id(), 244u);
  set_system_geo_id(db, 94);
  EXPECT_EQ(system_geo_id(), 94u);
  // The bad text replaces the stored 94, and the answer is the default 244, not the last good
  // value.
  for (const char* text : {"", "94x", "-1", "99999999999"}) {
    write_machine_setting(db, "SystemGeoId", text);
    EXPECT_EQ(system_geo_id(db), 244u) << text;
  }
}

TEST(MemoryStatus, ParsesMeminfo) {
  // MemFree is far below MemAvailable here, so using the wrong line would show up in the available
  // figure.
  std::optional<MemoryStatus> status = parse_meminfo(
      "MemTotal:        8000000 kB\nMemFree:          100 kB\nMemAvailable:    2000000 kB\n"
      "SwapTotal:       1000000 kB\nSwapFree:         500000 kB\n");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->total_phys, 8000000ull * 1024);
  EXPECT_EQ(status->avail_phys, 2000000ull * 1024);
  // The page file figures are memory plus swap: 8000000 + 1000000 in total and 2000000 + 500000
  // available. The load is the share in use, 6000000 of 8000000, or 75 percent.
  EXPECT_EQ(status->total_page_file, 9000000ull * 1024);
  EXPECT_EQ(status->avail_page_file, 2500000ull * 1024);
  EXPECT_EQ(status->memory_load, 75u);
}

TEST(MemoryStatus, OlderKernelsWithoutMemAvailableUseMemFree) {
  std::optional<MemoryStatus> status = parse_meminfo("MemTotal: 1000 kB\nMemFree: 250 kB\n");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->avail_phys, 250u * 1024);
  // Missing swap lines count as no swap, so the total is the physical memory alone.
  EXPECT_EQ(status->total_page_file, 1000u * 1024);
}

TEST(MemoryStatus, MalformedTextGivesNothing) {
  // A total of zero is refused as well, since the load is a share of it. A bad swap line rejects
  // the whole text even when MemTotal is good.
  for (const char* text : {"", "MemFree: 10 kB\n", "MemTotal: 0 kB\n", "MemTotal: x kB\n",
                           "MemTotal: 99999999999999999999 kB\n", "MemTotal: 10 kB\nSwapTotal: -1 kB\n"}) {
    EXPECT_FALSE(parse_meminfo(text)) << text;
  }
}

TEST(MemoryStatus, ThisMachine) {
  std::optional<MemoryStatus> status = memory_status();
  ASSERT_TRUE(status);
  EXPECT_GT(status->total_phys, 0u);
  EXPECT_LE(status->avail_phys, status->total_phys);
  EXPECT_LE(status->memory_load, 100u);
  // This figure follows the declared bitness and not the memory fitted: 128 KiB below 128 TiB
  // here, and 128 KiB below 2 GiB for X86 further down.
  EXPECT_EQ(status->total_virtual, 0x7FFFFFFE0000ull);
  // Under a user-mode emulator the process's own size can read as nothing.
  EXPECT_LE(status->avail_virtual, status->total_virtual);
  const Bitness declared = process_bitness();
  set_process_bitness(Bitness::X86);
  EXPECT_EQ(memory_status()->total_virtual, 0x7FFE0000ull);
  set_process_bitness(declared);  // the program's, for the cases after this one
}

TEST(Processors, AffinityMaskFollowsTheScheduler) {
  std::uint64_t all = process_affinity_mask();
  ASSERT_NE(all, 0u);
  // The builtin is undefined for 0, hence the assert before it. The lowest set bit is a processor
  // this process may already use: a mask of 12 gives 2, and the mask expected at the end is 4.
  int first = __builtin_ctzll(all);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(process_affinity_mask(), std::uint64_t{1} << first);
}

TEST(Names, ComputerNameIsUpperCaseNetbiosLength) {
  std::string computer = computer_name();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
  // The cast is needed because islower is undefined for negative values, which a plain char can
  // hold.
  for (char c : computer) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << computer;
}

}  // namespace
}  // namespace platform
