// The sense key and ASC/ASCQ tables of the scanner.
#include "oemdriver/command/sense.h"

#include <algorithm>

#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// Turns the scanner's 32-byte sense reply into one error code in stages: the masked first byte,
// then the sense key, then the ASC/ASCQ pair, each later stage overwriting the one before. A
// nonzero pair therefore wins over the key, even when the table lacks it and the result is
// kErrorUnknown. The jam pair 0x8001 is handled ahead of the table, because its code depends on
// byte 3 of the reply.
struct AscRow {
  std::uint16_t first;
  std::uint16_t last;
  ErrorCode code;  // of `first`; a range counts up from it
};

// Rows in ASC/ASCQ order; a range maps its members onto consecutive codes.
constexpr AscRow kAscTable[] = {
    {0x1501, 0x1501, kErrorUnknown},
    {0x1502, 0x1502, kErrorFlatbedHomeSensor},
    {0x1503, 0x1503, kErrorAdfHomeSensor},
    {0x1504, 0x1504, kErrorScannerLocked},
    {0x1A00, 0x1A00, kErrorParameterCheck},
    {0x2000, 0x2000, kErrorParameterCheck},
    {0x2600, 0x2600, kErrorParameterCheck},
    {0x2601, 0x2601, kErrorParameterCheck},
    {0x2602, 0x2602, kErrorParameterCheck},
    {0x2900, 0x2900, kErrorUnknown},
    {0x2C02, 0x2C02, kErrorParameterCheck},
    {0x2F00, 0x2F00, kErrorUnknown},
    {0x3D00, 0x3D00, kErrorUnknown},
    {0x4300, 0x4300, kErrorUnknown},
    {0x4400, 0x4400, kErrorUnknown},
    {0x4401, 0x4401, kErrorFlatbedDram},
    {0x4402, 0x4402, kErrorAdfDram},
    {0x4403, 0x4403, kErrorWriteNvram},
    {0x4700, 0x4700, kErrorUnknown},
    {0x4900, 0x4900, kErrorUnknown},
    {0x6000, 0x6000, kErrorLamp},
    {0x6001, 0x6001, kErrorFlatbedLamp},
    {0x6002, 0x6002, kErrorAdfLamp},
    {0x6200, 0x6200, kErrorBackToHome},
    {0x8002, 0x8002, kErrorAdfCoverOpen},
    {0x8003, 0x8003, kErrorNoPaper},
    {0x8004, 0x8004, kErrorEndOfPage},
    {0x8005, 0x8005, kErrorMultifeed},
    {0x8006, 0x8006, kErrorUnknown},
    {0x8007, 0x8007, kErrorFlatbedCoverOpen},
    {0x8008, 0x8008, kErrorUnknown},
    {0x8009, 0x8009, kErrorPaperJam},
    {0x800A, 0x800A, kErrorStartOfPage},
    {0x800B, 0x800B, kErrorMultipleSopEop},
    {0x800C, 0x800C, kErrorMultipleEop},
    {0x800D, 0x8010, kErrorManualCalibration},  // 3201-3204
    {0x8011, 0x8013, kErrorPaperJam2},          // 3205-3207
    {0x8014, 0x8014, kErrorUnknown},
    {0x8015, 0x8015, kErrorEopMultifeed},
    {0x8016, 0x801A, kErrorIpFormat},           // 3500-3504
    {0x801B, 0x801B, kErrorUnknown},
    {0x801C, 0x801C, kErrorSkew},
    {0x801D, 0x801D, kErrorSensorFault},
    {0x9000, 0x9000, kErrorScannerBusy},
    {0xA001, 0xA001, kErrorScannerBusy},
};

// Decides the code when the pair is zero. Key 0 lands in the default too, so a 70h reply with no
// key and no pair still counts as an error.
ErrorCode SenseKeyErrorCode(std::uint8_t key) {
  switch (key) {
    case 2: return kErrorWarmUp;
    case 3: case 4: case 6: case 9: return kErrorScannerConnectFailed;
    case 5: return kErrorParameterCheck;
    case 11: return kErrorReadAbort;
    default: return kErrorUnknown;
  }
}

std::uint32_t ReadBigEndian24(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 16) | (std::uint32_t{at[1]} << 8) | at[2];
}

}  // namespace

std::optional<ErrorCode> AscAscqErrorCode(std::uint16_t asc_ascq) {
  for (const AscRow& row : kAscTable) {
    // The offset within the range is added to the row's code: 0x800F lies two past 0x800D, so it
    // gives 3201 + 2 = 3203.
    if (asc_ascq >= row.first && asc_ascq <= row.last) return row.code + (asc_ascq - row.first);
  }
  return std::nullopt;
}

SenseEvaluation EvaluateSense(const SenseData& sense) {
  SenseEvaluation result;
  // With bit 7 dropped, F0h is treated as 70h. A first byte of 0 means no error and leaves the
  // other fields at zero.
  result.code = sense[0] & 0x7F;
  if (result.code == 0x70 || result.code == 0x7F) {
    result.sense_key = sense[2] & 0x0F;
    result.code = SenseKeyErrorCode(result.sense_key);
    result.asc_ascq = static_cast<std::uint16_t>((sense[12] << 8) | sense[13]);
    if (result.asc_ascq == kAscPaperJam) {
      // Byte 3 is the jam location; kept inside the jam codes so that a large
      // value never reads as another condition (3500-3504 are IP errors).
      const std::uint8_t location = std::min(sense[3], kMaxJamLocation);
      // Location 7 gives 3307, and 250 is capped at 99 to give 3399; 0 names no place and yields
      // the plain jam code.
      result.code = location == 0 ? kErrorPaperJam : kErrorPaperJamLocationBase + location;
    } else if (result.asc_ascq != 0) {
      result.code = AscAscqErrorCode(result.asc_ascq).value_or(kErrorUnknown);
    }
  }
  if (result.code != kErrorNone) {
    // Byte 3 is also the top byte of this size, so a jam at location 7 leaves eop_size at
    // 0x07000000 or more.
    result.eop_size = ReadBigEndian32(&sense[3]);
    // Bytes 22 and up lie past the end of a short sense, so A, B and C hold device data only after
    // a 32-byte request.
    result.value_a = ReadBigEndian24(&sense[22]);
    result.value_b = ReadBigEndian24(&sense[25]);
    result.value_c = ReadBigEndian32(&sense[28]);
  }
  return result;
}

}  // namespace oem
