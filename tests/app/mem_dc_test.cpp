/*
 * Exercises CMemDC by drawing through it onto an image, a widget and a PDF writer, then reading
 * back what arrived. On the image, drawing is held back until the CMemDC goes out of scope, so the
 * inner blocks mark the moment of transfer. The PDF case expects the opposite: the object passes
 * the caller's own painter through and buffers nothing.
 */
#include "app/mem_dc.h"

#include "qt_app.h"

#include <QBuffer>
#include <QImage>
#include <QPdfWriter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A widget whose paint handler draws through CMemDC.
class Canvas : public QWidget {
public:
    // Must be set before the widget is first shown: paintEvent calls it unchecked, and an empty
    // std::function throws.
    std::function<void(QPainter&)> paint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setBackground(Qt::white);
        paint(painter);
    }
};

TEST(MemDC, PictureReachesTheTargetOnlyWhenItGoes)
{
    qtApp();
    QImage target(100, 100, QImage::Format_RGB32);
    target.fill(Qt::blue);
    QPainter painter(&target);
    painter.setBackground(Qt::white);
    const QRect area(10, 10, 50, 50);
    {
        CMemDC dc(&painter, &area);
        EXPECT_TRUE(dc.IsBuffering());
        dc->fillRect(QRect(20, 20, 10, 10), Qt::red);
        dc->fillRect(QRect(70, 70, 10, 10), Qt::green);  // outside the area: lost
        EXPECT_EQ(target.pixelColor(25, 25), QColor(Qt::blue));
    }
    painter.end();
    EXPECT_EQ(target.pixelColor(25, 25), QColor(Qt::red));
    // Inside the area but never drawn on, so its white comes from the background set on the
    // target's painter.
    EXPECT_EQ(target.pixelColor(12, 12), QColor(Qt::white));  // background fill
    EXPECT_EQ(target.pixelColor(75, 75), QColor(Qt::blue));
    EXPECT_EQ(target.pixelColor(5, 5), QColor(Qt::blue));
}

TEST(MemDC, KeepsTheTargetsLogicalCoordinates)
{
    qtApp();
    QImage target(100, 100, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    painter.translate(30, 40);
    // The painter's translation must apply exactly once: logical (7, 7) lies in the yellow square
    // and lands on device (37, 47). If the offset were lost, device (7, 7) would turn yellow
    // instead.
    const QRect area(0, 0, 20, 20);  // device 30,40 .. 50,60
    {
        CMemDC dc(&painter, &area);
        dc->fillRect(QRect(5, 5, 5, 5), Qt::yellow);
    }
    painter.end();
    EXPECT_EQ(target.pixelColor(37, 47), QColor(Qt::yellow));
    EXPECT_EQ(target.pixelColor(7, 7), QColor(Qt::black));
}

TEST(MemDC, PaintHandlerBuffersTheClipBox)
{
    qtApp();
    Canvas canvas;
    canvas.resize(200, 200);
    QRect seen;
    canvas.paint = [&](QPainter& painter) {
        CMemDC dc(&painter);
        seen = dc.GetArea();
        dc->fillRect(canvas.rect(), Qt::red);
    };
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, canvas.rect());
    // repaint() paints before it returns, so seen already holds the smaller clip box on the next
    // line.
    canvas.repaint(QRect(20, 30, 40, 10));
    EXPECT_EQ(seen, QRect(20, 30, 40, 10));
}

TEST(MemDC, PagedDevicesAreDrawnDirectly)
{
    qtApp();
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    QPdfWriter writer(&pdf);
    QPainter painter(&writer);
    const QRect area(0, 0, 100, 100);
    {
        CMemDC dc(&painter, &area);
        EXPECT_FALSE(dc.IsBuffering());
        EXPECT_EQ(&*dc, &painter);
        dc->drawText(QPoint(10, 10), "printed");
    }
    // Ending the painter finishes the document, so the buffer is measured only after this.
    painter.end();
    EXPECT_GT(pdf.data().size(), 0);
}

}  // namespace
