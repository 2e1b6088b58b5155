// Drawing the notifier's icons.
#include "notifications/notifier_icons.h"

#include <QPainter>
#include <QPen>

#include "notifications/notification_model.h"

namespace notifications {

// Paints an icon from shapes scaled to the asked size: a coloured disc without an outline, then a
// white tick, cross or open arc on top. A group that is neither ready nor failed gets the arc.
// notifier_icon calls this once for each of its sizes and gathers the pixmaps in one QIcon.
QPixmap notifier_pixmap(int icon_group, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // At size 100 the disc spans 8 to 92.
  const QRectF box(size * 0.08, size * 0.08, size * 0.84, size * 0.84);
  QPen pen(Qt::white, size / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (icon_group == kIconReady) {
    painter.setBrush(QColor(0, 140, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(box);
    painter.setPen(pen);
    painter.drawPolyline(QPolygonF({QPointF(size * 0.28, size * 0.52), QPointF(size * 0.44, size * 0.68),
                                    QPointF(size * 0.72, size * 0.34)}));
  } else if (icon_group == kIconFailed) {
    painter.setBrush(QColor(190, 30, 30));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(box);
    painter.setPen(pen);
    painter.drawLine(QPointF(size * 0.32, size * 0.32), QPointF(size * 0.68, size * 0.68));
    painter.drawLine(QPointF(size * 0.68, size * 0.32), QPointF(size * 0.32, size * 0.68));
  } else {
    // The installing frames turn an arc by an eighth each; 201 is frame 0.
    const int frame = icon_group >= kIconFirstFrame ? icon_group - kIconFirstFrame : 0;
    painter.setBrush(QColor(0, 0, 128));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(box);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // At size 100 the arc's box spans 26 to 74.
    const QRectF arc = box.adjusted(size * 0.18, size * 0.18, -size * 0.18, -size * 0.18);
    // Qt counts in sixteenths of a degree, anticlockwise from three o'clock, so the negative span
    // runs clockwise. Frame 0 starts at 90 degrees, the top; frame 2 at 0, the right.
    painter.drawArc(arc, (90 - frame * 45) * 16, -270 * 16);
  }
  return pixmap;
}

QIcon notifier_icon(int icon_group) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 256}) icon.addPixmap(notifier_pixmap(icon_group, size));
  return icon;
}

}  // namespace notifications
