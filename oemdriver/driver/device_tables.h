// What the IO thread sends the device before a scan: the lamp check, the
// 3x3 colour matrix and the gamma tables prepared from the stored ones.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "oemdriver/command/io_object.h"
#include "oemdriver/model/scanner.h"

namespace oem {

// READ/SEND(10) data types of this area.
namespace scan_data_type {
inline constexpr std::uint8_t kLamp = 0xA0;
inline constexpr std::uint8_t kGammaTable = 0x81;
inline constexpr std::uint8_t kColorMatrix = 0x83;
}  // namespace scan_data_type

// Reads the lamp state and switches an unlit lamp on; fails with the command
// layer's error code when the read fails, and with 2009 (warming up) unless
// the lamp was ready. The caller holds the device lock.
ErrorCode EnsureLampReady(IoObject& io);

// One matrix coefficient as the device takes it: sign 0x1000, integer part
// in bits 10-11, thousandths in bits 0-9.
std::uint16_t EncodeMatrixCoefficient(double x);
std::array<std::uint8_t, 18> ColorMatrixBytes(const ScanParameter& derived);
bool SendColorMatrix(IoObject& io, const ScanParameter& derived);

// The gamma area: per channel the prepared table and its qualifier.
struct GammaArea {
  std::uint32_t channels = 0;
  std::array<std::uint8_t, 3> source{};
  std::array<std::uint8_t, 3> qualifier{};
  std::array<GammaTable, 3> prepared{};
  // The prepared tables in the slots the model's software gamma reads.
  GammaTables slots{};
};

// Prepares the channels' tables from the stored tables for the caller's
// window. The stored tables are left as the caller set them.
GammaArea PrepareGammaTables(const CScanner& model, const GammaTables& stored, const ScanParameter& application);
// The bytes SendGammaTables would send for one channel (256 or 512).
std::vector<std::uint8_t> GammaTableBytes(const CScanner& model, const GammaTable& table, const ScanParameter& application,
                                          const ScanParameter& derived);
bool SendGammaTables(IoObject& io, const CScanner& model, const GammaArea& area, const ScanParameter& application,
                     const ScanParameter& derived);

}  // namespace oem
