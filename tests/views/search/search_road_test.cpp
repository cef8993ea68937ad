// A station found in the directory on the program's road: the directory's
// page on 127.0.0.1 lists a station whose playlist names an Icecast2 mount;
// the user adds the row, and the address the station list gets plays
// through the rippers manager with its real MP3 ripper and is heard.
#include "result_pages.h"
#include "road_fixture.h"
#include "search_area.h"

#include "support/http_page_server.h"
#include "support/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using capturehub::road::kStationOne;
using capturehub::road::RoadTest;
namespace Dispid = RipperEventDispid;

namespace {

constexpr unsigned kPlayWaitMs = 30000;

// The loudest quarter second of the first channel, as a linear level 0..1.
double LoudestLevel(const std::string& wavPath)
{
    orvane::test::WavFile wav;
    if (!orvane::test::readWav(wavPath, &wav) || wav.channels < 1 || wav.sampleRate <= 0)
        return 0;
    const std::vector<int16_t> samples = wav.samples();
    const size_t frames = samples.size() / static_cast<size_t>(wav.channels);
    const size_t window = static_cast<size_t>(wav.sampleRate) / 4;
    double loudest = 0;
    for (size_t start = 0; start + window <= frames; start += window / 2) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double sample = samples[i * static_cast<size_t>(wav.channels)] / 32768.0;
            sum += sample * sample;
        }
        loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(window)));
    }
    return loudest;
}

class SearchRoadTest : public RoadTest {};

TEST_F(SearchRoadTest, AFoundStationAddedToTheListPlaysFromItsPlaylist)
{
    orvane::test::HttpPageServer directory;
    const std::string playlist = "[playlist]\r\nNumberOfEntries=1\r\nFile1=" + StationUrl(kStationOne) +
        "\r\nTitle1=Road One\r\nLength1=-1\r\nVersion=2\r\n";
    directory.setPage("/sbin/shoutcast-playlist.pls", playlist, "audio/x-scpls");
    directory.setPage("/directory/",
                      search_test::resultPage(
                          {{"Road One", "sbin/shoutcast-playlist.pls?rn=1&amp;file=filename.pls", "128", "A tone"},
                           {"Another", "sbin/shoutcast-playlist.pls?rn=2&amp;file=filename.pls", "64", ""}},
                          "Page 1 of 1"));

    std::string url;
    {
        search_test::SearchArea area;
        area.options.m_strDirectoryHost = "127.0.0.1:" + std::to_string(directory.port());
        ASSERT_TRUE(area.searchByKeyword("tone"));
        ASSERT_EQ(area.view->GetItemCount(), 2);
        const int row = area.view->GetCellText(0, CSearchView::COLUMN_DESCRIPTION) == "Road One" ? 0 : 1;
        area.view->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        area.view->OnAddResultsToList();
        ASSERT_EQ(area.added().size(), 1u);
        const LOCATION_ENTRY& entry = area.added()[0].entry;
        EXPECT_EQ(entry.Description, "Road One");
        EXPECT_EQ(entry.Bitrate, "128");
        EXPECT_EQ(entry.TrackInfo, "A tone");
        EXPECT_EQ(entry.Genre, "tone");
        EXPECT_TRUE(area.added()[0].defaultAction);
        url = entry.URL;
    }
    EXPECT_EQ(url, search_test::playlistUrl("127.0.0.1:" + std::to_string(directory.port()), 1));

    // Played as the station list plays a new row.
    const std::string wavPath = scratchFolder() + "/heard.wav";
    setenv("ORVANE_AUDIO", ("wav:" + wavPath).c_str(), 1);
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(manager->put_BufferSize(16384), S_OK);
    ASSERT_EQ(manager->put_RelayPort(capturehub::road::kNoRelay), S_OK);
    ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(scratchFolder().c_str()), 1), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 1, kPlayWaitMs)) << Described();
    PumpFor(2000);
    EXPECT_EQ(directory.requestCount("/sbin/shoutcast-playlist.pls?rn=1&file=filename.pls"), 1);
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_StreamName), "Road One");
    ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    ShutDownAndRelease();
    unsetenv("ORVANE_AUDIO");
    // The tone was heard, not silence.
    EXPECT_GT(LoudestLevel(wavPath), 0.05);
}

}  // namespace
