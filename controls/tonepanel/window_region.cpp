/*
 * Compares colours without their alpha and tolerates bad input: an empty picture gives an empty
 * region and unreadable text gives 0.
 */
#include "window_region.h"

#include <charconv>
#include <climits>
#include <vector>

namespace tonepanel {
namespace {

// A decimal integer at the start of text, 0 when there is none; a number
// too long for an int is held at the int's limit.
int LeadingInteger(std::string_view text)
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stripped first;
    // a minus it reads itself.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow from_chars leaves value unchanged, so the sign must come from the text.
    if (error == std::errc::result_out_of_range)
        return !text.empty() && text.front() == '-' ? INT_MIN : INT_MAX;
    if (error != std::errc())
        return 0;
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

// A QRgb is 0xAARRGGBB, so red and blue change places: 0xFF102030 becomes 0x00302010.
uint32_t ColorRefOf(QRgb rgb)
{
    return (static_cast<uint32_t>(qBlue(rgb)) << 16) | (static_cast<uint32_t>(qGreen(rgb)) << 8) |
        static_cast<uint32_t>(qRed(rgb));
}

QRegion RegionFromBitmap(const QImage& picture, uint32_t key)
{
    // In this format each pixel is one QRgb, which the scan line cast below relies on.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int width = image.width();
    const int height = image.height();
    if (width == 0 || height == 0)
        return {};
    // A picture one pixel wide or high has no pixel (1, 1), so (0, 0) serves.
    if (key == kKeyFromPicture)
        key = width > 1 && height > 1 ? ColorRefOf(image.pixel(1, 1)) : ColorRefOf(image.pixel(0, 0));

    std::vector<QRect> runs;
    for (int y = height - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < width) {
            while (x < width && ColorRefOf(row[x]) == key)
                ++x;
            const int start = x;
            while (x < width && ColorRefOf(row[x]) != key)
                ++x;
            // False when the row ended in key pixels, which would otherwise add an empty run.
            if (x > start)
                runs.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion region;
    for (const QRect& run : runs)
        region += run;
    return region;
}

void ParseDragArgs(std::string_view args, int* x, int* y)
{
    // "12$-5" gives 12 and -5; without a dollar the whole text is x and y is 0.
    const size_t dollar = args.find('$');
    *x = LeadingInteger(args.substr(0, dollar));
    *y = dollar == std::string_view::npos ? 0 : LeadingInteger(args.substr(dollar + 1));
}

}  // namespace tonepanel
