/*
 * Checks the processor helpers on the running machine: two counter readings in order and, on x86
 * only, a full vendor string from leaf 0.
 */
#include "oemdriver/system/processor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace oem {
namespace {

TEST(Processor, TimeStampCounterAdvances) {
  std::uint64_t first = ReadTimeStampCounter();
  std::uint64_t second = ReadTimeStampCounter();
  EXPECT_GE(second, first);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Processor, IdentificationLeafZeroNamesTheVendor) {
  std::uint32_t regs[4];
  ProcessorIdentification(0, regs);
  EXPECT_GE(regs[0], 1u) << "highest standard leaf";
  // The thirteenth byte stays zero and ends the string; strlen gives 12 only if no vendor byte is
  // zero.
  char vendor[13] = {};
  std::memcpy(vendor, &regs[1], 4);  // EBX, EDX, ECX spell the vendor
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  EXPECT_EQ(std::strlen(vendor), 12u);
}
#endif

}  // namespace
}  // namespace oem
