// The pulse backend against a private PulseAudio server with a null sink;
// what the sink plays is recorded from its monitor with parec. Skipped when
// no server can be started here.
#include "wave_test_util.h"

#include "support/child_process.h"
#include "support/loaded_libraries.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include "audio/mmsystem.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

using namespace orvane::test;

// libpulse is not built for the thread sanitizer, which then reports its
// internal locking as races.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulse\n"; }

namespace {

constexpr int kWaitMs = 60000;  // generous: sanitizer builds on a busy machine
// The start loops below count only their sleeps against this limit. With up to 2000 ms allowed for
// one pactl call, a slow server can take longer than 8 seconds by the clock.
constexpr int kStartTimeoutMs = 8000;
constexpr int kServerIdleExitSeconds = 20;
// The sink, the recorder and the tone of the playback test share this rate, so samples pass
// through without resampling and can be compared one by one.
constexpr DWORD kSinkRate = 44100;
// parec loses what it has not written out when stopped, and the monitor runs
// behind the sink: keep recording this much more after the last block.
constexpr uintmax_t kRecordingTailBytes = kSinkRate * 4;  // one second
const char* const kSinkName = "orvane_test";

// A PulseAudio server of our own, on a socket in a private folder.
class PulseServer {
public:
    // Sets socket_ before launching, since server() is built from it, then polls until the server
    // answers. False means it could not be launched, exited early or did not answer within the
    // limit.
    bool start()
    {
        const std::string runtime = dir_.file("run");
        mkdir(runtime.c_str(), 0700);
        socket_ = dir_.file("native");
        // env sets the variables and then becomes pulseaudio, so process_ follows the server
        // itself. HOME and the XDG folders point into dir_ to keep the user's own settings out,
        // and -n leaves out the default startup script, so the modules loaded at startup are the
        // two named here.
        const std::vector<std::string> argv = {"env", "HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + runtime,
                                               "XDG_CONFIG_HOME=" + dir_.path(), "pulseaudio", "--daemonize=no", "-n",
                                               "--use-pid-file=no", "--disallow-exit",
                                               // Should the test die without stopping it, the server leaves on its own.
                                               "--exit-idle-time=" + std::to_string(kServerIdleExitSeconds),
                                               "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                               "--load=module-null-sink sink_name=" + std::string(kSinkName) +
                                                   " rate=" + std::to_string(kSinkRate) + " channels=2 format=s16le"};
        if (!process_.start(argv, dir_.file("pulseaudio.log")))
            return false;
        for (int waited = 0; waited < kStartTimeoutMs; waited += 100) {
            // A server that gives up at once ends the wait here instead of using up the whole
            // limit.
            if (!process_.running())
                return false;
            // A live process may not be listening yet; an answer to pactl shows that clients can
            // connect.
            if (runCommand({"pactl", "--server=" + server(), "info"}, 2000) == 0)
                return true;
            Sleep(100);
        }
        return false;
    }
    std::string server() const { return "unix:" + socket_; }
    std::string log() const { return readFile(dir_.file("pulseaudio.log")); }

private:
    // Declared first and so destroyed last: the folder with the socket and the log outlasts
    // process_.
    TempDir dir_;
    std::string socket_;
    ChildProcess process_;
};

// GoogleTest builds a new fixture for each test, so every test here has its own server and
// environment and none sees streams left by another.
class PulseBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies may
        // rely on a server that answers.
        if (!server_.start())
            GTEST_SKIP() << "no private PulseAudio server could be started here: " << server_.log();
        // Set late, hence the optional: the address is known only once start() has chosen the
        // socket.
        serverEnv_.emplace("PULSE_SERVER", server_.server());
    }

    // Records the sink's monitor into a raw 16-bit stereo file.
    bool startRecording()
    {
        if (!recorder_.start({"parec", "--server=" + server_.server(), "-d", std::string(kSinkName) + ".monitor",
                              "--format=s16le", "--rate=" + std::to_string(kSinkRate), "--channels=2", "--raw",
                              "--latency-msec=20", recording_},
                             dir_.file("parec.log")))
            return false;
        for (int waited = 0; waited < kStartTimeoutMs; waited += 20) {
            std::error_code error;
            if (std::filesystem::file_size(recording_, error) > 0)
                return true;
            Sleep(20);
        }
        return false;
    }
    std::vector<int16_t> stopRecording()
    {
        std::error_code error;
        const uintmax_t heard = std::filesystem::file_size(recording_, error);
        // Waits for 176400 more bytes than the file held on entry. EXPECT is used because ASSERT
        // needs a function returning void; after a timeout the test is marked failed, yet what was
        // recorded is still returned.
        EXPECT_TRUE(waitUntil(
            [&] { return std::filesystem::file_size(recording_, error) >= heard + kRecordingTailBytes; }, kWaitMs))
            << "the monitor stopped recording";
        recorder_.stop();
        const std::string bytes = readFile(recording_);
        // asSamples copies, so the result does not depend on the local string, and it drops an odd
        // byte left by a sample cut in half.
        return asSamples(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    // Members go in reverse order, so recorder_ is destroyed while the server and the folder it
    // writes to still exist. recording_ has to stay below dir_, which its initializer uses.
    PulseServer server_;
    std::optional<ScopedEnv> serverEnv_;
    ScopedEnv audio_{"ORVANE_AUDIO", "pulse"};
    TempDir dir_;
    std::string recording_ = dir_.file("monitor.raw");
    ChildProcess recorder_;
};

}  // namespace

