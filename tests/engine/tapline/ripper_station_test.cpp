// The ripper object against real stations on 127.0.0.1: an Icecast2
// server fed live by ffmpeg (a 440 Hz tone that falls silent for 300 ms
// every 1.5 s), and a scripted server for stalls and refusals. Everything
// goes through CoCreateInstance on the registered module, with the
// apartment's messages pumped as a program would.
#include "ripper_client.h"

#include "com/bstr.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/media_fixtures.h"
#include "support/icecast_server.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "win32/clock.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace orvane::test;

namespace {

constexpr int kMetaInterval = 8000;
constexpr const char* kUser = "listener";
constexpr const char* kPassword = "let-me-in";
constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
// A RIFF header with a plain 16-byte format chunk and the data chunk right behind it: 12 + 24 + 8
// bytes. readWav takes the samples from this offset, and the waits on the file size add it.
constexpr size_t kWavHeader = 44;
// Login attempts the HTTP client makes before it gives up on a 401.
constexpr int kLoginAttempts = 7;

// What readWav found. The samples are interleaved, so frame i of the first channel is at i *
// channels. The zeros mean that the file could not be read as WAV.
struct Wav {
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<int16_t> samples;
};

// Reads the fields at their fixed places in a 44-byte header. A file that is too short or does not
// begin with RIFF gives an empty Wav. The number of samples follows from the file's size, not from
// the length in the header, and an odd last byte is dropped by the division.
Wav readWav(const std::string& path)
{
    Wav wav;
    const std::string bytes = readFile(path);
    if (bytes.size() < kWavHeader || bytes.compare(0, 4, "RIFF") != 0) {
        return wav;
    }
    // Builds a little-endian number of up to four bytes, starting with the highest. The bytes 44
    // AC 00 00 at offset 24 give 0xAC44, which is 44100.
    auto le = [&](size_t at, int size) {
        uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i) {
            // The cast keeps a byte such as 0xAC from being sign-extended, which would set all the
            // higher bits of the result.
            value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        }
        return value;
    };
    wav.channels = static_cast<int>(le(22, 2));
    wav.sampleRate = static_cast<int>(le(24, 4));
    wav.bits = static_cast<int>(le(34, 2));
    wav.samples.resize((bytes.size() - kWavHeader) / 2);
    std::memcpy(wav.samples.data(), bytes.data() + kWavHeader, wav.samples.size() * 2);
    return wav;
}

// Frequency of the loudest stretch of one channel, from its zero crossings.
double toneFrequency(const Wav& wav, double* level)
{
    // A quarter of a second, 11025 frames at 44100 Hz, moved on by half its length each time. The
    // tone sounds for about 1.2 s between its gaps, so some windows lie wholly inside it.
    const size_t window = static_cast<size_t>(wav.sampleRate) / 4;  // frames
    double best = 0;
    double frequency = 0;
    // Divides by the channel count, so a Wav that failed to load must not get here; the tests
    // assert its format first. A remainder shorter than a window is not measured.
    const size_t frames = wav.samples.size() / static_cast<size_t>(wav.channels);
    for (size_t start = 0; start + window <= frames; start += window / 2) {
        double sum = 0;
        int crossings = 0;
        for (size_t i = start; i < start + window; ++i) {
            const int16_t sample = wav.samples[i * static_cast<size_t>(wav.channels)];
            sum += static_cast<double>(sample) * sample;
            // The first frame has no predecessor inside the window, so a window of n frames can
            // show at most n - 1 crossings.
            if (i > start) {
                const int16_t previous = wav.samples[(i - 1) * static_cast<size_t>(wav.channels)];
                // Zero counts as positive, so a sample resting on zero between two halves of a
                // wave adds one crossing and not two.
                crossings += (previous < 0) != (sample < 0) ? 1 : 0;
            }
        }
        // Scaled so that 1.0 is full scale for 16-bit samples, which is the unit of the 0.2 the
        // tests ask for.
        const double rms = std::sqrt(sum / static_cast<double>(window)) / 32768.0;
        if (rms > best) {
            best = rms;
            // A cycle crosses zero twice. At 440 Hz a window of 0.25 s holds 110 cycles and 220
            // crossings: 220 / 2 / 0.25 = 440. One crossing more or less moves the result by 2 Hz,
            // which the tests' tolerance of 15 Hz absorbs.
            frequency = crossings / 2.0 / (static_cast<double>(window) / wav.sampleRate);
        }
    }
    *level = best;
    return frequency;
}

