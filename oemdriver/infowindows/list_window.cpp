// The list window's show handling.
#include "oemdriver/infowindows/list_window.h"

namespace oem {

void ListWindow::OnShow() {
  if (!list_box_) list_box_ = rows_;
}

}  // namespace oem