// First in this program, so that no other test has loaded libpulse before it.
TEST(PulseModule, LibpulseIsLoadedOnlyWhenThePulseBackendIsChosen)
{
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    const std::pair<const char*, MMRESULT> others[] = {
        {"null", MMSYSERR_NOERROR}, {"null:fast", MMSYSERR_NOERROR}, {"fail", MMSYSERR_NODRIVER}};
    for (const auto& [backend, expected] : others) {
        ScopedEnv audio("ORVANE_AUDIO", backend);
        HWAVEOUT device = nullptr;
        // The guard closes the device at the end of each round, before ScopedEnv puts the old
        // backend name back.
        DeviceGuard guard(&device);
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), expected) << backend;
    }
    // These checks must stay ahead of the pulse open below, which loads both libraries.
    EXPECT_FALSE(isLibraryLoaded("libpulse.so"));
    EXPECT_FALSE(isLibraryLoaded("liboaudio_pulse.so"));

    // No server: the open fails as before, but only after the module was found and loaded.
    TempDir dir;
    ScopedEnv server("PULSE_SERVER", "unix:" + dir.file("no-such-socket"));
    ScopedEnv audio("ORVANE_AUDIO", "pulse");
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_TRUE(isLibraryLoaded("liboaudio_pulse.so"));
    EXPECT_TRUE(isLibraryLoaded("libpulse.so"));
}

TEST_F(PulseBackend, PlaysToneThatTheSinkMonitorHears)
{
    // Recording starts before the device is opened, so the first samples of the tone are caught
    // too.
    ASSERT_TRUE(startRecording());
    const WAVEFORMATEX format = pcmFormat(kSinkRate, 2);
    // One second is 176400 bytes. Blocks of 4608 bytes hold 1152 frames, about 26 ms, which gives
    // 38 full blocks and a last one of 1296 bytes.
    const std::vector<uint8_t> tone = sineTone(format, 1000, 1.0);
    Blocks blocks(tone, {4608});
    NoticeRecorder notices;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(notices.open(&device, format), MMSYSERR_NOERROR);
    ASSERT_TRUE(blocks.writeAll(device));
    ASSERT_TRUE(notices.waitFor(WOM_DONE, blocks.size(), kWaitMs));
    const auto reported = notices.notices();
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Entry 0 is WOM_OPEN, so the notice for block i is at i + 1.
        ASSERT_EQ(reported[i + 1].header, blocks.header(i));
        EXPECT_GE(reported[i + 1].positionBytes, blocks.endOf(i)) << "block " << i << " reported before it was heard";
    }
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    const std::vector<int16_t> heard = stopRecording();
    const std::vector<int16_t> played = asSamples(tone.data(), tone.size());
    // The null sink plays our format untouched, so the monitor must hold the
    // very samples written, in order and without a gap. It drops the last
    // few milliseconds of any stream (more on a busy machine), so most of the
    // tone is enough.
    constexpr int kLoud = 4000;
    // Index of the first sample beyond the threshold, or the size if there is none. The tone peaks
    // near 16384 and reaches about 2326 in frame 1 and 4606 in frame 2, so for played this is
    // interleaved index 4.
    auto firstLoud = [&](const std::vector<int16_t>& samples) {
        size_t i = 0;
        while (i < samples.size() && std::abs(samples[i]) <= kLoud)
            ++i;
        return i;
    };
    const size_t start = firstLoud(heard);
    const size_t offset = firstLoud(played);
    ASSERT_LT(start, heard.size()) << "the monitor heard nothing";
    // Both are unsigned: without this check, start - offset could wrap to a huge index.
    ASSERT_GE(start, offset);
    size_t matching = 0;
    while (matching < played.size() && start - offset + matching < heard.size() &&
           heard[start - offset + matching] == played[matching])
        ++matching;
    // For 88200 samples the limit is 70560, or 0.8 seconds of unbroken, identical sound.
    EXPECT_GE(matching, played.size() * 8 / 10) << "the sink played something else from sample " << matching;
    const std::vector<int16_t> toneHeard(heard.begin() + static_cast<std::ptrdiff_t>(start - offset),
                                         heard.begin() + static_cast<std::ptrdiff_t>(start - offset + matching));
    EXPECT_NEAR(zeroCrossingFrequency(toneHeard, 2, kSinkRate), 1000, 5);
}