// One server and its feeds serve the whole suite, while each test gets its own apartment, folder
// and ripper. SetUp does not create the ripper: a test calls Create itself, after choosing the
// audio output, and may do so repeatedly with Release in between.
class RipperStation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaves server_ null when the programs are missing. Each test's SetUp makes the same
        // check and skips before it touches the pointer.
        if (!IcecastServer::available()) {
            return;
        }
        IcecastMount open;
        open.name = "/radio";
        open.metaInterval = kMetaInterval;
        // Copied after the interval is set, so both mounts share it and differ only in name and
        // login.
        IcecastMount secret = open;
        secret.name = "/secret";
        secret.user = kUser;
        secret.password = kPassword;
        server_ = new IcecastServer({open, secret});
        // The feeds are started only if the server came up. The result is kept for SetUp, where a
        // failure is reported together with the server's log.
        ready_ = server_->start() && server_->feed("/radio") && server_->feed("/secret");
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (!IcecastServer::available()) {
            GTEST_SKIP() << "icecast2, ffmpeg or curl missing";
        }
        ASSERT_TRUE(ready_) << server_->errorLog();
        ASSERT_TRUE(RegisterTapline());
        output_ = dir_.file("records");
        std::filesystem::create_directories(output_);
    }

    void TearDown() override
    {
        // The ripper goes first, while the output it was started with is still selected. The
        // variable belongs to the whole process, so it is put back for the tests that follow. A
        // skipped test passes through here too, with nothing to release.
        Release();
        setenv("ORVANE_AUDIO", "null", 1);
    }

    // The sink is connected before a caller can start anything, so it sees the events from the
    // first one on.
    void Create()
    {
        ripper_ = CreateRipper();
        ASSERT_TRUE(ripper_);
        sink_ = CRipperSink::AdviseOn(ripper_);
        ASSERT_TRUE(sink_);
    }

    // Can be called twice, and after a test has dropped ripper_ itself. The sink is released last
    // because it may still be told of events during the shut-down.
    void Release()
    {
        if (ripper_) {
            ripper_->ShutDown();
            ripper_.Release();
        }
        sink_.Release();
    }

    // Counts everything since the sink was connected, not since this call. To wait for further
    // events, a test passes the count it had plus the number it wants.
    bool PumpUntilEvent(DISPID id, int count = 1, unsigned boundMs = 20000)
    {
        return PumpUntil([&] { return sink_->Count(id) >= count; }, boundMs);
    }

    // Looks through all track events so far, so a title that was already reported is found at
    // once. A test that waits for a change needs a title it has not used before.
    bool PumpUntilTrack(const std::string& title)
    {
        return PumpUntil(
            [&] {
                for (const FiredEvent& event : sink_->Events(RipperEventDispid::OnRippingNewTrack)) {
                    if (event.text(0) == title) {
                        return true;
                    }
                }
                return false;
            },
            30000);
    }

    // Takes the getter as a member pointer, so one helper serves the LONG properties. The start
    // value of -999 shows up in the failure text when a getter writes nothing. ripper_ must not be
    // null.
    LONG Property(HRESULT (IXStreamRipper::*get)(LONG*))
    {
        LONG value = -999;
        EXPECT_EQ((ripper_.p->*get)(&value), S_OK);
        return value;
    }

    // The same for text. The CComBSTR owns the string the getter returns and frees it.
    std::string Text(HRESULT (IXStreamRipper::*get)(BSTR*))
    {
        CComBSTR value;
        EXPECT_EQ((ripper_.p->*get)(&value), S_OK);
        return ocom::FromBSTR(value);
    }

    static IcecastServer* server_;
    static bool ready_;
    // Members are destroyed in reverse order, so the interface pointers below go before the folder
    // they write to, and the apartment goes last.
    Apartment apartment_;
    TempDir dir_;
    std::string output_;
    CComPtr<IXStreamRipper> ripper_;
    CComPtr<CRipperSink> sink_;
};

IcecastServer* RipperStation::server_ = nullptr;
bool RipperStation::ready_ = false;

}  // namespace

