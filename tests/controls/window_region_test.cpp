// The equalizer control's window shape from a picture, and the pointer
// place of a "drag" command.
#include "controls/tonepanel/window_region.h"

#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// A picture from rows of '.' (the key, black) and '#' (white).
QImage Picture(const std::vector<std::string>& rows)
{
    // The first row sets the width, so there must be at least one row and none may be shorter than
    // the first.
    QImage picture(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, rows[y][x] == '#' ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return picture;
}

// QRegion joins what it is given into one normal form, so the order of the rectangles does not
// matter and two equal runs stacked on each other compare equal to one taller rectangle.
QRegion Rects(const std::vector<QRect>& rects)
{
    QRegion region;
    for (const QRect& rect : rects)
        region += rect;
    return region;
}

constexpr uint32_t kBlack = 0x00000000;

}  // namespace

TEST(WindowRegion, EveryRunOfOtherColoursIsKeptRowByRow)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        uint32_t key;
        QRegion expected;
    };
    // Rectangles are x, y, width, height: "..##" keeps columns 2 and 3, hence {2, 0, 2, 1}. In the
    // last case pixel (1, 1) is white, so white becomes the key and the black pixels are kept.
    const Case cases[] = {
        {"all key", {"....", "...."}, kBlack, QRegion()},
        {"a run reaching the right edge ends at the width", {"..##"}, kBlack, Rects({{2, 0, 2, 1}})},
        {"a key-coloured last pixel is in no run", {".##."}, kBlack, Rects({{1, 0, 2, 1}})},
        {"a lone pixel in the last column", {"...#"}, kBlack, Rects({{3, 0, 1, 1}})},
        {"rows are runs of their own",
         {"#.##", "####", "...#"},
         kBlack,
         Rects({{0, 0, 1, 1}, {2, 0, 2, 1}, {0, 1, 4, 1}, {3, 2, 1, 1}})},
        {"white as the key keeps the black", {"#.#", "#.#"}, 0x00FFFFFF, Rects({{1, 0, 1, 2}})},
        {"the key from pixel (1, 1)",
         {"...", ".##", "#.."},
         tonepanel::kKeyFromPicture,
         Rects({{0, 0, 3, 1}, {0, 1, 1, 1}, {1, 2, 2, 1}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tonepanel::RegionFromBitmap(Picture(c.rows), c.key), c.expected) << c.name;
    // Red ends up in the lowest byte. Three different bytes are needed to show the swap, since
    // black and white look the same in both orders.
    EXPECT_EQ(tonepanel::ColorRefOf(qRgb(0x11, 0x22, 0x33)), 0x00332211u);
}

TEST(WindowRegion, DragArgumentsReadTwoWholeNumbers)
{
    struct Case {
        const char* args;
        int x, y;
    };
    // Each side is read like a leading whole number: spaces and a sign are accepted, reading stops
    // at the first other character, no digits give 0, and values too large stop at the int limits.
    const Case cases[] = {
        {"15$7", 15, 7}, {"-5$3", -5, 3},
        {"a$b", 0, 0},   {"12", 12, 0},
        {"$9", 0, 9},    {" 4$ 5", 4, 5},
        {"+3$+2", 3, 2}, {"1.5$2.5", 1, 2},
        {"", 0, 0},      {"99999999999$-99999999999", INT_MAX, INT_MIN},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that an expected 0 was really written by the parser.
        int x = -1, y = -1;
        tonepanel::ParseDragArgs(c.args, &x, &y);
        EXPECT_EQ(x, c.x) << c.args;
        EXPECT_EQ(y, c.y) << c.args;
    }
}
