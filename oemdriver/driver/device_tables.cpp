// The lamp check, the colour matrix and the gamma tables sent before a scan.
#include "oemdriver/driver/device_tables.h"

#include <cmath>
#include <vector>

#include "oemdriver/command/command_block.h"

namespace oem {

namespace {

constexpr std::uint8_t kLampOff = 0;
constexpr std::uint8_t kLampReady = 1;
// Not an index: the stored slots read here go up to 3, so 4 can stand for a generated identity
// table.
constexpr std::uint8_t kIdentitySource = 4;

using Matrix = std::array<double, 9>;

// The rows give luma, red difference and blue difference. The first sums to 1 and the other two to
// 0, so a neutral gray yields no colour difference.
constexpr Matrix kYccMatrix{0.299,           0.587,           0.114,          (1 - 0.299) / 1.402, -0.587 / 1.402,
                            -0.114 / 1.402,  -0.299 / 1.772,  -0.587 / 1.772, (1 - 0.114) / 1.772};
// Three equal luma rows, so each output channel carries the same gray value.
constexpr Matrix kGrayMatrix{0.299, 0.587, 0.114, 0.299, 0.587, 0.114, 0.299, 0.587, 0.114};
constexpr Matrix kIdentityMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};

bool IsColorMode(std::uint8_t mode) { return mode == 3 || mode == 4 || (mode >= 6 && mode <= 12); }

}  // namespace

ErrorCode EnsureLampReady(IoObject& io) {
  std::array<std::uint8_t, 2> state{};
  if (!io.Read10(state.data(), state.size(), scan_data_type::kLamp, kPlainQualifier, 0)) return io.GetErrorCode();
  if (state[0] == kLampOff) {
    const std::uint8_t on = 1;
    io.Send10(&on, 1, scan_data_type::kLamp, 0);
  }
  // The state is the one read before the lamp was switched on, so a lamp lit by this call still
  // reports warming up. The caller has to ask again.
  return state[0] == kLampReady ? kErrorNone : kErrorWarmUp;
}

std::uint16_t EncodeMatrixCoefficient(double x) {
  std::uint16_t word = 0;
  if (x < 0) {
    word |= 0x1000;
    x = -x;
  }
  const double whole = std::floor(x);
  word |= static_cast<std::uint16_t>(static_cast<std::uint32_t>(1000 * (x - whole)) & 0x3FF);
  // Two bits hold the whole part, so a coefficient's magnitude has to stay below 4.
  word |= static_cast<std::uint16_t>((static_cast<std::uint32_t>(whole) & 3) << 10);
  return word;
}

