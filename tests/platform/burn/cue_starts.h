// Reads the track starts of a cue sheet for the audio image tests.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

// Start blocks (1/75 s) of the sheet's tracks, from their INDEX 01 lines.
inline std::vector<long> CueStarts(const std::string& cue)
{
    std::vector<long> starts;
    std::istringstream lines(cue);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("INDEX 01 ");
        int minutes = 0, seconds = 0, frames = 0;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "INDEX 01 %2d:%2d:%2d", &minutes, &seconds, &frames) == 3)
            starts.push_back((minutes * 60L + seconds) * 75 + frames);
    }
    return starts;
}

}  // namespace orvane::test
