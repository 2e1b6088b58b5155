// Draws the calibration picture the calibration tool shows beside "insert
// the calibration page as shown in the image": the scanner seen from the
// front, the calibration sheet standing in its feeder, target strip first,
// and an arrow showing the way in. No words, so it serves every language;
// bold shapes, so it still reads at the tool's 130-pixel size.
//   settings_calibration_picture <output.png>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>

namespace {

constexpr int kSize = 772;

void DrawScanner(QPainter& painter) {
  // Body: a wedge whose top face slopes back towards the feeder slot.
  QPainterPath body;
  body.moveTo(70, 700);
  body.lineTo(702, 700);
  body.lineTo(702, 560);
  body.lineTo(640, 450);
  body.lineTo(132, 450);
  body.lineTo(70, 560);
  body.closeSubpath();
  painter.setPen(QPen(QColor(0x1e, 0x1c, 0x2a), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(QColor(0x4a, 0x48, 0x5c));
  painter.drawPath(body);
  // Front face, a shade lighter, and the output lip.
  painter.setBrush(QColor(0x62, 0x60, 0x78));
  painter.drawRoundedRect(QRectF(70, 560, 632, 140), 18, 18);
  painter.setBrush(QColor(0x2a, 0x28, 0x38));
  painter.drawRoundedRect(QRectF(200, 600, 372, 28), 10, 10);
  // The status light.
  painter.setPen(QPen(QColor(0x10, 0x40, 0x18), 4));
  painter.setBrush(QColor(0x3c, 0xd0, 0x5a));
  painter.drawEllipse(QPointF(640, 650), 18, 18);
}

void DrawSlot(QPainter& painter) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x0c, 0x0b, 0x12));
  painter.drawRoundedRect(QRectF(176, 478, 420, 26), 12, 12);
  // The side guides either side of the sheet.
  painter.setPen(QPen(QColor(0x1e, 0x1c, 0x2a), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(QColor(0x8a, 0x88, 0xa0));
  painter.drawRoundedRect(QRectF(188, 400, 26, 96), 8, 8);
  painter.drawRoundedRect(QRectF(558, 400, 26, 96), 8, 8);
}

void DrawSheet(QPainter& painter) {
  // The sheet leans back as it stands in the feeder; its leading edge is
  // already in the slot.
  const QPolygonF sheet({QPointF(250, 90), QPointF(522, 90), QPointF(552, 490), QPointF(220, 490)});
  painter.setPen(QPen(QColor(0x30, 0x30, 0x38), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::white);
  painter.drawPolygon(sheet);
  // The target strip near the leading edge: the part the scanner reads.
  const QPolygonF strip({QPointF(234, 300), QPointF(538, 300), QPointF(546, 410), QPointF(226, 410)});
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x14, 0x14, 0x18));
  painter.drawPolygon(strip);
  // A printed arrow on the sheet: this edge goes in first.
  painter.setBrush(QColor(0x9a, 0x9a, 0xa6));
  painter.drawPolygon(
      QPolygonF({QPointF(366, 130), QPointF(406, 130), QPointF(406, 210), QPointF(436, 210), QPointF(386, 270),
                 QPointF(336, 210), QPointF(366, 210)}));
}

void DrawArrow(QPainter& painter) {
  // The way in: down into the feeder, beside the sheet.
  const QPolygonF arrow({QPointF(624, 110), QPointF(680, 110), QPointF(680, 300), QPointF(730, 300),
                         QPointF(652, 410), QPointF(574, 300), QPointF(624, 300)});
  painter.setPen(QPen(QColor(0x12, 0x05, 0x36), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(QColor(0x56, 0x36, 0xa8));
  painter.drawPolygon(arrow);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  QImage image(kSize, kSize, QImage::Format_RGB32);
  image.fill(QColor(0xf4, 0xf3, 0xf8));
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawScanner(painter);
    DrawSheet(painter);
    DrawSlot(painter);
    DrawArrow(painter);
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
