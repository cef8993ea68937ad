// What the player and the file writer ask of the Windows Media ripper that
// owns them: the station's address and lParam, and the events they raise
// through it. Called on the apartment thread.
#pragma once

#include "audio/mmsystem.h"
#include "com/types.h"

#include <string>

class IRipperOwner {
public:
    // The address of the station (empty when none was asked for).
    virtual std::string StationUrl() const = 0;
    // The player's reader started: OnPlayingNewTrack.
    virtual void OnPlayerStarted() = 0;
    // A played buffer: OnDecodedAudio with lParam 0.
    virtual void OnPlayedAudio(WAVEHDR* header, const WAVEFORMATEX& format) = 0;
    // The player's sound output cannot be opened; output names it and the
    // reason (empty when unknown): OnAudioError.
    virtual void OnSoundOutputFailed(const std::string& output) = 0;
    // The file writer cannot create its folder or file: OnRippingError,
    // then the ripper stops.
    virtual void OnRecordingError(LONG code, const std::string& text) = 0;
    // What the file writer did with its file (begun, finished, where it
    // lies): OnRipperInternalMessage.
    virtual void OnRecordingMessage(const std::string& text) = 0;

protected:
    ~IRipperOwner() = default;
};
