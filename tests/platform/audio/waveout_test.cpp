/*
 * Plays short tones through the waveOut calls and checks the return codes, notices, header flags
 * and positions that come back. A typical test opens a device, prepares and writes its blocks,
 * waits for the done notices or resets, and then closes; a close with blocks still queued is
 * refused. Blocks and recorders are declared ahead of the guard, so that on an early exit the
 * device is closed while the memory it uses still exists. Tests that do not set ORVANE_AUDIO run
 * on the backend the environment selects. The volume is shared by the whole process, so tests that
 * change it put it back to full.
 */
#include "wave_test_util.h"

#include "audio/mmsystem.h"
#include "win32/message.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace orvane::test;

namespace {

constexpr int kWaitMs = 10000;

// One row of the format table; name appears in the failure message to tell which row went wrong.
struct FormatCase {
    const char* name;
    WAVEFORMATEX format;
    MMRESULT expected;
};

// Works on a copy and leaves the other fields consistent, so the tag is the sole reason for a
// refusal.
WAVEFORMATEX withTag(WAVEFORMATEX format, WORD tag)
{
    format.wFormatTag = tag;
    return format;
}

// Breaks the rule that the block align is channels times bytes per sample: for 16-bit stereo that
// is 4, and the table passes 2.
WAVEFORMATEX withBlockAlign(WAVEFORMATEX format, WORD align)
{
    format.nBlockAlign = align;
    return format;
}

}  // namespace

TEST(WaveOutOpen, QueriesFormatsItCanPlay)
{
    const FormatCase cases[] = {
        {"44100 stereo 16", pcmFormat(44100, 2), MMSYSERR_NOERROR},
        {"20050 stereo 16", pcmFormat(20050, 2), MMSYSERR_NOERROR},
        {"22050 mono 16", pcmFormat(22050, 1), MMSYSERR_NOERROR},
        {"8000 mono 8", pcmFormat(8000, 1, 8), MMSYSERR_NOERROR},
        {"48000 stereo 8", pcmFormat(48000, 2, 8), MMSYSERR_NOERROR},
        {"three channels", pcmFormat(44100, 3), WAVERR_BADFORMAT},
        {"24 bit", pcmFormat(44100, 2, 24), WAVERR_BADFORMAT},
        {"not PCM", withTag(pcmFormat(44100, 2), WAVE_FORMAT_WMAUDIO2), WAVERR_BADFORMAT},
        {"block align wrong", withBlockAlign(pcmFormat(44100, 2), 2), WAVERR_BADFORMAT},
        {"rate 0", pcmFormat(0, 2), WAVERR_BADFORMAT},
        {"rate too high", pcmFormat(1000000, 2), WAVERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        // A query opens nothing, so a null handle pointer is accepted. The mapper and device 0
        // must give the same answer, as there is just one device.
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected) << c.name;
        EXPECT_EQ(waveOutOpen(nullptr, 0, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected) << c.name;
    }
    const WAVEFORMATEX good = pcmFormat(44100, 2);
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    // Device numbers start at 0, so with one device the number 1 is already out of range.
    EXPECT_EQ(waveOutOpen(&device, 1, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // Function callbacks need a function; 0 in its place is refused as a bad parameter.
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 0, 0, 0x00070000u), MMSYSERR_INVALFLAG);
    // None of the refused opens may touch the handle; the guard relies on null to mean that there
    // is nothing to close.
    EXPECT_EQ(device, nullptr);
}

// Why an open failed, for the user: the sound output and the reason, on
// the thread that opened; a text cut to its buffer is still terminated.
TEST(WaveOutOpen, AFailedOpenSaysWhatFailedAndWhy)
{
    const WAVEFORMATEX good = pcmFormat(44100, 2);
    WAVEFORMATEX odd = good;
    odd.nSamplesPerSec = 500;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &odd, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    const std::string told = "the sound output (the format is not supported)";
    EXPECT_EQ(oaudio::OpenFailureText(), told);
    char shortText[8] = "xxxxxxx";
    // The return value is the full length, 46, not the length that fitted, so a caller can tell
    // that the text was cut. The 8-byte buffer receives "the sou" and the terminator.
    EXPECT_EQ(waveOutGetOpenFailure(shortText, sizeof shortText), told.size());
    EXPECT_STREQ(shortText, told.substr(0, 7).c_str());
    std::string elsewhere = "unset";
    // The failure text belongs to the thread that opened, so another thread reads an empty one.
    // The join comes before the comparison, as both threads use elsewhere.
    std::thread([&] { elsewhere = oaudio::OpenFailureText(); }).join();
    EXPECT_EQ(elsewhere, "");

    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // A successful open clears the text of the earlier failure.
    EXPECT_EQ(oaudio::OpenFailureText(), "");
}

TEST(WaveOutOpen, FailBackendHasNoDevice)
{
    ScopedEnv audio("ORVANE_AUDIO", "fail");
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(oaudio::OpenFailureText(), "the sound output (ORVANE_AUDIO=fail: there is no sound device)");
    // Even a query fails with no driver here, although the format itself is one the table above
    // accepts.
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
    DWORD volume = 0;
    EXPECT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NODRIVER);
    EXPECT_EQ(device, nullptr);
}

