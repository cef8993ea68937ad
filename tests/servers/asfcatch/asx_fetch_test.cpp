// .asx playlists: how the reference is found in a body, and the road of a
// station given as an .asx on a local HTTP server, with what a playlist
// from the network may not do.
#include "asfcatch_fixture.h"

#include "servers/asfcatch/asx_fetch.h"

#include "support/icy_script_server.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace asfcatch::test;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;
using orvane::test::MmshServerOptions;
using orvane::test::MmshTestServer;
namespace Dispid = RipperEventDispid;

TEST(AsxReferenceTest, FindsTheReferenceTheWaysPlaylistsWriteIt)
{
    const struct Case {
        const char* body;
        const char* reference;
    } cases[] = {
        {"<asx><entry><ref href=\"mms://a/b\"/></entry></asx>", "mms://a/b"},
        {"<ASX><ENTRY><REF HREF = \"mms://a/c\" /></ENTRY></ASX>", "mms://a/c"},
        {"<asx><ref href = \"mms://spaced\"/><ref href=\"mms://later\"/></asx>",
         "mms://later"},  // the order of the forms
        {"<Asx><Ref href=\"mms://mixed\"/></Asx>", ""},
        {"<asx><ref href=\"mms://a/b?x=1&amp;y=2\"/></asx>", "mms://a/b?x=1&y=2"},
        {"<asx><ref href=\"mms://cut-off", "mms://cut-off"},
        {"no playlist at all", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsxFetch::FindReference(c.body), c.reference) << c.body;
}

namespace {

std::string AsxResponse(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
}

std::string Asx(const std::string& reference)
{
    return "<ASX version=\"3.0\">\n<Entry>\n<REF HREF = \"" + reference + "\" />\n</Entry>\n</ASX>\n";
}

}  // namespace

TEST_F(RipperTest, PlaysTheStationAnAsxPlaylistRefersTo)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer station(File(), options);
    IcyScriptServer playlist;
    playlist.addScript(IcyScript().send(AsxResponse(Asx(station.url("mms", "/live?a=1&amp;b=2")))));
    const std::string url = playlist.url("/radio.asx");
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(""), 8), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack)) << Described();
    const std::vector<RipperEvent> events = recorder->Events();
    // Opening the playlist, then the station it names; the events carry the
    // address the caller gave.
    ASSERT_GE(recorder->Count(Dispid::OnRipperInternalMessage), 2u);
    EXPECT_EQ(TextArg(events[0], 0), "Opening " + url);
    EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, Dispid::OnConnecting))], 0), url);
    ASSERT_FALSE(station.requests().empty());
    EXPECT_NE(station.requests()[0].find("GET /live?a=1&b=2 HTTP/1.0"), std::string::npos) << station.requests()[0];
}

// Playlists that lead nowhere, or where a playlist from the network may not
// send the ripper: an error and a disconnect, nothing opened.
TEST_F(RipperTest, PlaylistsThatLeadNowhereEndInANetworkError)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer station(File(), options);
    const struct Case {
        const char* name;
        std::string body;
        bool selfReference;
    } cases[] = {
        {"no reference in it", "<Asx><Ref href=\"" + station.url("mms") + "\"/></Asx>", false},
        {"a local file", Asx("file:///etc/passwd"), false},
        {"larger than any playlist", Asx(station.url("mms")) + std::string(300 * 1024, ' '), false},
        {"names itself for ever", "", true},
        {"an empty answer", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->Clear();
        IcyScriptServer playlist;
        const std::string url = playlist.url("/loop.asx");
        playlist.addScript(IcyScript().send(AsxResponse(c.selfReference ? Asx(url) : c.body)));
        ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(""), 4), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
        PumpFor(200);
        EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 1u) << Described();
        EXPECT_EQ(recorder->Count(Dispid::OnConnecting), 0u) << Described();
        EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
        if (c.selfReference) {
            EXPECT_LE(playlist.connections(), 6);
        }
    }
    EXPECT_TRUE(station.requests().empty());
}

// A playlist server that never answers does not hold a stop or a release.
TEST_F(RipperTest, AStalledPlaylistDownloadEndsWithTheRipper)
{
    IcyScriptServer playlist;
    playlist.addScript(IcyScript().stall());
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(playlist.url("/slow.asx").c_str()), CComBSTR(""), 4), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return playlist.connections() > 0; })) << Described();
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ripper->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);

    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(playlist.url("/slow.asx").c_str()), CComBSTR(""), 5), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return playlist.connections() > 1; })) << Described();
    started = std::chrono::steady_clock::now();
    recorder->Unadvise();
    ripper.Release();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);
}
