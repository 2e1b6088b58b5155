// The adapter's error numbers (LLDError): 0 success, small numbers device
// conditions, 0x8000 to 0x800C the framework's own errors.
#pragma once

#include <cstdint>

namespace lld {

using LLDError = std::int32_t;

// The device numbers that follow are sparse, from 1 to 76, so a range test or a table indexed by
// them would meet values that have no name.
inline constexpr LLDError LLD_OK = 0;
inline constexpr LLDError LLD_ERR_GENERIC = 1;
inline constexpr LLDError LLD_ERR_PAPER_JAM = 2;
inline constexpr LLDError LLD_ERR_COVER_OPEN = 4;
inline constexpr LLDError LLD_ERR_NO_PAPER = 7;
inline constexpr LLDError LLD_ERR_MULTIFEED = 10;
inline constexpr LLDError LLD_ERR_WRONG_PARAMETER = 15;
// Distinct from LLD_ERR_OUT_OF_MEMORY (0x8009): this one lies among the device numbers, that one
// is what the exports make of a std::bad_alloc.
inline constexpr LLDError LLD_ERR_NO_MEMORY = 26;
inline constexpr LLDError LLD_ERR_CANCELED = 31;
inline constexpr LLDError LLD_ERR_WRITE_NVM = 35;
inline constexpr LLDError LLD_ERR_DRAM = 36;
inline constexpr LLDError LLD_ERR_LAMP = 40;
inline constexpr LLDError LLD_ERR_LOCKED = 50;
inline constexpr LLDError LLD_ERR_LONG_DOCUMENT = 61;
inline constexpr LLDError LLD_ERR_SKEW = 67;
inline constexpr LLDError LLD_ERR_ADF_CABLE = 75;
inline constexpr LLDError LLD_ERR_CALIBRATION = 76;
// From here the values run without a gap to 0x800C. 0x8000 is 32768, still positive in the 32-bit
// signed LLDError, so a test for negative values doesn't catch these errors.
inline constexpr LLDError LLD_ERR_CONNECT = 0x8000;
inline constexpr LLDError LLD_ERR_TIMEOUT = 0x8001;
inline constexpr LLDError LLD_ERR_UNEXPECTED = 0x8002;
inline constexpr LLDError LLD_ERR_INVALID_HANDLE = 0x8003;
inline constexpr LLDError LLD_ERR_INVALID_XML = 0x8004;
inline constexpr LLDError LLD_ERR_INVALID_PARAMETER = 0x8005;
inline constexpr LLDError LLD_ERR_INVALID_XML_VALUE = 0x8006;
inline constexpr LLDError LLD_ERR_WRONG_SEQUENCE = 0x8007;
inline constexpr LLDError LLD_ERR_IN_USE = 0x8008;
inline constexpr LLDError LLD_ERR_OUT_OF_MEMORY = 0x8009;
inline constexpr LLDError LLD_ERR_NOT_IMPLEMENTED = 0x800A;
inline constexpr LLDError LLD_ERR_LAMP_WARMING_UP = 0x800B;
inline constexpr LLDError LLD_ERR_VALUE_ADJUSTED = 0x800C;

}  // namespace lld
