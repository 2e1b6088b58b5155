// The scanner models whose USB and storage nodes an uninstall removes.
#pragma once

#include <optional>
#include <string_view>

namespace installer {

struct GhostModel {
  std::string_view model;       // exact, case-sensitive
  std::string_view storage_id;  // part of the disk node's instance id
  std::string_view usb_id;      // part of the USB node's instance id
};

inline constexpr GhostModel kGhostModels[] = {
    {"DUNE7", "VEN_KESTRELN&PROD_DUNESKIPPER_7", "USB\\VID_E7A2&PID_04D3"},
    {"DUNE9X", "VEN_KESTRELN&PROD_DUNESKIPPER_9X", "USB\\VID_E7A2&PID_04DD"},
};

inline std::optional<GhostModel> FindGhostModel(std::string_view model) {
  for (const GhostModel& row : kGhostModels) {
    if (row.model == model) return row;
  }
  return std::nullopt;
}

}  // namespace installer
