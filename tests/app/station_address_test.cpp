// The check every station address passes where it comes in: what it keeps
// (blanks cut at both ends) and what it refuses (no host, a blank inside,
// a control character, a line break above all, a scheme no station is
// played over, a file, a port outside 1 to 65535), with the reason.
#include "app/station_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

enum class Verdict { Kept, Empty, Control, Blank, NoHost, Scheme, File, Port };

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
    if (address.reason.rfind("it begins with ", 0) == 0)
        return Verdict::Scheme;
    if (address.reason.find("a file on this computer") != std::string::npos)
        return Verdict::File;
    if (address.reason.find("(a port is a number from 1 to 65535)") != std::string::npos)
        return Verdict::Port;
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
        {"host:8000/stream", Verdict::Kept, "host:8000/stream"},  // a host and its port, no scheme
        {"radio.example.com:8000", Verdict::Kept, "radio.example.com:8000"},
        {"127.0.0.1:8000/live", Verdict::Kept, "127.0.0.1:8000/live"},
        {"https://radio.example/live", Verdict::Kept, "https://radio.example/live"},  // the ripper says why not
        {"MMS://wm.example/live", Verdict::Kept, "MMS://wm.example/live"},
        {"mmst://wm.example:1755/live", Verdict::Kept, "mmst://wm.example:1755/live"},
        {"mmsu://wm.example/live", Verdict::Kept, "mmsu://wm.example/live"},
        {"http://radio.example:1/", Verdict::Kept, "http://radio.example:1/"},
        {"http://radio.example:65535/", Verdict::Kept, "http://radio.example:65535/"},
        {"http://radio.example:/live", Verdict::Kept, "http://radio.example:/live"},  // the default port
        {"http://[::1]/", Verdict::Kept, "http://[::1]/"},
        {"http://radio.example/a:99999", Verdict::Kept, "http://radio.example/a:99999"},  // in the path
        {"http://radio.example/?go=javascript:alert(1)", Verdict::Kept, "http://radio.example/?go=javascript:alert(1)"},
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
        // Schemes no station is played over, and files.
        {"ftp://host/x", Verdict::Scheme},
        {"javascript:alert(1)", Verdict::Scheme},
        {"JavaScript:void(0)", Verdict::Scheme},
        {"rtsp://wm.example/live", Verdict::Scheme},
        {"about:blank", Verdict::Scheme},
        {"mailto:dj@radio.example", Verdict::Scheme},
        {"data:audio/mpeg;base64,AAAA", Verdict::Scheme},
        {"localhost:", Verdict::Scheme},
        {"user:secret@radio.example/x", Verdict::Scheme},  // no scheme: would reach no server
        {"file:///etc/passwd", Verdict::File},
        {"FILE:/etc/passwd", Verdict::File},
        {"file://localhost/home/user/list.pls", Verdict::File},
        // Ports.
        {"http://127.0.0.1:99999/", Verdict::Port},
        {"http://127.0.0.1:0/", Verdict::Port},
        {"http://127.0.0.1:65536/", Verdict::Port},
        {"http://127.0.0.1:000080/", Verdict::Port},
        {"http://[::1]:99999/", Verdict::Port},
        {"http://javascript:alert(1)", Verdict::Port},
        {"http://host:80:80/", Verdict::Port},
        {"mms://wm.example:-1/", Verdict::Port},
        {"radio.example:99999/live", Verdict::Port},
        {"http://user:pw@radio.example:123456/", Verdict::Port},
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

TEST(StationAddress, TheReasonSaysWhatIsWrongInTheWordsOfTheOthers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://host/x", "it begins with ftp: (a station address begins with http:// or mms://)"},
        {"javascript:alert(1)", "it begins with javascript: (a station address begins with http:// or mms://)"},
        {"file:///etc/passwd", "it names a file on this computer (a station address begins with http:// or mms://)"},
        {"http://127.0.0.1:99999/", "it names port 99999 (a port is a number from 1 to 65535)"},
        {"http://bad address/", "it holds a blank (a blank inside an address is written %20)"},
    };
    for (const auto& [text, reason] : cases)
        EXPECT_EQ(CheckStationAddress(text).reason, reason) << text;
}

// The scheme an address begins with, and the one a station is given when it
// has none: a host and its port is no scheme.
TEST(StationAddress, AnAddressWithoutASchemeIsGivenOne)
{
    const struct {
        const char* text;
        const char* scheme;
        const char* completed;
    } cases[] = {
        {"http://radio.example/", "http", "http://radio.example/"},
        {"MMS:wm.example/live.asx", "mms", "MMS:wm.example/live.asx"},
        {"radio.example/live", "", "http://radio.example/live"},
        {"host:8000/stream", "", "http://host:8000/stream"},
        {"abcdef:1/x", "", "http://abcdef:1/x"},
        {"radio.example:8000", "", "http://radio.example:8000"},
        {"radio.example/live.ASX", "", "mms://radio.example/live.ASX"},
        {"stream.asf", "", "mms://stream.asf"},
        {"[::1]:8000/", "", "http://[::1]:8000/"},
        {"ftp://host/x", "ftp", "ftp://host/x"},
        {"javascript:alert(1)", "javascript", "javascript:alert(1)"},
        {"File:///etc/passwd", "file", "File:///etc/passwd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StationAddressScheme(c.text), c.scheme) << c.text;
        EXPECT_EQ(CompleteStationAddress(c.text), c.completed) << c.text;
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
