#include "engine/rip_errors.h"
#include "engine/rip_post.h"
#include "engine/ripstream.h"
#include "mp3_fixture.h"
#include "support/icy_script_server.h"
#include "support/radio_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace orvane::engine;
using orvane::test::icyMetadataBlock;
using orvane::test::icyStream;
using orvane::test::streamTitle;

namespace {

constexpr const char* kStreamName = "Test Stream";

// A source that serves a byte string, then reports its end like a closed
// connection (fewer bytes than asked).
struct MemorySource {
    std::string bytes;
    size_t at = 0;

    SourceReadFunction reader()
    {
        return [this](unsigned char* buffer, size_t count) {
            const size_t n = std::min(count, bytes.size() - at);
            memcpy(buffer, bytes.data() + at, n);
            at += n;
            return static_cast<int>(n);
        };
    }
};

struct Event {
    std::string kind;  // start, data, done
    std::string title;
    std::string data;
    int step;
};

// Records the stream reader's callbacks and runs its steps. The reader's
// state is module-wide: one run at a time.
class StreamRun {
public:
    StreamRun(std::string stream, int metaInterval, int recognizeTitles = 1) : source_{std::move(stream)}
    {
        callbacks_.put_data = [this](const unsigned char* data, size_t length, const char* title, const char*) {
            events.push_back({"data", title, std::string(reinterpret_cast<const char*>(data), length), step_});
            return 0;
        };
        callbacks_.track_start = [this](const char* title) {
            events.push_back({"start", title, {}, step_});
            return 0;
        };
        callbacks_.track_done = [this](const char* title) {
            events.push_back({"done", title, {}, step_});
            return 0;
        };
        openStatus = icymeta_open(source_.reader(), &reader_, metaInterval, kStreamName, recognizeTitles);
        if (openStatus == 0) {
            openStatus = ripstream_open(6, &reader_, &callbacks_, kStreamName, RIPSTREAM_TRACKS, recognizeTitles);
        }
    }

    ~StreamRun()
    {
        ripstream_close();
        icymeta_close();
    }

    // Steps until a step fails; returns every step's result.
    std::vector<int> runToEnd()
    {
        std::vector<int> results;
        for (step_ = 0;; ++step_) {
            results.push_back(ripstream_rip());
            if (results.back() < 0 || step_ > 100000) {
                return results;
            }
        }
    }

    // Data handed out before the first start of title (the bytes of the
    // tracks before it), and in total.
    std::string dataBefore(const std::string& title) const
    {
        std::string bytes;
        for (const Event& e : events) {
            if (e.kind == "start" && e.title == title) {
                break;
            }
            if (e.kind == "data") {
                bytes += e.data;
            }
        }
        return bytes;
    }

    std::vector<std::string> starts() const { return titlesOf("start"); }
    std::vector<std::string> dones() const { return titlesOf("done"); }

    int stepOfStart(const std::string& title) const
    {
        for (const Event& e : events) {
            if (e.kind == "start" && e.title == title) {
                return e.step;
            }
        }
        return -1;
    }

    std::vector<Event> events;
    int openStatus = 0;

private:
    std::vector<std::string> titlesOf(const std::string& kind) const
    {
        std::vector<std::string> titles;
        for (const Event& e : events) {
            if (e.kind == kind) {
                titles.push_back(e.title);
            }
        }
        return titles;
    }

    MemorySource source_;
    BlockReader reader_;
    TrackCallbacks callbacks_;
    int step_ = 0;
};

// Metadata for blocks: the title at the blocks where it changes, empty
// (length 0) elsewhere.
std::vector<std::string> titlesAt(size_t blocks, const std::vector<std::pair<size_t, std::string>>& changes)
{
    std::vector<std::string> metadata(blocks);
    for (const auto& [block, title] : changes) {
        metadata[block] = streamTitle(title);
    }
    return metadata;
}

// Runs a station's program through the reader, as an Icecast and as a
// SHOUTcast server sends it: every title starts its track, in order, each
// cut inside the silence before it; nothing lost, nothing doubled.
void expectCutsInSilences(const orvane::test::RadioProgram& program, orvane::test::StationPlan plan)
{
    std::vector<std::string> titles;
    for (const auto& track : program.tracks) {
        titles.push_back(track.title);
    }
    for (const auto style : {orvane::test::StationStyle::Icecast, orvane::test::StationStyle::Shoutcast}) {
        SCOPED_TRACE("metaint " + std::to_string(plan.metaInterval) +
                     (style == orvane::test::StationStyle::Icecast ? " Icecast" : " SHOUTcast"));
        plan.style = style;
        StreamRun run(orvane::test::stationBody(program, plan, 0, program.mp3.size()), plan.metaInterval);
        ASSERT_EQ(run.openStatus, 0);
        run.runToEnd();
        EXPECT_EQ(run.starts(), titles);
        EXPECT_EQ(run.dataBefore("none"), program.mp3);
        for (size_t i = 1; i < program.tracks.size(); ++i) {
            const double cut = program.secondsAt(run.dataBefore(program.tracks[i].title).size());
            EXPECT_GE(cut, program.silenceStart(i - 1) - program.kFrameSeconds) << titles[i];
            EXPECT_LE(cut, program.silenceStart(i - 1) + program.silenceSeconds + program.kFrameSeconds) << titles[i];
        }
    }
}

}  // namespace

