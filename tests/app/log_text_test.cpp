// How the log words an error with its code: the text first; a code in hex
// only where it says more than the text.
#include "app/log_text.h"

#include <gtest/gtest.h>

namespace {

TEST(LogText, ErrorsReadTextFirstWithSystemCodesInHex)
{
    struct Case {
        const char* text;
        long code;
        const char* shown;
    };
    const Case cases[] = {
        // A media-runtime code: the text, then the code in hex.
        {"Failed to open location.", -1072889830, "Failed to open location. (0xC00D001A)"},
        {"Failed to open location.", static_cast<long>(static_cast<int>(0x80004005)), "Failed to open location. (0x80004005)"},
        {"Access denied", 0x10000, "Access denied (0x00010000)"},
        // The engine's and the decoder's own codes: their texts say it all.
        {"No connection with host (CONNECT_FAILED)", -5, "No connection with host (CONNECT_FAILED)"},
        {"URL Not Found (HTTP 404)", -33, "URL Not Found (HTTP 404)"},
        {"Bad frame", 3, "Bad frame"},
        {"near the edge", -0xFFFF, "near the edge"},
        // Blanks around the text go; without a text the code is all there is.
        {"  Receive failed \r\n", -7, "Receive failed"},
        {"", -7, "Error -7"},
        {" ", -1072889830, "Error 0xC00D001A"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(FormatErrorText(test.text, test.code), test.shown) << test.text << " " << test.code;
}

TEST(LogText, CountsTakeTheWordOfTheirNumber)
{
    EXPECT_EQ(CountText(1, "link", "links"), "1 link");
    EXPECT_EQ(CountText(0, "link", "links"), "0 links");
    EXPECT_EQ(CountText(2, "entry", "entries"), "2 entries");
    EXPECT_EQ(CountText(-1, "day", "days"), "-1 days");
}

}  // namespace
