// The imprinter settings built from a caller's 64-byte record and its texts,
// and the check of the date-time entries against them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "oemdriver/sideops/side_stores.h"

namespace oem {

inline constexpr std::size_t kImprinterRecordSize = 64;
inline constexpr std::uint8_t kMaxGroupCKind = 6;
// Group B data go to the device in one transfer.
inline constexpr std::uint32_t kMaxGroupBData = 0xFFFFFF;

struct ImprinterInput {
  // As many bytes of the record as its size word gives, at most 64; the rest zero.
  std::array<std::uint8_t, kImprinterRecordSize> record{};
  const std::uint8_t* text1 = nullptr;
  const std::uint8_t* data_b = nullptr;
  const std::uint8_t* text3 = nullptr;
};

ImprinterInput ReadImprinterRecord(const std::uint8_t* record, const std::uint8_t* text1,
                                   const std::uint8_t* data_b, const std::uint8_t* text3);

// The settings, or none when the record asks for something it cannot have
// (a group C kind above 6, a text it does not give, more group B data than
// one transfer holds). Groups A and B off with kind 0 give cleared settings.
std::optional<ImprinterSettings> BuildImprinterSettings(const ImprinterInput& input);

// Whether every date-time entry fits the groups and kind of the settings.
bool DateTimeEntriesFit(const ImprinterSettings& settings, std::span<const std::uint8_t> entries);

}  // namespace oem