TEST(Ripstream, SplitsAtTheSilenceTwoStepsAfterTheNewTitle)
{
    // 128 kbit/s: a 16000-byte block is one second. The silence lies half a
    // second before the title change at block 6.
    const std::string& audio = orvane::test::toneSilenceMp3({5.5, 0.3, 4.5, 128, 44100, 2});
    ASSERT_GT(audio.size(), 10 * 16000u);
    StreamRun run(icyStream(audio, 16000, titlesAt(11, {{0, "A"}, {6, "B"}})), 16000);
    ASSERT_EQ(run.openStatus, 0);
    const std::vector<int> results = run.runToEnd();

    // Steps 0-3 fill the ring buffer; then a block goes out per step, the
    // split at step 8 included; after it the buffer fills again.
    ASSERT_GE(results.size(), 10u);
    EXPECT_EQ(std::vector<int>(results.begin(), results.begin() + 9), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(results[9], 1);
    EXPECT_EQ(results.back(), RECV_FAILED);

    EXPECT_EQ(run.starts(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(run.stepOfStart("B"), 8);
    // A was the rip's first track: it gets no track done callback.
    EXPECT_TRUE(run.dones().empty());

    // Every byte that left went to exactly one track, in stream order.
    const std::string all = run.dataBefore("none");
    EXPECT_EQ(all, audio.substr(0, all.size()));
    const double cutSeconds = run.dataBefore("B").size() / 16000.0;
    EXPECT_GE(cutSeconds, 5.5);
    EXPECT_LE(cutSeconds, 5.8);
}

TEST(Ripstream, SecondSplitClosesTheTrackBefore)
{
    const std::string& audio = orvane::test::toneSilenceMp3({5.5, 0.3, 10, 128, 44100, 2});
    StreamRun run(icyStream(audio, 16000, titlesAt(16, {{0, "A"}, {6, "B"}, {12, "C"}})), 16000);
    run.runToEnd();
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(run.dones(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(run.stepOfStart("C"), 14);
}

TEST(Ripstream, TitleChangesAndTheTracksTheyStart)
{
    const std::string& audio = orvane::test::toneSilenceMp3({5.5, 0.3, 4.5, 128, 44100, 2});
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, std::string>> changes;
        int recognizeTitles;
        std::vector<std::string> starts;
        std::vector<std::string> dones;
        bool smallerWindow;  // the log says a split had less room than usual
    };
    const Case cases[] = {
        // Every change gets its track, also before the buffer is full and
        // one block after the change before.
        {"change while the buffer fills", {{0, "A"}, {1, "B"}}, 1, {"A", "B"}, {}, true},
        {"changes a block apart", {{0, "A"}, {5, "B"}, {6, "C"}, {7, "D"}}, 1, {"A", "B", "C", "D"}, {"B", "C"}, true},
        {"changes far apart", {{0, "A"}, {6, "B"}}, 1, {"A", "B"}, {}, false},
        {"titles not recognised", {{0, "A"}, {6, "B"}}, 0, {kStreamName}, {}, false},
        {"no metadata at all", {}, 1, {kStreamName}, {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        rip_set_status_callback(
            [](unsigned status, void* data, void* context) {
                if (status == RIP_STATUS_MESSAGE_INTERNAL) {
                    static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(data));
                }
            },
            &log);
        StreamRun run(icyStream(audio, 16000, titlesAt(11, c.changes)), 16000, c.recognizeTitles);
        run.runToEnd();
        rip_set_status_callback(nullptr, nullptr);
        EXPECT_EQ(run.starts(), c.starts) << c.name;
        EXPECT_EQ(run.dones(), c.dones) << c.name;
        // Nothing lost, nothing doubled.
        const std::string all = run.dataBefore("none");
        EXPECT_EQ(all, audio) << c.name;
        const bool told = std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("Title changed close to another: split searched in ", 0) == 0 ||
                line.rfind("Title changed too close to another to search", 0) == 0;
        });
        EXPECT_EQ(told, c.smallerWindow) << c.name;
    }
}

TEST(Ripstream, EmptyStreamTitleSwitchesToTheStreamName)
{
    const std::string& audio = orvane::test::toneSilenceMp3({5.5, 0.3, 4.5, 128, 44100, 2});
    // StreamTitle='' at block 6 is a change to the stream name.
    StreamRun run(icyStream(audio, 16000, titlesAt(11, {{0, "A"}, {6, ""}})), 16000);
    run.runToEnd();
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"A", kStreamName}));
}

