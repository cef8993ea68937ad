// The keyboard's focus marks stand out at least 3:1 against what surrounds
// them, by the contrast ratio of the accessibility guidelines: the ratio
// itself, the mark's colour between any colours, and the marks as drawn in
// light and dark palettes on the navigation column, its equalizer button
// and a list's focused row.
#include "app/focus_mark.h"
#include "app/main_director.h"
#include "app/navigation_bar.h"

#include "qt_app.h"
#include "support/dark_palette.h"

#include <QListWidget>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(FocusMark, ContrastRatioOfTheGuidelines)
{
    const struct {
        QColor first, second;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        // The marks that could not be seen: the navigation column's frame
        // on its highlight, the equalizer button's on the band.
        {QColor(0x2C, 0x7F, 0xB3), QColor(0x31, 0x90, 0xCC), 1.25},
        {QColor(0x37, 0x4F, 0x7D), QColor(0x36, 0x43, 0x6E), 1.17},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ContrastRatio(c.first, c.second), c.ratio, 0.01) << c.first.name().toStdString();
        EXPECT_DOUBLE_EQ(ContrastRatio(c.first, c.second), ContrastRatio(c.second, c.first));
    }
}

TEST(FocusMark, TheMarksColourStandsOutFromEverythingAroundIt)
{
    const QColor band(0x36, 0x43, 0x6E), light(0xC5, 0xCE, 0xEC);
    const struct {
        const char* what;
        std::initializer_list<QColor> around;
        QColor preferred;
        bool kept;
    } cases[] = {
        {"light text on the band", {band}, light, true},
        {"on the band and a light palette's highlight", {band, QColor(0x30, 0x8C, 0xC6)}, light, false},
        {"on the band and a dark palette's highlight", {band, QColor(42, 130, 218)}, light, false},
        {"a light list's highlight among white rows", {QColor(0x30, 0x8C, 0xC6), Qt::white}, Qt::white, false},
        {"a dark list's highlight among dark rows", {QColor(42, 130, 218), QColor(30, 30, 32)}, Qt::black, false},
        {"black on white", {Qt::white}, Qt::black, true},
    };
    for (const auto& c : cases) {
        const QColor mark = FocusMarkColour(c.around, c.preferred);
        for (const QColor& other : c.around)
            EXPECT_GE(ContrastRatio(mark, other), kFocusMarkContrast)
                << c.what << " beside " << other.name().toStdString();
        EXPECT_EQ(mark == c.preferred, c.kept) << c.what;
    }
}

// The smallest ratio between the mark drawn along rect's edges (width
// pixels) and the pixels either side of it, away from the corners.
double WorstMarkContrast(const QImage& image, const QRect& rect, int width)
{
    double worst = 21;
    const auto pair = [&](QPoint mark, QPoint other) {
        if (image.rect().contains(other))
            worst = std::min(worst, ContrastRatio(image.pixelColor(mark), image.pixelColor(other)));
    };
    for (int eighth : {1, 4, 7}) {
        const int x = rect.left() + rect.width() * eighth / 8;
        const int y = rect.top() + rect.height() * eighth / 8;
        pair({x, rect.top()}, {x, rect.top() - 1});
        pair({x, rect.top()}, {x, rect.top() + width});
        pair({x, rect.bottom()}, {x, rect.bottom() + 1});
        pair({x, rect.bottom()}, {x, rect.bottom() - width});
        pair({rect.left(), y}, {rect.left() - 1, y});
        pair({rect.left(), y}, {rect.left() + width, y});
        pair({rect.right(), y}, {rect.right() + 1, y});
        pair({rect.right(), y}, {rect.right() - width, y});
    }
    return worst;
}

class FocusMarks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        qtApp();
        InstallFocusMarkStyle();
        m_palette = QApplication::palette();
        QApplication::setPalette(GetParam() ? orvane::test::darkPalette() : QApplication::style()->standardPalette());
    }
    void TearDown() override { QApplication::setPalette(m_palette); }

    // Shows widget with the keyboard's focus on focus, as after a Tab.
    static void Focus(QWidget* window, QWidget* focus)
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        focus->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }

private:
    QPalette m_palette;
};

TEST_P(FocusMarks, TheNavigationColumnsMarksStandOut)
{
    CMainDirector director;
    COutLookBar column(&director);
    column.resize(100, 480);
    QListWidget* items = column.GetOutlook();
    Focus(&column, items);
    items->setCurrentRow(0);
    const QRect item = items->visualItemRect(items->item(0));
    EXPECT_GE(WorstMarkContrast(items->viewport()->grab().toImage(), item, kFocusMarkWidth), kFocusMarkContrast);

    QToolButton* equalizer = column.GetEqualizerButton();
    for (bool on : {false, true}) {
        equalizer->setChecked(on);
        equalizer->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        // The button on the spectrum display round it; its mark runs a
        // pixel inside its edge.
        QWidget* display = equalizer->parentWidget();
        const QRect mark = equalizer->geometry().adjusted(1, 1, -1, -1);
        EXPECT_GE(WorstMarkContrast(display->grab().toImage(), mark, kFocusMarkWidth), kFocusMarkContrast)
            << (on ? "on" : "off");
    }
}

TEST_P(FocusMarks, AListsFocusedRowStandsOut)
{
    QListWidget list;
    list.addItems({"one", "two", "three"});
    list.resize(200, 120);
    Focus(&list, &list);
    for (bool selected : {true, false}) {
        list.setCurrentRow(1, selected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Clear);
        QApplication::processEvents();
        const QRect row = list.visualItemRect(list.item(1));
        EXPECT_GE(WorstMarkContrast(list.viewport()->grab().toImage(), row, 1), kFocusMarkContrast)
            << (selected ? "selected" : "not selected");
    }
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, FocusMarks, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