TEST_F(RipperStation, PlaysTheStationWithEventsInOrderAndTheToneInTheOutput)
{
    const std::string wavPath = dir_.file("heard.wav");
    // Sends what would be heard to a file. It is set before Create so that the ripper starts with
    // it.
    setenv("ORVANE_AUDIO", ("wav:" + wavPath).c_str(), 1);
    ASSERT_TRUE(server_->setTitle("/radio", "Orvane - Station Song"));
    Create();
    const LONG lParam = 4242;
    const std::string url = server_->listenUrl("/radio");
    ASSERT_EQ(ripper_->AsyncPlay(CComBSTR(url), CComBSTR(output_), lParam), S_OK);

    // About two seconds heard.
    const size_t wanted = kWavHeader + 2 * kSampleRate * kChannels * 2;
    // Two seconds of 16-bit stereo make 2 * 44100 * 2 * 2 = 352800 bytes, 352844 with the header.
    // The file is tested for existence first because file_size throws when there is none.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return sink_->Count(RipperEventDispid::OnPlayingNewTrack) > 0 && std::filesystem::exists(wavPath) &&
                std::filesystem::file_size(wavPath) >= wanted;
        },
        30000))
        << Describe(sink_->Events());

    EXPECT_EQ(Property(&IXStreamRipper::get_Playing), 1);
    EXPECT_EQ(Property(&IXStreamRipper::get_Recording), 0);
    EXPECT_EQ(Text(&IXStreamRipper::get_StreamName), "Orvane Test Radio");
    // rfind at position 0 is a test for the prefix, so the rest of the server's name may vary.
    EXPECT_EQ(Text(&IXStreamRipper::get_ServerName).rfind("Icecast", 0), 0u);
    EXPECT_EQ(Text(&IXStreamRipper::get_MediaUrl), url);
    EXPECT_GT(Property(&IXStreamRipper::get_TotalRippedDataSize), 0);
    const std::string playing = Text(&IXStreamRipper::get_PlayingTrackName);
    EXPECT_FALSE(playing.empty());
    EXPECT_NE(playing, "?~???");

    ASSERT_EQ(ripper_->AsyncStopPlay(), S_OK);
    // The asynchronous stop returns before playback has ended, so the state is read only after the
    // disconnect was reported.
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnDisconnected)) << Describe(sink_->Events());
    PumpFor(200);
    EXPECT_EQ(Property(&IXStreamRipper::get_Playing), 0);

    // A copy taken after the extra pumping, so the checks below look at one finished list,
    // including anything that came late.
    const std::vector<FiredEvent> events = sink_->Events();
    SCOPED_TRACE(Describe(events));
    // Only the first occurrence of each event is compared. Other events may lie between them, and
    // buffering or tracks may repeat later.
    const DISPID order[] = {RipperEventDispid::OnConnecting,      RipperEventDispid::OnConnected,
                            RipperEventDispid::OnStartBuffering,  RipperEventDispid::OnBufferFull,
                            RipperEventDispid::OnPlayingNewTrack, RipperEventDispid::OnDisconnected};
    int previous = -1;
    for (DISPID id : order) {
        const int index = sink_->FirstIndex(id);
        ASSERT_GE(index, 0) << EventName(id);
        EXPECT_GT(index, previous) << EventName(id);
        previous = index;
    }
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnConnecting), 1);
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnDisconnected), 1);
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnNetworkError), 0);
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnRippingError), 0);
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnAudioError), 0);
    EXPECT_GT(sink_->Count(RipperEventDispid::OnRippingProgress), 0);
    EXPECT_EQ(sink_->Events(RipperEventDispid::OnConnecting)[0].text(0), url);
    // Playback enters the first track the stream started.
    EXPECT_EQ(sink_->Events(RipperEventDispid::OnPlayingNewTrack)[0].text(0),
              sink_->Events(RipperEventDispid::OnRippingNewTrack)[0].text(0));

    const auto settings = sink_->Events(RipperEventDispid::OnAudioSettings);
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings[0].number(0), kSampleRate);
    EXPECT_EQ(settings[0].number(1), kChannels);
    for (const FiredEvent& changed : sink_->Events(RipperEventDispid::OnBufferContentChanged)) {
        EXPECT_GE(changed.number(0), 0);
    }

    // lParam comes back untouched in every event; all but the decoded audio
    // arrive on this thread.
    int decoded = 0;
    for (const FiredEvent& event : events) {
        EXPECT_EQ(event.lParam(), lParam) << EventName(event.id);
        if (event.id == RipperEventDispid::OnDecodedAudio) {
            ++decoded;
            EXPECT_NE(event.thread, GetCurrentThreadId());
            EXPECT_EQ(event.number(1), kSampleRate);
            EXPECT_EQ(event.number(2), kChannels);
            // Bytes per second of 16-bit stereo: 44100 * 2 * 2 = 176400.
            EXPECT_EQ(event.number(3), kSampleRate * kChannels * 2);
            EXPECT_EQ(event.args[0].vt, VT_I8);  // the header's address, pointer-sized
        } else {
            EXPECT_EQ(event.thread, GetCurrentThreadId()) << EventName(event.id);
        }
    }
    // Without this the checks in the loop above would pass even if no decoded audio had been
    // reported.
    EXPECT_GT(decoded, 0);

    const Wav wav = readWav(wavPath);
    ASSERT_EQ(wav.sampleRate, kSampleRate);
    ASSERT_EQ(wav.channels, kChannels);
    ASSERT_EQ(wav.bits, 16);
    double level = 0;
    const double frequency = toneFrequency(wav, &level);
    // The level guards the frequency: only a stretch with real signal in it makes the count of
    // crossings worth comparing.
    EXPECT_GT(level, 0.2);
    EXPECT_NEAR(frequency, 440.0, 15.0);
}

