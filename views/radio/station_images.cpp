/*
 * Paints the station pictures in memory with QPainter, one pixmap per animation frame, and hands
 * them back in one vector. drawFrame does the painting and MakeStationImages calls it for both
 * sets in turn, so a picture's place in the vector is its frame number, plus ten when tracks are
 * recognised. Pixmaps need the Qt application object to exist first.
 */
#include "views/radio/station_images.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int kFramesPerSet = 10;
constexpr QRgb kMastColour = 0x4A5A70;
constexpr QRgb kWaveColour = 0x2F7FD0;
constexpr QRgb kTrackWaveColour = 0x2E9E5A;
constexpr QRgb kNoteColour = 0xC06010;
constexpr double kNearestWave = 3.0;
constexpr double kWaveSpacing = 3.5;
constexpr int kWaves = 3;

// A mast at the lower left with waves leaving it towards the upper right;
// frame moves the waves outwards by a tenth of their spacing.
QPixmap drawFrame(int frame, bool trackRecognition)
{
    QPixmap image(kStationImageSize, kStationImageSize);
    // A new pixmap's contents are undefined; without this fill, stray pixels would show around the
    // mast.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF source(4.0, 11.0);
    QPen mast(QColor::fromRgb(kMastColour), 1.4);
    mast.setCapStyle(Qt::RoundCap);
    painter.setPen(mast);
    painter.drawLine(QPointF(source.x(), source.y()), QPointF(2.0, 15.0));
    painter.drawLine(QPointF(source.x(), source.y()), QPointF(6.0, 15.0));
    painter.setBrush(QColor::fromRgb(kMastColour));
    painter.drawEllipse(source, 1.3, 1.3);

    const QColor wave = QColor::fromRgb(trackRecognition ? kTrackWaveColour : kWaveColour);
    // Multiplied before the division, so the sum stays in floating point. Frame 9 shifts by 3.15;
    // a tenth step would be 3.5, where the next wave began, so the loop has no jump.
    const double shift = kWaveSpacing * frame / kFramesPerSet;
    painter.setBrush(Qt::NoBrush);
    for (int k = 0; k < kWaves; ++k) {
        const double radius = kNearestWave + shift + k * kWaveSpacing;
        // At radius 3 the alpha is about 0.92, at 10 about 0.38; at 13.15 the formula gives 0.14
        // and the floor of 0.25 holds.
        QColor shade = wave;
        // Waves fade as they travel, so the outermost leaves softly.
        shade.setAlphaF(std::clamp(1.15 - radius / 13.0, 0.25, 1.0));
        QPen pen(shade, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const QRectF bounds(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
        // arc runs from 5 to 85 degrees.
        painter.drawArc(bounds, 5 * 16, 80 * 16);
    }

    if (trackRecognition) {
        // A quaver in the lower right corner.
        const QColor note = QColor::fromRgb(kNoteColour);
        painter.setPen(QPen(note, 1.2));
        painter.drawLine(QPointF(14.2, 9.0), QPointF(14.2, 14.0));
        painter.drawLine(QPointF(14.2, 9.0), QPointF(15.5, 10.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(note);
        painter.drawEllipse(QPointF(12.9, 14.2), 1.6, 1.2);
    }
    // Painting must end before the pixmap is returned, as the painter itself is destroyed only
    // after that.
    painter.end();
    return image;
}

}  // namespace

std::vector<QPixmap> MakeStationImages()
{
    std::vector<QPixmap> images;
    images.reserve(2 * kFramesPerSet);
    for (bool trackRecognition : {false, true})
        for (int frame = 0; frame < kFramesPerSet; ++frame)
            images.push_back(drawFrame(frame, trackRecognition));
    return images;
}