std::array<std::uint8_t, 18> ColorMatrixBytes(const ScanParameter& derived) {
  const Matrix* matrix = &kIdentityMatrix;
  if (derived.ScanMode == scan_mode::kYcc) {
    matrix = &kYccMatrix;
  } else if (derived.ScanMode <= scan_mode::kGray && derived.ColorFilter == 0) {
    // Luma weighting applies only without a colour filter. With one set, the identity matrix keeps
    // the channels apart.
    matrix = &kGrayMatrix;
  }
  std::array<std::uint8_t, 18> bytes{};
  for (std::size_t i = 0; i < matrix->size(); ++i) {
    const std::uint16_t word = EncodeMatrixCoefficient((*matrix)[i]);
    // Each coefficient goes out high byte first, so 0x11A2 is sent as 11 A2.
    bytes[2 * i] = static_cast<std::uint8_t>(word >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  return bytes;
}

bool SendColorMatrix(IoObject& io, const ScanParameter& derived) {
  const auto bytes = ColorMatrixBytes(derived);
  return io.Send10(bytes.data(), bytes.size(), scan_data_type::kColorMatrix, 0);
}

GammaArea PrepareGammaTables(const CScanner& model, const GammaTables& stored, const ScanParameter& application) {
  GammaArea area;
  area.slots = stored;
  const std::uint8_t mode = application.ScanMode;
  // A filter past blue names no table of its own: treated as none.
  const std::uint8_t filter = application.ColorFilter <= 3 ? application.ColorFilter : 0;
  const bool color = IsColorMode(mode);
  // Appends one channel. The arrays hold three, so each branch below may add at most three.
  auto channel = [&](std::uint8_t source, std::uint8_t qualifier) {
    area.source[area.channels] = source;
    area.qualifier[area.channels] = qualifier;
    ++area.channels;
  };
  // Under software gamma the device gets tables that start from identity. The order of the
  // branches matters, as the later ones rely on what the earlier ones ruled out.
  if ((mode == scan_mode::kYcc && model.IsFeatureSupported(feature::kYccIdentityGamma)) ||
      (model.IsFeatureSupported(feature::kSoftwareGamma) && (color || filter == 0))) {
    for (std::uint8_t q = 0; q < 3; ++q) channel(kIdentitySource, q);
  } else if (model.IsFeatureSupported(feature::kSoftwareGamma)) {
    // Filter 0 went to the first branch, so the filter is 1 to 3 here and the qualifier 0 to 2.
    channel(kIdentitySource, static_cast<std::uint8_t>(filter - 1));
  } else if (color || filter == 0) {
    // Stored slots 1 to 3 serve qualifiers 0 to 2.
    for (std::uint8_t q = 0; q < 3; ++q) channel(static_cast<std::uint8_t>(1 + q), q);
  } else if (model.IsFeatureSupported(feature::kDropoutAllChannels)) {
    // The filter's own table goes to all three channels instead of just one.
    for (std::uint8_t q = 0; q < 3; ++q) channel(filter, q);
  } else {
    channel(filter, static_cast<std::uint8_t>(filter - 1));
  }
  for (std::uint32_t k = 0; k < area.channels; ++k) {
    GammaTable table = area.source[k] == kIdentitySource ? IdentityGammaTable() : stored[area.source[k]];
    // The model adjusts a local copy, which keeps the stored tables fit for the next job.
    model.AdjustToneCurve(table, k, application);
    area.prepared[k] = table;
    area.slots[filter] = table;
  }
  return area;
}

std::vector<std::uint8_t> GammaTableBytes(const CScanner& model, const GammaTable& table,
                                          const ScanParameter& application, const ScanParameter& derived) {
  const std::uint8_t format = model.Inquiry().Byte(inquiry_byte::kGammaFormat);
  const bool one_byte = format == 0x80 || format == 0x81 || model.IsFeatureSupported(feature::kModelBuildsConversion);
  // The caller's mode and the derived mode must both be lineart or halftone. A window derived into
  // a gray mode is therefore not inverted.
  const bool invert = application.ScanMode <= scan_mode::kHalftone && !model.IsFeatureSupported(feature::kNoInversion) &&
                      derived.ScanMode <= scan_mode::kHalftone;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(one_byte ? 256 : 512);
  for (const std::uint8_t entry : table) {
    // In the two-byte form an entry of 0x80 becomes 00 80 for format 8 and 80 80 otherwise.
    // Doubling the byte stretches 0 to 255 over the full 16-bit range.
    if (!one_byte) bytes.push_back(format == 8 ? 0 : entry);
    bytes.push_back(entry);
  }
  if (invert) {
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(~b);
  }
  return bytes;
}

bool SendGammaTables(IoObject& io, const CScanner& model, const GammaArea& area, const ScanParameter& application,
                     const ScanParameter& derived) {
  // Nothing is sent for such a model, and that counts as success.
  if (model.IsFeatureSupported(feature::kModelBuildsConversion)) return true;
  for (std::uint32_t k = 0; k < area.channels; ++k) {
    const auto bytes = GammaTableBytes(model, area.prepared[k], application, derived);
    // The first failed send ends the loop, though the device may already hold the tables of
    // earlier channels.
    if (!io.Send10(bytes.data(), static_cast<std::uint32_t>(bytes.size()), scan_data_type::kGammaTable, area.qualifier[k])) {
      return false;
    }
  }
  return true;
}

}  // namespace oem