TEST(Ripstream, StreamWithoutMetadataIsOneTrack)
{
    const std::string& audio = orvane::test::toneSilenceMp3({5.5, 0.3, 4.5, 128, 44100, 2});
    StreamRun run(audio, -1);
    ASSERT_EQ(run.openStatus, 0);
    const std::vector<int> results = run.runToEnd();
    EXPECT_EQ(run.starts(), (std::vector<std::string>{kStreamName}));
    EXPECT_EQ(run.stepOfStart(kStreamName), 0);
    EXPECT_EQ(results.back(), RECV_FAILED);
    // 1024-byte blocks: when the source ends, what the ring buffer holds
    // goes out too, the last, short block included.
    EXPECT_EQ(run.dataBefore("none"), audio);
}

TEST(Ripstream, OpenChecksItsArguments)
{
    BlockReader reader;
    reader.block_size = 1024;
    TrackCallbacks callbacks;
    EXPECT_EQ(ripstream_open(6, nullptr, &callbacks, "x", 1, 1), INVALID_PARAM);
    EXPECT_EQ(ripstream_open(6, &reader, nullptr, "x", 1, 1), INVALID_PARAM);
    EXPECT_EQ(ripstream_open(6, &reader, &callbacks, nullptr, 1, 1), INVALID_PARAM);
    EXPECT_EQ(ripstream_open(0, &reader, &callbacks, "x", 1, 1), INVALID_PARAM);
    reader.block_size = 0;
    EXPECT_EQ(ripstream_open(6, &reader, &callbacks, "x", 1, 1), INVALID_PARAM);
    // Nothing set up: a step is an internal error.
    EXPECT_EQ(ripstream_track_rip(), THREAD_INTERNAL_ERROR);

    BlockReader icyReader;
    auto never = [](unsigned char*, size_t) { return -1; };
    EXPECT_EQ(icymeta_open(never, &icyReader, -2, "x", 1), INVALID_PARAM);
    EXPECT_EQ(icymeta_open(never, &icyReader, 0, "x", 1), INVALID_PARAM);
    EXPECT_EQ(icymeta_open(never, &icyReader, kMaxMetaInterval + 1, "x", 1), INVALID_PARAM);
    EXPECT_EQ(icymeta_open(never, &icyReader, 8192, nullptr, 1), INVALID_PARAM);
    EXPECT_EQ(icymeta_open(never, &icyReader, 8192, "x", 1), 0);
    EXPECT_EQ(icyReader.block_size, 8192u);
    icymeta_close();
}

