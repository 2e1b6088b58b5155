// Shading calibration against the scanner: information, data, gains, send.
#include "oemdriver/calibration/shading_calibration.h"

#include <cstring>
#include <new>
#include <vector>

#include "oemdriver/calibration/shading_gains.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// Calibrates the scanner's shading in one exchange: it reads an information block, decides from it
// whether calibration is due, reads the raw lines, computes gains from them and sends those back.
// DoCalibration runs these steps in order and gives up at the first one that fails. The parsed
// information governs everything after it: the buffer size, the channel count, the targets and the
// way the gains are sent. Dumps are written along the way at the higher debug levels and have no
// say in the result.
constexpr std::uint8_t kCalibrationInfoType = 0x60;
constexpr std::uint8_t kOneChannelDataType = 0x61;
constexpr std::uint8_t kThreeChannelDataType = 0x62;
constexpr std::uint8_t kGainType = 0x82;
constexpr std::uint8_t kStateNotNeeded = 3;
constexpr std::uint8_t kStateRequiredInPreview = 1;
constexpr std::uint8_t kFlagSeparatePlanes = 0x01;
constexpr std::uint8_t kFlagThreeChannelMono = 0x08;
constexpr std::uint32_t kFeatureThreeChannelMono = 26;
constexpr std::uint32_t kFeatureFilterlessColour = 27;
constexpr std::uint8_t kFirstBuilderScanMethod = 11;
constexpr std::uint32_t kDumpLevelData = 2;
constexpr std::uint32_t kDumpLevelGains = 1;

// Writes byte by byte, so the order does not depend on the host and at needs no alignment. Bits
// above 16 are dropped.
void PutLe16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The 44-byte "CALI" header of the dump files.
std::vector<std::uint8_t> DumpHeader(std::uint16_t channels, std::uint16_t bits, std::uint16_t lines,
                                     std::uint16_t width, std::uint32_t samples, std::uint16_t line_bytes,
                                     std::uint32_t data_bytes, std::uint32_t flags) {
  std::vector<std::uint8_t> header(44, 0);
  std::memcpy(header.data(), "CALI", 4);
  PutLe16(&header[4], channels);
  PutLe16(&header[6], bits);
  PutLe16(&header[8], lines);
  PutLe16(&header[10], width);
  PutLe16(&header[12], samples & 0xFFFF);
  PutLe16(&header[14], line_bytes);
  // The 32-bit size is stored as two halves, low one first: 70000 becomes 4464 here and 1 at
  // offset 18.
  PutLe16(&header[16], data_bytes & 0xFFFF);
  PutLe16(&header[18], data_bytes >> 16);
  PutLe16(&header[20], flags & 0xFFFF);
  PutLe16(&header[22], flags >> 16);
  PutLe16(&header[33], samples >> 16);
  return header;
}

void Dump(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // Removes what an earlier run left under this name before the new bytes are written.
  DeleteDumpFile(name.c_str());
  DumpToFile(name.c_str(), bytes.data(), bytes.size());
}

void DumpData(const std::string& prefix, const CalibrationInfo& info, std::uint8_t channels, std::uint32_t samples,
              const std::vector<std::uint8_t>& data) {
  if (DebugLevel() < kDumpLevelData) return;
  char text[128];
  std::snprintf(text, sizeof text, "CaliRaw\nbyte per pixel = %i\nWidth = %i\nLength = %i\n", info.bytes_per_sample,
                info.width, info.lines);
  // Sized by strlen, so the terminating zero stays out of the file.
  Dump(prefix + "CaliRaw.txt", std::vector<std::uint8_t>(text, text + std::strlen(text)));
  Dump(prefix + "Cali.Raw", data);
  // One-channel data repeated three times per sample, so viewers see gray.
  const std::size_t bytes = info.bytes_per_sample;
  // For three channels info.lines counts the lines of all of them together, so 24 lines are 8 per
  // channel.
  const std::uint16_t lines_per_channel = channels == 3 ? info.lines / 3 : info.lines;
  std::vector<std::uint8_t> file = DumpHeader(3, static_cast<std::uint16_t>(bytes * 8), lines_per_channel, info.width,
                                              info.width * 3u, static_cast<std::uint16_t>(info.width * bytes),
                                              static_cast<std::uint32_t>(data.size() * (channels == 3 ? 1 : 3)),
                                              info.flags);
  if (channels == 3) {
    file.insert(file.end(), data.begin(), data.end());
  } else {
    // Copies whole samples, so the two bytes of a 16-bit sample stay together, and an incomplete
    // sample at the end is left out.
    for (std::size_t at = 0; at + bytes <= data.size(); at += bytes) {
      for (int k = 0; k < 3; ++k) file.insert(file.end(), data.begin() + at, data.begin() + at + bytes);
    }
  }
  Dump(prefix + "CaliH.Raw", file);
  (void)samples;
}