TEST_F(RipperStation, RecordsEachTitledTrackIntoItsOwnTaggedFile)
{
    if (!haveProgram("mpg123")) {
        GTEST_SKIP() << "mpg123 missing";
    }
    Create();
    // With separate folders off, the track lands directly in output_, where the path built near
    // the end of the test expects it.
    ASSERT_EQ(ripper_->put_SeperateDirs(0), S_OK);
    ASSERT_TRUE(server_->setTitle("/radio", "Lead In"));
    const LONG lParam = 99;
    ASSERT_EQ(ripper_->AsyncRecord(CComBSTR(server_->listenUrl("/radio")), CComBSTR(output_), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnRippingNewTrack)) << Describe(sink_->Events());
    // A running recording reads as 2, not 1, so a check against 1 would fail.
    EXPECT_EQ(Property(&IXStreamRipper::get_Recording), 2);
    EXPECT_EQ(Property(&IXStreamRipper::get_Playing), 0);

    // A title change is seen once the reader's buffer filled again after the
    // last split: a few seconds apart.
    for (const char* title : {"Orvane - First Song", "Tail"}) {
        // Pumps instead of sleeping, so the events keep being delivered while the stream moves on.
        PumpFor(4000);
        ASSERT_TRUE(server_->setTitle("/radio", title));
        ASSERT_TRUE(PumpUntilTrack(title)) << title << ": " << Describe(sink_->Events());
        // The last title is there to end the song before it. Only the song's own name and path are
        // checked, and its file is complete once the next track has begun.
        if (std::string(title) != "Tail") {
            EXPECT_NE(Text(&IXStreamRipper::get_RecordFilePath).find("First Song"), std::string::npos);
            EXPECT_EQ(Text(&IXStreamRipper::get_RecordFileName), "Orvane - First Song");
        }
    }
    ASSERT_EQ(ripper_->AsyncStopRecord(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnDisconnected)) << Describe(sink_->Events());
    PumpFor(200);
    EXPECT_EQ(Property(&IXStreamRipper::get_Recording), 0);
    // The end of the rip thread after the stop, with the last track's name.
    const auto finished = sink_->Events(RipperEventDispid::OnFinishRippingTrack);
    ASSERT_EQ(finished.size(), 1u) << Describe(sink_->Events());
    EXPECT_EQ(finished[0].text(0), "Tail");
    for (const FiredEvent& event : sink_->Events()) {
        EXPECT_EQ(event.lParam(), lParam) << EventName(event.id);
    }

    const std::string path = output_ + "/Orvane - First Song.mp3";
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string file = readFile(path);
    // Besides asking for some audio, this keeps the subtraction of 128 below from wrapping around
    // on a very short file.
    ASSERT_GT(file.size(), 1600u + 128u);
    EXPECT_EQ(file.substr(0, 3), "ID3");
    // An ID3v1 tag is always the last 128 bytes and starts with TAG, while the ID3v2 tag checked
    // above stands at the front. The file must carry both.
    EXPECT_EQ(file.substr(file.size() - 128, 3), "TAG");
    std::string output;
    // -t decodes without playing and -q suppresses the usual output, so the exit code is the
    // verdict and any text is shown on failure.
    EXPECT_EQ(runCommand({"mpg123", "-q", "-t", path}, 60000, &output), 0) << output;
    const std::vector<float> samples = decodeWithFfmpeg(path);
    // More than one second of interleaved stereo samples, 88200 values.
    ASSERT_GT(samples.size(), static_cast<size_t>(kSampleRate * kChannels));
    double loudest = 0;
    // A tenth of a second over both channels, 8820 values. Taking the loudest of these stretches
    // keeps the silent gaps in the station's tone from pulling the level down.
    const size_t tenth = kSampleRate * kChannels / 10;
    for (size_t at = 0; at + tenth <= samples.size(); at += tenth) {
        double sum = 0;
        for (size_t i = at; i < at + tenth; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(tenth)));
    }
    EXPECT_GT(loudest, 0.2);
}

