// The toolbar's pictures stand out on a dark bar and come back as they were
// on a light one, as the palette changes under a running window; the status bar's
// indicator at rest is the bar itself, no box of another grey.
#include "app/focus_mark.h"
#include "app/status_bar.h"
#include "app/tool_bar.h"

#include "qt_app.h"
#include "shell_test_support.h"
#include "support/dark_palette.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The share of the icon's drawn pixels, over the bar's colour, that stand
// out from it at least 3:1.
double ShareStandingOut(const QIcon& icon, const QColor& bar)
{
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        icon.paint(&painter, picture.rect());
    }
    int drawn = 0, standing = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++drawn;
            const double a = pixel.alphaF();
            const QColor over =
                QColor::fromRgbF(pixel.redF() * a + bar.redF() * (1 - a), pixel.greenF() * a + bar.greenF() * (1 - a),
                                 pixel.blueF() * a + bar.blueF() * (1 - a));
            if (ContrastRatio(over, bar) >= 3.0)
                ++standing;
        }
    }
    return drawn ? static_cast<double>(standing) / drawn : 0;
}

QImage Picture(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

class ToolBarLook : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qtApp();
        RegisterShellServers();
    }
    void SetUp() override { m_palette = QApplication::palette(); }
    void TearDown() override { QApplication::setPalette(m_palette); }

private:
    QPalette m_palette;
};

TEST_F(ToolBarLook, OnADarkBarEveryPictureStandsOutAndTheIdleIndicatorIsTheBar)
{
    CDunmereApp app;
    app.SetQuiet(TRUE);
    EXPECT_EQ(RunWithMainWindow(app,
                                [](CMainFrame* frame) {
                                    CMyToolBarWnd* bar = frame->GetToolBar();
                                    std::vector<QImage> light;
                                    for (QAction* button : bar->actions())
                                        light.push_back(Picture(button->icon()));
                                    // Changed under the running window, as a desktop changes it.
                                    const QPalette before = QApplication::palette();
                                    QApplication::setPalette(orvane::test::darkPalette());
                                    QApplication::processEvents();
                                    const QColor background = bar->palette().color(QPalette::Window);
                                    int pictures = 0;
                                    for (QAction* button : bar->actions()) {
                                        if (button->isSeparator() || button->icon().isNull())
                                            continue;
                                        ++pictures;
                                        // Its shape, not a faint rim: a quarter of it at least.
                                        EXPECT_GE(ShareStandingOut(button->icon(), background), 0.25)
                                            << button->iconText().toStdString();
                                    }
                                    EXPECT_GE(pictures, 15);

                                    CRadioStatusBar* status = frame->GetStatusBar();
                                    ASSERT_EQ(status->GetProgressMode(), 0);
                                    const QImage idle = status->GetProgress()->grab().toImage();
                                    const QColor statusColour = status->palette().color(QPalette::Window);
                                    for (int y = 0; y < idle.height(); ++y)
                                        for (int x = 0; x < idle.width(); ++x)
                                            ASSERT_EQ(idle.pixelColor(x, y), statusColour) << x << "," << y;

                                    // Back in the light, the pictures are the light ones again.
                                    QApplication::setPalette(before);
                                    QApplication::processEvents();
                                    for (qsizetype i = 0; i < bar->actions().size(); ++i)
                                        EXPECT_EQ(Picture(bar->actions()[i]->icon()), light[static_cast<size_t>(i)])
                                            << bar->actions()[i]->iconText().toStdString();
                                }),
              0);
}

}  // namespace