// Turns gains into low-byte-first pairs. Both the dumps and the data sent to the scanner use it,
// so a change here alters the transfer as well.
std::vector<std::uint8_t> GainBytes(const std::uint16_t* gains, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) PutLe16(&bytes[i * 2], gains[i]);
  return bytes;
}

void DumpGains(const std::string& prefix, const std::vector<std::uint16_t>& gains, std::uint16_t width, bool three) {
  if (DebugLevel() < kDumpLevelGains) return;
  const char* names[3] = {"CaliR.Raw", "CaliG.Raw", "CaliB.Raw"};
  // The planes follow each other in gains, width entries apiece. One-channel gains have only the
  // first, which goes into CaliR.Raw.
  for (int plane = 0; plane < (three ? 3 : 1); ++plane) {
    Dump(prefix + names[plane], GainBytes(gains.data() + plane * width, width));
  }
  std::vector<std::uint8_t> file =
      DumpHeader(3, 16, 1, width, width * 3u, static_cast<std::uint16_t>(width * 2), width * 6u, 0);
  for (int plane = 0; plane < 3; ++plane) {
    // With one channel the same plane is written three times, which keeps the file at the 6 *
    // width bytes its header announces.
    const std::vector<std::uint8_t> bytes = GainBytes(gains.data() + (three ? plane * width : 0), width);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  Dump(prefix + "CaliF.Raw", file);
}

// Sends the gains as three blocks, numbered 0 to 2 in the last argument, when there are three
// channels and the scanner's flag asks for separate planes; otherwise as one block. A failed block
// ends the sending, so the scanner may by then have taken earlier planes.
bool SendGains(IoObject& io, const std::vector<std::uint16_t>& gains, std::uint16_t width, bool three,
               std::uint8_t flags) {
  if (three && (flags & kFlagSeparatePlanes) != 0) {
    for (std::uint16_t plane = 0; plane < 3; ++plane) {
      const std::vector<std::uint8_t> bytes = GainBytes(gains.data() + plane * width, width);
      if (!io.Send10(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kGainType, plane)) return false;
    }
    return true;
  }
  // One plane with qualifier 2, as the scanner takes a single gain block.
  const std::vector<std::uint8_t> bytes = GainBytes(gains.data(), width);
  return io.Send10(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kGainType, 2);
}

}  // namespace

// The array reference fixes the length at 32, so the offsets need no check. Two-byte fields come
// high byte first: 0x13 0xEC is 5100.
CalibrationInfo ParseCalibrationInfo(const std::uint8_t (&bytes)[32]) {
  CalibrationInfo info;
  info.width = ReadBigEndian16(&bytes[0]);
  info.bytes_per_sample = bytes[2];
  info.lines = bytes[3];
  info.state = bytes[4];
  info.flags = bytes[5];
  info.target_red = ReadBigEndian16(&bytes[9]);
  info.target_green = ReadBigEndian16(&bytes[11]);
  info.target_blue = ReadBigEndian16(&bytes[13]);
  return info;
}

// The order of the tests decides. A scan mode above 2 needs three channels whatever the model;
// then feature 27 goes by the filter alone, and only without it does feature 26 look at the
// scanner's flag. With feature 26 only, mode 2, no filter and flag 0x08 set, the answer is 3.
std::uint8_t CalibrationChannels(const CScanner& model, const CalibrationWindow& window, std::uint8_t flags) {
  if (window.scan_mode > 2) return 3;
  if (model.IsFeatureSupported(kFeatureFilterlessColour)) return window.color_filter == 0 ? 3 : 1;
  if (model.IsFeatureSupported(kFeatureThreeChannelMono)) {
    if (window.color_filter != 0) return 1;
    return (flags & kFlagThreeChannelMono) != 0 ? 3 : 1;
  }
  return 1;
}