TEST_F(RipperStation, ARecordingTellsTheFormatAndPlaySwitchedOnDuringItIsHeard)
{
    const std::string wavPath = dir_.file("heard.wav");
    setenv("ORVANE_AUDIO", ("wav:" + wavPath).c_str(), 1);
    Create();
    const std::string url = server_->listenUrl("/radio");
    ASSERT_EQ(ripper_->AsyncRecord(CComBSTR(url), CComBSTR(output_), 5), S_OK);
    // Nothing is played, yet the stream's format is told, and the recording goes on past it.
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnAudioSettings)) << Describe(sink_->Events());
    const auto settings = sink_->Events(RipperEventDispid::OnAudioSettings);
    EXPECT_EQ(settings[0].number(0), kSampleRate);
    EXPECT_EQ(settings[0].number(1), kChannels);
    // The progress so far is remembered so that the next wait needs a new event, one that comes
    // after the format was told.
    const int progress = sink_->Count(RipperEventDispid::OnRippingProgress);
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnRippingProgress, progress + 1)) << Describe(sink_->Events());
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnDecodedAudio), 0);
    // The output file may already exist with a bare header; what it must not contain is samples.
    EXPECT_FALSE(std::filesystem::exists(wavPath) && std::filesystem::file_size(wavPath) > kWavHeader);

    // Played from here on over the same connection: the tone is heard.
    ASSERT_EQ(ripper_->Play(CComBSTR(url), CComBSTR(output_), 5), S_OK);
    EXPECT_EQ(Property(&IXStreamRipper::get_Playing), 1);
    EXPECT_EQ(Property(&IXStreamRipper::get_Recording), 2);
    // One second this time: 44 + 176400 = 176444 bytes.
    const size_t wanted = kWavHeader + kSampleRate * kChannels * 2;
    ASSERT_TRUE(PumpUntil(
        [&] { return std::filesystem::exists(wavPath) && std::filesystem::file_size(wavPath) >= wanted; }, 30000))
        << Describe(sink_->Events());
    // Playback ends first and the recording after it, and only with both gone is the disconnect
    // awaited.
    ASSERT_EQ(ripper_->StopPlay(), S_OK);
    ASSERT_EQ(ripper_->AsyncStopRecord(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnDisconnected)) << Describe(sink_->Events());
    // A single OnConnecting over the whole test proves that Play joined the recording's connection
    // and did not open its own.
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnConnecting), 1);
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnAudioError), 0);

    const Wav wav = readWav(wavPath);
    ASSERT_EQ(wav.sampleRate, kSampleRate);
    ASSERT_EQ(wav.channels, kChannels);
    double level = 0;
    EXPECT_NEAR(toneFrequency(wav, &level), 440.0, 15.0);
    EXPECT_GT(level, 0.2);
}

