// Sound output (waveOut) and multimedia timers.
//
// waveOut plays PCM (8 or 16 bit, mono or stereo, any rate from 1000 to
// 384000 Hz) through the backend that ORVANE_AUDIO names when the device is
// opened: "pulse" (default), "null" (consumes in real time), "null:fast"
// (consumes at once), "wav:PATH" (records what is heard into PATH, paced in
// real time) or "fail" (no device). Blocks are reported done after they have
// been heard, in write order; waveOutReset reports every queued block before
// it returns; nothing is reported after waveOutClose. Done notices reach the
// callback target of the open: a function (called on the device's own
// thread, never under a lock of the layer), a window, a thread or an event.
// Do not call waveOutReset or waveOutClose from a callback function.
//
// Timer callbacks run on a thread of the timer, which timeKillEvent joins;
// a callback may kill its own timer.
#pragma once

#include "audio/mmreg.h"
#include "win32/types.h"

#include <string>

#define OAUDIO_API __attribute__((visibility("default")))

typedef UINT MMRESULT;
typedef struct HWAVEOUT__* HWAVEOUT;
typedef HWAVEOUT* LPHWAVEOUT;

#define MMSYSERR_BASE 0
#define WAVERR_BASE 32
#define TIMERR_BASE 96

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR (MMSYSERR_BASE + 1)
#define MMSYSERR_BADDEVICEID (MMSYSERR_BASE + 2)
#define MMSYSERR_NOTENABLED (MMSYSERR_BASE + 3)
#define MMSYSERR_ALLOCATED (MMSYSERR_BASE + 4)
#define MMSYSERR_INVALHANDLE (MMSYSERR_BASE + 5)
#define MMSYSERR_NODRIVER (MMSYSERR_BASE + 6)
#define MMSYSERR_NOMEM (MMSYSERR_BASE + 7)
#define MMSYSERR_NOTSUPPORTED (MMSYSERR_BASE + 8)
#define MMSYSERR_BADERRNUM (MMSYSERR_BASE + 9)
#define MMSYSERR_INVALFLAG (MMSYSERR_BASE + 10)
#define MMSYSERR_INVALPARAM (MMSYSERR_BASE + 11)
#define MMSYSERR_HANDLEBUSY (MMSYSERR_BASE + 12)

#define WAVERR_BADFORMAT (WAVERR_BASE + 0)
#define WAVERR_STILLPLAYING (WAVERR_BASE + 1)
#define WAVERR_UNPREPARED (WAVERR_BASE + 2)
#define WAVERR_SYNC (WAVERR_BASE + 3)

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO (TIMERR_BASE + 1)
#define TIMERR_STRUCT (TIMERR_BASE + 33)

#define WAVE_MAPPER (static_cast<UINT>(-1))

// waveOutOpen flags.
#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u
#define CALLBACK_TASK 0x00020000u
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_FUNCTION 0x00030000u
#define CALLBACK_EVENT 0x00050000u
#define WAVE_FORMAT_QUERY 0x0001u
#define WAVE_ALLOWSYNC 0x0002u
#define WAVE_MAPPED 0x0004u
#define WAVE_FORMAT_DIRECT 0x0008u

// Notices: the message of a window or thread callback (wParam = device,
// lParam = WAVEHDR for MM_WOM_DONE), or uMsg of a function callback
// (dwParam1 = WAVEHDR for WOM_DONE).
#define MM_WOM_OPEN 0x3BB
#define MM_WOM_CLOSE 0x3BC
#define MM_WOM_DONE 0x3BD
#define WOM_OPEN MM_WOM_OPEN
#define WOM_CLOSE MM_WOM_CLOSE
#define WOM_DONE MM_WOM_DONE

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u  // loops are not supported: played once
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

typedef struct wavehdr_tag {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;  // WHDR_*; changed by the layer while the block is queued
    DWORD dwLoops;
    struct wavehdr_tag* lpNext;
    DWORD_PTR reserved;
} WAVEHDR, *PWAVEHDR, *LPWAVEHDR;

#define TIME_MS 0x0001u
#define TIME_SAMPLES 0x0002u
#define TIME_BYTES 0x0004u
#define TIME_SMPTE 0x0008u
#define TIME_MIDI 0x0010u
#define TIME_TICKS 0x0020u

typedef struct mmtime_tag {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour;
            BYTE min;
            BYTE sec;
            BYTE frame;
            BYTE fps;
            BYTE dummy;
            BYTE pad[2];
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
} MMTIME, *PMMTIME, *LPMMTIME;

typedef void(CALLBACK* WAVEOUTPROC)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2);
typedef WAVEOUTPROC LPWAVEOUTPROC;

// Multimedia timers.
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u
#define TIME_CALLBACK_EVENT_SET 0x0010u
#define TIME_CALLBACK_EVENT_PULSE 0x0020u  // not supported: timeSetEvent fails
#define TIME_KILL_SYNCHRONOUS 0x0100u  // always the case here

typedef void(CALLBACK* LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2);

typedef struct timecaps_tag {
    UINT wPeriodMin;
    UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

extern "C" {
// 0 when the backend is "fail", else 1.
OAUDIO_API UINT waveOutGetNumDevs();
OAUDIO_API MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                DWORD_PTR instance, DWORD flags);
OAUDIO_API MMRESULT waveOutClose(HWAVEOUT device);
OAUDIO_API MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
OAUDIO_API MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
OAUDIO_API MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
OAUDIO_API MMRESULT waveOutPause(HWAVEOUT device);
OAUDIO_API MMRESULT waveOutRestart(HWAVEOUT device);
OAUDIO_API MMRESULT waveOutReset(HWAVEOUT device);
// Position heard since the open or the last reset; stands still while paused.
OAUDIO_API MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT timeSize);
// One volume for the process's wave output, kept across opens and applied to
// the samples: low word left, high word right, 0 to 0xFFFF each; mono plays
// at the left volume. The device may be an open handle or device 0.
OAUDIO_API MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
OAUDIO_API MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume);
// Not in Win32: why the calling thread's last waveOutOpen failed, in words
// that name the sound output and the reason ("the PulseAudio sound server
// (Connection refused)"); empty after one that succeeded. Copies what fits
// into text (size bytes, terminated) and returns the whole text's length.
OAUDIO_API UINT waveOutGetOpenFailure(LPSTR text, UINT size);

// Returns the timer id, 0 on failure.
OAUDIO_API MMRESULT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
OAUDIO_API MMRESULT timeKillEvent(UINT timerId);
// Milliseconds since an arbitrary start, wrapping at 2^32.
OAUDIO_API DWORD timeGetTime();
OAUDIO_API MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT capsSize);
OAUDIO_API MMRESULT timeBeginPeriod(UINT periodMs);
OAUDIO_API MMRESULT timeEndPeriod(UINT periodMs);
}

namespace oaudio {

// waveOutGetOpenFailure as a string.
inline std::string OpenFailureText()
{
    std::string text(waveOutGetOpenFailure(nullptr, 0) + 1, '\0');
    text.resize(waveOutGetOpenFailure(text.data(), static_cast<UINT>(text.size())));
    return text;
}

}  // namespace oaudio
