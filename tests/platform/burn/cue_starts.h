// Reads the track starts of a cue sheet for the audio image tests.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace orvane::test {

// Start blocks (1/75 s) of the sheet's tracks, from their INDEX 01 lines.
inline std::vector<long> CueStarts(const std::string& cue)
{
    std::vector<long> starts;
    static const std::regex index(R"(INDEX 01 (\d\d):(\d\d):(\d\d))");
    for (auto it = std::sregex_iterator(cue.begin(), cue.end(), index); it != std::sregex_iterator(); ++it)
        starts.push_back((std::stol((*it)[1]) * 60 + std::stol((*it)[2])) * 75 + std::stol((*it)[3]));
    return starts;
}

}  // namespace orvane::test
