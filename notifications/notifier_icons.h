// The server's icon groups 201 to 211 drawn at a size: the balloon icon,
// ready, failed and the eight frames of the installing animation.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace notifications {

QPixmap notifier_pixmap(int icon_group, int size);
QIcon notifier_icon(int icon_group);

}  // namespace notifications
