// The "Supported Device List" window: 300 x 200, a list box (id 7001) that
// is filled the first time the window is shown and never again.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace oem {

inline constexpr int kListBoxId = 7001;
inline constexpr const char* kListWindowClass = "TrDrv2006Dlg";
inline constexpr const char* kListWindowTitle = "Supported Device List";
inline constexpr int kListWindowWidth = 300;
inline constexpr int kListWindowHeight = 200;

class ListWindow {
 public:
  explicit ListWindow(std::vector<std::string> rows) : rows_(std::move(rows)) {}
  // Being shown: creates the list box and fills it when there is none yet.
  void OnShow();
  // The list box's lines; none before the first show.
  const std::optional<std::vector<std::string>>& ListBox() const { return list_box_; }

 private:
  std::vector<std::string> rows_;
  std::optional<std::vector<std::string>> list_box_;
};

}  // namespace oem