// Returns true both after a completed calibration and when none is due. Error codes are set here
// only for bad geometry and failed allocation; when a transfer fails, this function just returns
// false.
bool DoCalibration(IoObject& io, const CScanner& model, const CalibrationWindow& window,
                   const std::string& dump_prefix) {
  DebugPrint(kLogLevelCalls, "=> DoCalibration");
  // Each return goes through this, so the log has a closing line for every opening one.
  auto finish = [](bool ok) {
    DebugPrint(kLogLevelCalls, "<= DoCalibration ret=%d", ok ? 1 : 0);
    return ok;
  };
  std::uint8_t raw_info[32] = {};
  if (!io.Read10Plain(raw_info, sizeof raw_info, kCalibrationInfoType)) return finish(false);
  const CalibrationInfo info = ParseCalibrationInfo(raw_info);
  // A preview calibrates only in state 1, while other scans do so in any state but 3.
  if ((window.preview && info.state != kStateRequiredInPreview) || info.state == kStateNotNeeded) {
    DebugPrint(kLogLevelCalls, "=> Calibration is not need");
    return finish(true);
  }

  const std::uint8_t channels = CalibrationChannels(model, window, info.flags);
  const bool three = channels == 3;
  // With three channels, fewer than 3 lines come to 0 rows, which the next test rejects before any
  // data is read.
  const std::uint8_t rows = three ? static_cast<std::uint8_t>(info.lines / 3) : info.lines;
  if (info.width == 0 || rows == 0 || (info.bytes_per_sample != 1 && info.bytes_per_sample != 2)) {
    // Geometry the scanner itself gave; nothing sensible can be computed.
    DebugPrint(kLogLevelCalls, "DoCalibration: unusable calibration geometry %d x %d x %d", info.width, info.lines,
               info.bytes_per_sample);
    io.SetErrorCode(kErrorUnknown);
    return finish(false);
  }

  std::vector<std::uint8_t> data;
  try {
    // Uses the full line count, not rows, as the data holds all channels. At most 255 * 65535 * 2
    // bytes, about 33 million, so the 32-bit cast below loses nothing.
    data.resize(std::size_t{info.lines} * info.width * info.bytes_per_sample);
  } catch (const std::bad_alloc&) {
    DebugPrint(kLogLevelCalls, "Allocate Memory Failed");
    io.SetErrorCode(kErrorAllocateMemory);
    return finish(false);
  }
  DebugPrint(kLogLevelCalls, "Calibration data");
  // The data type must agree with the channel count, since the same count tells the gain
  // computation how to read the buffer.
  if (!io.Read10Plain(data.data(), static_cast<std::uint32_t>(data.size()),
                      three ? kThreeChannelDataType : kOneChannelDataType)) {
    return finish(false);
  }
  const std::uint32_t samples = info.width * std::uint32_t{channels};
  DumpData(dump_prefix, info, channels, samples, data);

  const std::uint8_t filter = window.application_color_filter;
  // Filter 1 takes the red target and 3 the blue; any other value, 0 included, takes the green.
  // This is the application's filter, whereas CalibrationChannels goes by color_filter.
  const std::uint16_t single_target = filter == 1 ? info.target_red : filter == 3 ? info.target_blue : info.target_green;
  const std::vector<std::uint16_t> gains =
      ComputeShadingGains({data, info.width, info.bytes_per_sample, info.lines, channels},
                          {info.target_red, info.target_green, info.target_blue}, single_target);

  DebugPrint(kLogLevelCalls, "Calibration send");
  bool ok = SendGains(io, gains, info.width, three, info.flags);
  // Runs even when sending failed, so the computed gains can still be looked at.
  DumpGains(dump_prefix, gains, info.width, three);
  // Scan methods from 11 up, the background forms among them, skip this step. For the others it
  // follows a successful send only, and its failure fails the calibration.
  if (ok && window.scan_method < kFirstBuilderScanMethod) ok = io.ProcessEndoserData();
  return finish(ok);
}

}  // namespace oem