TEST_F(RipperStation, RecordWhilePlayingKeepsTheConnectionAndStopRecordKeepsPlaying)
{
    Create();
    const std::string url = server_->listenUrl("/radio");
    ASSERT_EQ(ripper_->Play(CComBSTR(url), CComBSTR(output_), 7), S_OK);
    // Playback is well under way before the recording is added, so the test covers a switch in
    // mid-stream and not a joint start.
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnBufferFull)) << Describe(sink_->Events());
    ASSERT_EQ(ripper_->Record(CComBSTR(url), CComBSTR(output_), 7), S_OK);
    EXPECT_EQ(Property(&IXStreamRipper::get_Recording), 2);
    PumpFor(1000);
    EXPECT_FALSE(Text(&IXStreamRipper::get_RecordFilePath).empty());
    ASSERT_EQ(ripper_->StopRecord(), S_OK);
    EXPECT_EQ(Property(&IXStreamRipper::get_Recording), 0);
    EXPECT_EQ(Property(&IXStreamRipper::get_Playing), 1);

    // Playback goes on over the same connection.
    const int decoded = sink_->Count(RipperEventDispid::OnDecodedAudio);
    // Events counted before the stop prove nothing about now, so five new ones are required.
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnDecodedAudio, decoded + 5));
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnConnecting), 1);
    EXPECT_EQ(sink_->Count(RipperEventDispid::OnDisconnected), 0);

    ASSERT_EQ(ripper_->StopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnDisconnected)) << Describe(sink_->Events());
}

// What a sink answers to OnAcquireCredentials decides whether the protected
// mount opens; a wrong login is tried a bounded number of times.
TEST_F(RipperStation, ProtectedMountAsksTheSinkForCredentials)
{
    using Kind = CredentialsAnswer::Kind;
    // One row per answer of the sink. opens tells whether the mount is expected to play, and asked
    // how many times the sink must have been called: a refusal to answer ends the attempt after
    // one question, while a wrong password is asked for again up to the limit.
    const struct Case {
        const char* name;
        bool synchronous;
        CredentialsAnswer answer;
        bool opens;
        int asked;
    } cases[] = {
        {"right login, AsyncPlay", false, {Kind::Give, kUser, kPassword}, true, 1},
        {"right login, Play", true, {Kind::Give, kUser, kPassword}, true, 1},
        {"null login", false, {Kind::Null, "", ""}, false, 1},
        {"no answer", false, {Kind::Leave, "", ""}, false, 1},
        {"wrong login", false, {Kind::Give, kUser, "wrong"}, false, kLoginAttempts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        sink_->SetCredentials(c.answer);
        const std::string url = server_->listenUrl("/secret");
        if (c.synchronous) {
            // The request is answered on this very thread, as the check of asked[0].thread below
            // shows, although the thread is inside Play. The call therefore has to deliver the
            // question while it waits, or the mount could not open.
            EXPECT_EQ(ripper_->Play(CComBSTR(url), CComBSTR(output_), 5), c.opens ? S_OK : E_FAIL);
        } else {
            ASSERT_EQ(ripper_->AsyncPlay(CComBSTR(url), CComBSTR(output_), 5), S_OK);
        }
        // The event that settles the case: playback has begun, or the attempt was abandoned. Only
        // then are the counts final enough to compare.
        const DISPID end = c.opens ? RipperEventDispid::OnBufferFull : RipperEventDispid::OnDisconnected;
        ASSERT_TRUE(PumpUntilEvent(end)) << Describe(sink_->Events());

        const auto asked = sink_->Events(RipperEventDispid::OnAcquireCredentials);
        // Asserted rather than expected, since the lines below use the first entry.
        ASSERT_EQ(static_cast<int>(asked.size()), c.asked) << Describe(sink_->Events());
        EXPECT_EQ(asked[0].text(0), "127.0.0.1");
        EXPECT_FALSE(asked[0].text(1).empty());
        EXPECT_EQ(asked[0].lParam(), 5);
        EXPECT_EQ(asked[0].thread, GetCurrentThreadId());
        EXPECT_EQ(sink_->Count(RipperEventDispid::OnConnected), c.opens ? 1 : 0);
        // Every refusal is reported as it comes, with its own text.
        const auto errors = sink_->Events(RipperEventDispid::OnNetworkError);
        // Even the right login is preceded by a refusal, because the first request goes out
        // without one. Hence at least one error is expected in the rows that open as well.
        EXPECT_GE(static_cast<int>(errors.size()), c.asked) << Describe(sink_->Events());
        for (const FiredEvent& error : errors) {
            EXPECT_EQ(error.number(0), -34);
        }
        // A mount that opened is still connected here; Release ends it.
        EXPECT_EQ(sink_->Count(RipperEventDispid::OnDisconnected), c.opens ? 0 : 1);
        Release();
    }
}

// A stop, and the last release, break a connection attempt that the server
// never answers instead of waiting for it.
TEST_F(RipperStation, StopDuringAStalledConnectReturnsAtOnce)
{
    IcyScriptServer stalling;
    stalling.addScript(IcyScript().stall());
    const struct {
        const char* name;
        int how;  // 0 AsyncStopPlay, 1 StopPlay, 2 last release
    } cases[] = {{"AsyncStopPlay", 0}, {"StopPlay", 1}, {"release", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        ASSERT_EQ(ripper_->AsyncPlay(CComBSTR(stalling.url("/stream")), CComBSTR(output_), 11), S_OK);
        // The stop has to hit an attempt that is already under way. Without this wait it might
        // come before the connection was even begun.
        ASSERT_TRUE(PumpUntil([&] { return Property(&IXStreamRipper::get_Connecting) == 1; }))
            << Describe(sink_->Events());
        const auto begin = std::chrono::steady_clock::now();
        switch (c.how) {
        case 0: ASSERT_EQ(ripper_->AsyncStopPlay(), S_OK); break;
        case 1: ASSERT_EQ(ripper_->StopPlay(), S_OK); break;
        // Drops the only reference without ShutDown, so the object's own destruction has to break
        // the attempt. sink_ is kept, so its counts can still be read.
        default: ripper_.Release(); break;
        }
        // After the last release ripper_ is null and its properties cannot be asked, so only the
        // elapsed time and the sink are checked in that case.
        if (c.how != 2) {
            ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnDisconnected, 1, 10000)) << Describe(sink_->Events());
            EXPECT_EQ(Property(&IXStreamRipper::get_Connecting), 0);
            EXPECT_EQ(Property(&IXStreamRipper::get_Playing), 0);
        }
        // Far below the 30 s the client would wait for the header.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        EXPECT_EQ(sink_->Count(RipperEventDispid::OnConnected), 0);
        Release();
    }
}