TEST(WaveOutPlayback, ReportsBlocksInWriteOrderOnceHeard)
{
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    // 0.25 seconds are 11025 frames or 44100 bytes.
    Blocks blocks(sineTone(format, 1000, 0.25), {8820});  // five blocks of 50 ms
    NoticeRecorder recorder;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.count(WOM_OPEN), 1u) << "open is reported before waveOutOpen returns";
    ASSERT_TRUE(blocks.writeAll(device));
    // Closing earlier would be refused with WAVERR_STILLPLAYING.
    ASSERT_TRUE(recorder.waitFor(WOM_DONE, blocks.size(), kWaitMs));
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    const auto notices = recorder.notices();
    // One open, five done and one close notice. The list is read right after waveOutClose, so the
    // close notice has to arrive before that call returns.
    ASSERT_EQ(notices.size(), blocks.size() + 2);
    EXPECT_EQ(notices.front().message, UINT(WOM_OPEN));
    EXPECT_EQ(notices.back().message, UINT(WOM_CLOSE));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto& notice = notices[i + 1];
        EXPECT_EQ(notice.message, UINT(WOM_DONE));
        EXPECT_EQ(notice.header, blocks.header(i)) << "done in write order";
        // The callback asks for the position while the notice is being delivered. Block 0 may be
        // reported from byte 8820 on, block 1 from 17640 on.
        EXPECT_GE(notice.positionBytes, blocks.endOf(i)) << "block " << i << " reported before it was heard";
        // Done notices come on a thread other than the test's, which is why the recorder needs its
        // lock.
        EXPECT_NE(notice.thread, std::this_thread::get_id());
        // Finishing a block clears the queue flag and sets the done flag but leaves the header
        // prepared; undoing that is the caller's task.
        EXPECT_EQ(blocks.flags(i) & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    }
    // The device is already closed, so headers can no longer be unprepared through it. Code that
    // wants to do so must do it before closing.
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(waveOutUnprepareHeader(device, blocks.header(i), sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST(WaveOutPlayback, ResetReturnsEveryQueuedBlockOnceBeforeItReturns)
{
    const WAVEFORMATEX format = pcmFormat(22050, 1);
    Blocks blocks(sineTone(format, 440, 10), {44100});  // ten blocks of a second
    NoticeRecorder recorder;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
    ASSERT_TRUE(blocks.writeAll(device));
    // The refusal leaves the device open with its queue intact, as the reset below still returns
    // all ten blocks.
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);

    const auto notices = recorder.notices();
    // No wait is needed: the open notice and ten done notices must be there as soon as reset
    // returns.
    ASSERT_EQ(notices.size(), blocks.size() + 1) << "every block reported before reset returned";
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(notices[i + 1].header, blocks.header(i));
        EXPECT_EQ(blocks.flags(i) & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        // Once reset has returned, a header is out of the queue and may be unprepared, and its
        // memory freed.
        EXPECT_EQ(waveOutUnprepareHeader(device, blocks.header(i), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    MMTIME time{};
    time.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.cb, 0u);

    // The device plays on after a reset.
    Blocks more(sineTone(format, 440, 0.05), {4410});
    // 0.05 seconds are 1102 frames or 2204 bytes, less than the block size of 4410, so this is a
    // single block.
    ASSERT_TRUE(more.writeAll(device));
    ASSERT_TRUE(recorder.waitFor(WOM_DONE, blocks.size() + 1, kWaitMs));
    EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.count(WOM_DONE), blocks.size() + 1) << "a reset with nothing queued reports nothing";

    // A closed handle is refused everywhere.
    EXPECT_EQ(waveOutWrite(device, more.header(0), sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    // device keeps its old value after the close. The guard therefore repeats reset and close on
    // it at the end of the test and gets these same refusals.
    EXPECT_EQ(waveOutReset(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
}

TEST(WaveOutPlayback, ChecksHeaderState)
{
    ScopedEnv audio("ORVANE_AUDIO", "null");
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    // A single block of one second, long enough to be still in the queue while the checks after
    // the write run.
    Blocks blocks(sineTone(format, 440, 1), {176400});
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    WAVEHDR* header = blocks.header(0);
    EXPECT_EQ(waveOutWrite(device, header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    // The size argument is checked before the header is used, so this refused call leaves it
    // unprepared and the next one starts afresh.
    EXPECT_EQ(waveOutPrepareHeader(device, header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutPrepareHeader(device, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // A queued header cannot be queued again or unprepared until the device has given it back.
    EXPECT_EQ(waveOutWrite(device, header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(device, header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_TRUE(blocks.flags(0) & WHDR_INQUEUE);
    // Takes the block back without waiting for the second to play out, which frees the header for
    // the next call.
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(device, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(blocks.flags(0) & WHDR_PREPARED, 0u);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST(WaveOutPlayback, PauseHoldsBlocksAndPositionUntilRestart)
{
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    Blocks blocks(sineTone(format, 440, 0.02), {3528});
    NoticeRecorder recorder;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
    // Pausing before the first write means nothing can play, so the position must stay at exactly
    // 0.
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(blocks.writeAll(device));
    // The wait is expected to time out. 200 ms is ten times the length of the 20 ms block, so a
    // device that ignored the pause would have finished it.
    EXPECT_FALSE(recorder.waitFor(WOM_DONE, 1, 200)) << "a paused device finished a block";
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.sample, 0u);
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.waitFor(WOM_DONE, 1, kWaitMs));
    ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
    // A sample here is one frame of all channels: 3528 bytes at 4 bytes per stereo frame make 882.
    EXPECT_EQ(time.u.sample, 882u);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST(WaveOutPlayback, ReportsPositionInBytesSamplesAndMilliseconds)
{
    ScopedEnv audio("ORVANE_AUDIO", "null:fast");
    const WAVEFORMATEX formats[] = {pcmFormat(20050, 1), pcmFormat(44100, 2), pcmFormat(8000, 2, 8)};
    for (const auto& format : formats) {
        SCOPED_TRACE(+format.nSamplesPerSec);
        // With exactly one second of data, the expected position equals a field of the format: the
        // byte rate in bytes, the sample rate in samples, and 1000 in milliseconds.
        std::vector<uint8_t> second(format.nAvgBytesPerSec, 0x80);
        // Four equal blocks for each format. For 20050 Hz mono a block is 10025 bytes, an odd
        // number, so a 16-bit sample may be split between two blocks.
        Blocks blocks(second, {format.nAvgBytesPerSec / 4});
        NoticeRecorder recorder;
        HWAVEOUT device = nullptr;
        DeviceGuard guard(&device);
        ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
        ASSERT_TRUE(blocks.writeAll(device));
        ASSERT_TRUE(recorder.waitFor(WOM_DONE, blocks.size(), kWaitMs));
        MMTIME time{};
        time.wType = TIME_BYTES;
        ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
        EXPECT_EQ(time.u.cb, +format.nAvgBytesPerSec);
        time.wType = TIME_SAMPLES;
        ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
        EXPECT_EQ(time.u.sample, +format.nSamplesPerSec);
        time.wType = TIME_MS;
        ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
        EXPECT_EQ(time.u.ms, 1000u);
        // The call may change wType, so it has to be set before each query and checked afterwards
        // to know which member of the union was filled.
        time.wType = TIME_SMPTE;
        ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
        EXPECT_EQ(time.wType, TIME_BYTES) << "a kind the device lacks is answered in bytes";
        EXPECT_EQ(waveOutGetPosition(device, &time, sizeof(time) - 1), MMSYSERR_INVALPARAM);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
}

TEST(WaveOutVolume, IsOneValueForTheProcessKeptAcrossOpens)
{
    const WAVEFORMATEX format = pcmFormat(20050, 2);
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutSetVolume(device, 0x7FFF7FFF), MMSYSERR_NOERROR);
    DWORD volume = 0;
    ASSERT_EQ(waveOutGetVolume(device, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x7FFF7FFFu);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // The refused call must not change anything: the value read after the next open is still
    // 0x7FFF7FFF, not 0.
    EXPECT_EQ(waveOutSetVolume(device, 0), MMSYSERR_INVALHANDLE);

    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(device, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x7FFF7FFFu) << "the volume outlives the device it was set on";
    // The low word is the left channel and the high word the right, so this is left at full and
    // right silent; it shows that the two halves are kept apart.
    ASSERT_EQ(waveOutSetVolume(device, 0x0000FFFF), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // With a null handle the value of the process is read, even though no device is open.
    ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x0000FFFFu);
    EXPECT_EQ(waveOutGetVolume(nullptr, nullptr), MMSYSERR_INVALPARAM);
    // Back to full volume, so that later tests in this process do not inherit the setting.
    EXPECT_EQ(waveOutSetVolume(nullptr, 0xFFFFFFFF), MMSYSERR_NOERROR);
}

namespace {

// A thread with a message queue that collects notices until the close notice arrives. The messages
// vector is filled without a lock, so it may be read only after the thread has been joined.
struct ThreadTarget {
    DWORD threadId = 0;
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<MSG> messages;
    std::thread thread;

    void start()
    {
        thread = std::thread([this] {
            MSG msg;
            // The queue must exist before threadId is handed out, since posting to a thread
            // without one fails.
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            threadId = GetCurrentThreadId();
            // threadId is written before the event is set and read after the wait in start(), so
            // the test never sees it half done.
            SetEvent(ready);
            while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                messages.push_back(msg);
                // Ending at the close notice lets the test join the thread without sending it
                // anything more.
                if (msg.message == MM_WOM_CLOSE)
                    break;
            }
        });
        WaitForSingleObject(ready, INFINITE);
    }
    ~ThreadTarget()
    {
        // Joinable here means that the test left early. WM_QUIT makes GetMessage return 0, so the
        // join cannot wait for a close notice that never comes.
        if (thread.joinable()) {
            PostThreadMessage(threadId, WM_QUIT, 0, 0);
            thread.join();
        }
        CloseHandle(ready);
    }
};

// Global because the window procedure is a plain function. It needs no lock: the procedure runs on
// the thread that owns the window, here the test's own.
std::vector<MSG> windowMessages;

LRESULT CALLBACK collectingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The range also takes in MM_WOM_CLOSE, which lies between the two.
    if (message >= MM_WOM_OPEN && message <= MM_WOM_DONE) {
        windowMessages.push_back(MSG{window, message, wParam, lParam, 0, {}});
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

TEST(WaveOutTargets, ThreadWindowAndEventGetEveryNotice)
{
    ScopedEnv audio("ORVANE_AUDIO", "null:fast");
    const WAVEFORMATEX format = pcmFormat(44100, 2);

    {
        SCOPED_TRACE("thread");
        ThreadTarget target;
        target.start();
        // 17640 bytes make four blocks of 4096 and one of 1256.
        Blocks blocks(sineTone(format, 440, 0.1), {4096});
        HWAVEOUT device = nullptr;
        DeviceGuard guard(&device);
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, target.threadId, 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
        ASSERT_TRUE(blocks.writeAll(device));
        // Whether a block was played or given back by this reset, its done message is posted
        // before the close message.
        ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        // The join returns once the thread has taken the close notice, so the seven messages can
        // then be read.
        target.thread.join();
        ASSERT_EQ(target.messages.size(), blocks.size() + 2);
        EXPECT_EQ(target.messages.front().message, UINT(MM_WOM_OPEN));
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(target.messages[i + 1].message, UINT(MM_WOM_DONE));
            // The handle is compared as a plain value; the device itself is closed by now.
            EXPECT_EQ(target.messages[i + 1].wParam, reinterpret_cast<WPARAM>(device));
            EXPECT_EQ(target.messages[i + 1].lParam, reinterpret_cast<LPARAM>(blocks.header(i)));
        }
    }
    {
        SCOPED_TRACE("window");
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = collectingWindowProc;
        windowClass.lpszClassName = "OrvaneWaveOutTestWindow";
        RegisterClass(&windowClass);
        // A message-only window: it is never shown but still receives what is posted to it.
        HWND window =
            CreateWindowEx(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        windowMessages.clear();
        Blocks blocks(sineTone(format, 440, 0.1), {4096});
        HWAVEOUT device = nullptr;
        DeviceGuard guard(&device);
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        ASSERT_TRUE(blocks.writeAll(device));
        MSG msg;
        // Notices reach the window procedure only while this thread dispatches. The loop ends
        // after one open and five done notices and checks the count first, so GetMessage does not
        // block once they are all in.
        while (windowMessages.size() < blocks.size() + 1 && GetMessage(&msg, nullptr, 0, 0) > 0)
            DispatchMessage(&msg);
        ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        // PeekMessage does not wait, so this relies on the close notice being in the queue when
        // waveOutClose returns.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        ASSERT_EQ(windowMessages.size(), blocks.size() + 2);
        EXPECT_EQ(windowMessages.back().message, UINT(MM_WOM_CLOSE));
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(windowMessages[i + 1].lParam, reinterpret_cast<LPARAM>(blocks.header(i)));
        // The window goes first, since a class cannot be unregistered while one of its windows
        // exists.
        DestroyWindow(window);
        UnregisterClass(windowClass.lpszClassName, nullptr);
    }
    {
        SCOPED_TRACE("event");
        // An auto-reset event: a successful wait consumes the signal, so each wait below needs a
        // new notice.
        HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        // 1764 bytes fit in one block. With several, signals could merge, because an event does
        // not count how often it was set.
        Blocks blocks(sineTone(format, 440, 0.01), {4096});
        HWAVEOUT device = nullptr;
        DeviceGuard guard(&device);
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0) << "open";
        ASSERT_TRUE(blocks.writeAll(device));
        EXPECT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0) << "done";
        // The flag must already be set when the event fires, as an event carries no header to tell
        // which block is done.
        EXPECT_TRUE(blocks.flags(0) & WHDR_DONE);
        ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "close";
        CloseHandle(event);
    }
}

// Several threads open, play, reset and close at once while another one
// changes the volume: every block is reported exactly once.
TEST(WaveOutPlayback, OpenWriteResetCloseLoopIsRaceFree)
{
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    const std::vector<uint8_t> tone = sineTone(format, 440, 0.04);
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::thread volumeChanger([&] {
        // The step changes all four bytes, and the unsigned value simply wraps round when it
        // overflows.
        for (DWORD v = 0; !stop; v += 0x01010101)
            waveOutSetVolume(nullptr, v);
    });
    std::vector<std::thread> players;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads start.
        players.emplace_back([&, t] {
            // Seeded with the thread's index, so each thread has its own generator and the same
            // series of delays in every run.
            std::mt19937 random(t);
            for (int round = 0; round < 15 && !failed; ++round) {
                Blocks blocks(tone, {1764});  // four blocks of 10 ms
                NoticeRecorder recorder;
                HWAVEOUT device = nullptr;
                DeviceGuard guard(&device);
                if (recorder.open(&device, format) != MMSYSERR_NOERROR || !blocks.writeAll(device)) {
                    failed = true;
                    break;
                }
                // 0 to 29 ms is less than the 40 ms of sound, so the reset usually comes while
                // blocks are still queued, at a different point each round.
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
                MMTIME time{};
                time.wType = TIME_MS;
                // The calls run from left to right and stop at the first non-zero result. The
                // count comes last, after reset and close, when each of the four blocks must have
                // been reported once; both a lost and a doubled notice fail it.
                if (waveOutGetPosition(device, &time, sizeof(time)) || waveOutReset(device) || waveOutClose(device) ||
                    recorder.count(WOM_DONE) != blocks.size())
                    failed = true;
                for (size_t i = 0; i < blocks.size(); ++i) {
                    if ((blocks.flags(i) & (WHDR_DONE | WHDR_INQUEUE)) != WHDR_DONE)
                        failed = true;
                }
            }
        });
    }
    for (auto& player : players)
        player.join();
    // Set after the players are joined, so that the volume keeps changing for as long as any of
    // them plays.
    stop = true;
    volumeChanger.join();
    waveOutSetVolume(nullptr, 0xFFFFFFFF);
    EXPECT_FALSE(failed);
}
