// The check every station address passes where it comes in: what it keeps
// (blanks cut at both ends) and what it refuses (no host, a blank inside,
// a control character, a line break above all), with the reason.
#include "app/station_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

enum class Verdict { Kept, Empty, Control, Blank, NoHost };

struct Case {
    std::string text;
    Verdict verdict;
    std::string kept = {};  // the address kept, when it is
};

Verdict verdictOf(const STATION_ADDRESS& address)
{
    if (address.IsValid())
        return Verdict::Kept;
    if (address.reason.find("empty") != std::string::npos)
        return Verdict::Empty;
    if (address.reason.find("control character") != std::string::npos)
        return Verdict::Control;
    if (address.reason.find("blank") != std::string::npos)
        return Verdict::Blank;
    if (address.reason.find("no host") != std::string::npos)
        return Verdict::NoHost;
    ADD_FAILURE() << "an unknown reason: " << address.reason;
    return Verdict::Kept;
}

TEST(StationAddress, KeepsStreamAddressesAndRefusesWhatCannotBeOneWithTheReason)
{
    const Case cases[] = {
        // Kept, blanks at both ends cut.
        {"http://radio.example.com:8000/live", Verdict::Kept, "http://radio.example.com:8000/live"},
        {"  http://127.0.0.1:45678/open \t\r\n", Verdict::Kept, "http://127.0.0.1:45678/open"},
        {"\xC2\xA0http://paste.example/\xC2\xA0", Verdict::Kept, "http://paste.example/"},  // no-break spaces
        {"mms:wm.example.com/live.asx", Verdict::Kept, "mms:wm.example.com/live.asx"},
        {"mmsh://wm.example.com/live", Verdict::Kept, "mmsh://wm.example.com/live"},
        {"http://user:secret@radio.example/x", Verdict::Kept, "http://user:secret@radio.example/x"},
        {"http://[::1]:8000/", Verdict::Kept, "http://[::1]:8000/"},
        {"radio.example.com/listen.pls", Verdict::Kept, "radio.example.com/listen.pls"},  // no scheme yet
        {"host:8000/stream", Verdict::Kept, "host:8000/stream"},
        {"file:///home/user/track.mp3", Verdict::Kept, "file:///home/user/track.mp3"},
        {"http://café.example/écoute", Verdict::Kept, "http://café.example/écoute"},
        {"http://radio.example/a%20b", Verdict::Kept, "http://radio.example/a%20b"},
        // Nothing at all.
        {"", Verdict::Empty},
        {" \t\r\n ", Verdict::Empty},
        // Control characters: a line break would end the request line and
        // start a header of the address's own.
        {"http://host/a\r\nX-Injected: yes", Verdict::Control},
        {"http://host/a\nb", Verdict::Control},
        {"http://host/a\rb", Verdict::Control},
        {std::string("http://host/a\0b", 15), Verdict::Control},
        {"http://host/a\x1b[31m", Verdict::Control},
        {"http://host/a\x7f", Verdict::Control},
        {"http://host/a\xC2\x85z", Verdict::Control},  // NEL, a C1 control
        {"http://ho\tst/", Verdict::Control},
        // Blanks inside.
        {"htp//bad address::", Verdict::Blank},
        {"http://htp//bad address::", Verdict::Blank},
        {"http://radio.example/my stream", Verdict::Blank},
        {std::string("http://radio") + "\xC2\xA0" + "example/", Verdict::Blank},
        // No host.
        {"http://", Verdict::NoHost},
        {"http:///live", Verdict::NoHost},
        {"http://:8000/live", Verdict::NoHost},
        {"http://user:pw@/live", Verdict::NoHost},
        {"http://[]/", Verdict::NoHost},
        {"mms://", Verdict::NoHost},
        {":8000/live", Verdict::NoHost},
        {"/live", Verdict::NoHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintableAddress(c.text));
        const STATION_ADDRESS address = CheckStationAddress(c.text);
        EXPECT_EQ(verdictOf(address), c.verdict) << address.reason;
        if (c.verdict == Verdict::Kept)
            EXPECT_EQ(address.url, c.kept);
        else
            EXPECT_FALSE(address.reason.empty());
    }
}

TEST(StationAddress, APrintableAddressShowsItsControlCharactersEscaped)
{
    EXPECT_EQ(PrintableAddress("http://host/a\r\nX: y\t\x01\x7f"), "http://host/a\\r\\nX: y\\t\\x01\\x7F");
    EXPECT_EQ(PrintableAddress("http://café.example/"), "http://café.example/");
}

TEST(StationAddress, ASchemeIsALetterThenLettersDigitsPlusMinusOrDotBeforeTheColon)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://host/", true}, {"mms:host", true}, {"file:", true},      {"svn+ssh.v-2://h", true},
        {"1http://h", false},   {"://host", false}, {"ht tp://h", false}, {"h_t://h", false},
        {"no colon", false},    {"./a:b", false},   {"", false},
    };
    for (const auto& [text, scheme] : cases)
        EXPECT_EQ(HasUrlScheme(text), scheme) << text;
}

}  // namespace