// The command thread waits for credentials from this thread; a synchronous
// stop, a shut-down or the last release here must not wait for it in turn.
TEST_F(RipperStation, SynchronousEndWhileCredentialsArePendingDoesNotDeadlock)
{
    const struct {
        const char* name;
        int how;  // 0 StopPlay, 1 ShutDown, 2 last release
    } cases[] = {{"StopPlay", 0}, {"ShutDown", 1}, {"release", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that its list of requests starts empty.
        IcyScriptServer refusing;
        refusing.addScript(
            IcyScript().send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Test\"\r\n\r\n").stall());
        Create();
        sink_->SetCredentials({CredentialsAnswer::Kind::Give, kUser, kPassword});
        ASSERT_EQ(ripper_->AsyncPlay(CComBSTR(refusing.url("/stream")), CComBSTR(output_), 3), S_OK);
        // Not pumping: the request for credentials stays queued here while
        // the command thread waits for its answer.
        ASSERT_TRUE(waitUntil([] { return MessageQueued(kRipperCredentialsMessage, kRipperCredentialsMessage); }));
        // The one request that was refused. The same number after the stop shows that no login was
        // sent.
        ASSERT_EQ(refusing.requests().size(), 1u);
        switch (c.how) {
        case 0: EXPECT_EQ(ripper_->StopPlay(), S_OK); break;
        case 1: EXPECT_EQ(ripper_->ShutDown(), S_OK); break;
        default: ripper_.Release(); break;
        }
        // Gives a request that was wrongly left in the queue the chance to reach the sink, which
        // the counts below would reveal.
        PumpFor(300);
        // The request was given up: the sink was never asked, nor was the
        // server asked again.
        EXPECT_EQ(sink_->Count(RipperEventDispid::OnAcquireCredentials), 0);
        EXPECT_EQ(refusing.requests().size(), 1u);
        // Only StopPlay leaves a living object that reports its end. ShutDown drops the
        // notifications still queued, and after the last release there is no object left to ask.
        if (c.how == 0) {
            EXPECT_EQ(sink_->Count(RipperEventDispid::OnDisconnected), 1) << Describe(sink_->Events());
        }
        Release();
    }
}
