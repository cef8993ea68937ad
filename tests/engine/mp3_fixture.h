// Generated MP3 audio for the engine tests, made once per test program.
#pragma once

#include "support/ffmpeg_tools.h"
#include "support/temp_dir.h"

#include <map>
#include <string>

namespace orvane::test {

// The bytes of a tone/silence/tone MP3 of the given shape (cached by shape).
inline const std::string& toneSilenceMp3(const ToneSilenceMp3& spec)
{
    static TempDir folder;
    static std::map<std::string, std::string> made;
    const std::string key = std::to_string(spec.toneSeconds) + "/" + std::to_string(spec.silenceSeconds) + "/" +
        std::to_string(spec.toneAfterSeconds) + "/" + std::to_string(spec.bitrateKbps) + "/" +
        std::to_string(spec.sampleRate) + "/" + std::to_string(spec.channels) + "/" + std::to_string(spec.amplitude);
    auto found = made.find(key);
    if (found == made.end()) {
        const std::string path = folder.file("fixture" + std::to_string(made.size()) + ".mp3");
        found = made.emplace(key, makeToneSilenceMp3(path, spec) ? readFile(path) : std::string()).first;
    }
    return found->second;
}

}  // namespace orvane::test