TEST(IcyMeta, ReadsTitlesFromMetadataBlocks)
{
    // Blocks of 16 audio bytes; each step gives the metadata that follows
    // and the title expected after reading it.
    struct Step {
        const char* name;
        std::string metadata;  // the raw bytes after the block
        std::string title;
    };
    const std::string longTitle(1500, 'x');
    // The longest metadata a length byte can announce: 255 x 16 bytes.
    const std::string longest = "StreamTitle='" + std::string(255 * 16 - 15, 'y') + "';";
    const Step steps[] = {
        {"length 0 on the first block gives the stream name", std::string(1, '\0'), kStreamName},
        {"a title", icyMetadataBlock(streamTitle("  Artist - Song  ")), "Artist - Song"},
        {"length 0 later keeps the title", std::string(1, '\0'), "Artist - Song"},
        {"no StreamTitle keeps the title", icyMetadataBlock("StreamUrl='http://x/';"), "Artist - Song"},
        {"text after the terminator is ignored", icyMetadataBlock("StreamTitle='One';StreamUrl='x';"), "One"},
        {"empty title gives the stream name", icyMetadataBlock(streamTitle("")), kStreamName},
        {"long titles are cut", icyMetadataBlock(streamTitle(longTitle.substr(0, 2000))),
         longTitle.substr(0, kTitleSize - 1)},
        {"a length byte of 0x80 and more", icyMetadataBlock(longest), std::string(kTitleSize - 1, 'y')},
        {"a UTF-8 character is never cut in half",
         icyMetadataBlock(streamTitle(std::string(kTitleSize - 2, 'z') + "\xC3\xA9")),
         std::string(kTitleSize - 2, 'z')},
    };
    std::string stream;
    for (const Step& step : steps) {
        stream += std::string(16, 'a') + step.metadata;
    }
    MemorySource source{stream};
    BlockReader reader;
    ASSERT_EQ(icymeta_open(source.reader(), &reader, 16, kStreamName, 1), 0);
    char title[kTitleSize] = {};
    unsigned char block[16];
    for (const Step& step : steps) {
        EXPECT_EQ(icymeta_read_block(block, title), 16) << step.name;
        EXPECT_EQ(std::string(title), step.title) << step.name;
    }
    icymeta_close();
}

TEST(IcyMeta, TruncatedStreamsKeepWhatCameAndFailTheNextRead)
{
    struct Case {
        const char* name;
        std::string stream;
        std::vector<int> results;  // of the reads in turn
        std::string title;  // after them
    };
    const std::string block(16, 'a');
    const Case cases[] = {
        {"end inside a block", block + '\0' + block.substr(0, 9), {16, 9, RECV_FAILED}, kStreamName},
        {"end before the length byte", block + '\0' + block, {16, 16, RECV_FAILED}, kStreamName},
        {"end inside the metadata",
         block + icyMetadataBlock(streamTitle("Title")).substr(0, 7),
         {16, RECV_FAILED},
         kStreamName},
        {"no data at all", std::string(), {RECV_FAILED, RECV_FAILED}, ""},
    };
    for (const Case& c : cases) {
        MemorySource source{c.stream};
        BlockReader reader;
        ASSERT_EQ(icymeta_open(source.reader(), &reader, 16, kStreamName, 1), 0);
        char title[kTitleSize] = {};
        unsigned char buffer[16];
        std::vector<int> results;
        for (size_t i = 0; i < c.results.size(); ++i) {
            results.push_back(icymeta_read_block(buffer, title));
        }
        EXPECT_EQ(results, c.results) << c.name;
        EXPECT_EQ(std::string(title), c.title) << c.name;
        icymeta_close();
    }
}

TEST(IcyMeta, TitlesOffGiveTheStreamName)
{
    const std::string stream = std::string(16, 'a') + icyMetadataBlock(streamTitle("Song"));
    MemorySource source{stream};
    BlockReader reader;
    ASSERT_EQ(icymeta_open(source.reader(), &reader, 16, kStreamName, 0), 0);
    char title[kTitleSize] = {};
    unsigned char block[16];
    EXPECT_EQ(icymeta_read_block(block, title), 16);
    EXPECT_STREQ(title, kStreamName);
    icymeta_close();
}

TEST(Ripstream, EveryTitleOfAProgramGetsItsTrackCutInItsSilence)
{
    orvane::test::RadioProgram program;
    ASSERT_TRUE(orvane::test::makeRadioProgram({7.0, 7.6, 8.0, 7.3, 7.8, 7.5}, 0.6, program));
    orvane::test::StationPlan plan;
    plan.titleChanges = orvane::test::titleChangesNearSilences(program, {-0.5, 0.2, 0.9, 1.5});
    for (const int metaInterval : {8192, 16000, 32768}) {
        plan.metaInterval = metaInterval;
        expectCutsInSilences(program, plan);
    }
}

TEST(Ripstream, TitlesTwoToThreeBlocksApartEachGetTheirOwnSilence)
{
    // Title changes two to three metadata blocks apart: a cut must never
    // fall back into the silence of the cut before, nor reach the next.
    for (const int metaInterval : {8192, 16000, 32768}) {
        orvane::test::RadioProgram program;
        orvane::test::StationPlan plan;
        ASSERT_TRUE(orvane::test::makeCloseChangesProgram(metaInterval, program, plan));
        expectCutsInSilences(program, plan);
    }
}