TEST_F(PulseBackend, PlaysOddRatesMonoAndEightBit)
{
    const WAVEFORMATEX formats[] = {pcmFormat(20050, 2), pcmFormat(22050, 1), pcmFormat(8000, 2, 8)};
    for (const auto& format : formats) {
        SCOPED_TRACE(testing::Message() << +format.nSamplesPerSec << " Hz, " << +format.nChannels << " channels, "
                                        << +format.wBitsPerSample << " bits");
        // The content is not examined here, just the notices and the position. 0x80 is silence in
        // 8-bit PCM and a constant level in 16-bit.
        std::vector<uint8_t> data(format.nAvgBytesPerSec * 3 / 10, 0x80);
        // Each format gives six blocks of 50 ms. At 20050 Hz stereo a block is 4010 bytes, which
        // ends in the middle of a 4-byte frame, so frames may span two blocks.
        Blocks blocks(data, {format.nAvgBytesPerSec / 20});
        NoticeRecorder notices;
        HWAVEOUT device = nullptr;
        DeviceGuard guard(&device);
        ASSERT_EQ(notices.open(&device, format), MMSYSERR_NOERROR);
        ASSERT_TRUE(blocks.writeAll(device));
        ASSERT_TRUE(notices.waitFor(WOM_DONE, blocks.size(), kWaitMs));
        MMTIME time{};
        time.wType = TIME_BYTES;
        ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
        // The position counts bytes of the format the device was opened with, not of the sink's,
        // and must be exact after conversion.
        EXPECT_EQ(time.u.cb, data.size());
        ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
}

TEST_F(PulseBackend, ResetAndPauseHoldTheirPromises)
{
    const WAVEFORMATEX format = pcmFormat(kSinkRate, 2);
    Blocks blocks(sineTone(format, 440, 3), {17640});  // 100 ms blocks
    NoticeRecorder notices;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(notices.open(&device, format), MMSYSERR_NOERROR);
    ASSERT_TRUE(blocks.writeAll(device));
    // Two finished blocks out of 30 show that the stream is running before it is paused.
    ASSERT_TRUE(notices.waitFor(WOM_DONE, 2, kWaitMs));

    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    MMTIME before{};
    before.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(device, &before, sizeof(before)), MMSYSERR_NOERROR);
    const size_t doneBefore = notices.count(WOM_DONE);
    // Long enough for three more 100 ms blocks to finish if the pause did not hold.
    Sleep(300);
    MMTIME after{};
    after.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(device, &after, sizeof(after)), MMSYSERR_NOERROR);
    EXPECT_EQ(after.u.cb, before.u.cb) << "the position moved while paused";
    EXPECT_EQ(notices.count(WOM_DONE), doneBefore);
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(notices.waitFor(WOM_DONE, doneBefore + 1, kWaitMs));

    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // Blocks that were played and blocks that reset gave back add up to 30, so none is lost or
    // reported twice.
    EXPECT_EQ(notices.count(WOM_DONE), blocks.size()) << "reset returned every block before it returned";
    ASSERT_EQ(waveOutGetPosition(device, &after, sizeof(after)), MMSYSERR_NOERROR);
    EXPECT_EQ(after.u.cb, 0u);

    Blocks more(sineTone(format, 440, 0.2), {17640});
    ASSERT_TRUE(more.writeAll(device));
    // The recorder still holds the earlier notices, so the two new blocks bring the expected count
    // to 32.
    ASSERT_TRUE(notices.waitFor(WOM_DONE, blocks.size() + more.size(), kWaitMs));
    ASSERT_EQ(waveOutGetPosition(device, &after, sizeof(after)), MMSYSERR_NOERROR);
    // The position restarted at zero with the reset, so it is compared with the 35280 bytes of the
    // new blocks alone.
    EXPECT_GE(after.u.cb, more.endOf(more.size() - 1));
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

// A plain TEST without the fixture: it needs no running server, so it is not skipped where none
// can be started.
TEST(PulseBackendWithoutServer, OpenFailsCleanly)
{
    TempDir dir;
    ScopedEnv server("PULSE_SERVER", "unix:" + dir.file("no-such-socket"));
    ScopedEnv audio("ORVANE_AUDIO", "pulse");
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    // A failed open leaves the handle null, which also makes the guard do nothing.
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(oaudio::OpenFailureText(), "the PulseAudio sound server (Connection refused)");
}
