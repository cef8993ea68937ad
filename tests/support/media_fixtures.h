// Runs peer programs (ffmpeg, mpg123) to make and check audio fixtures at
// test time. Programs run without a shell, with a time limit.
#pragma once

#include <string>
#include <vector>

namespace orvane::test {

struct ProgramResult {
    bool started = false;
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs argv[0] (looked up on PATH) with the arguments; standard output is
// captured, standard error discarded. Killed after `timeoutSeconds`.
ProgramResult runProgram(const std::vector<std::string>& argv, int timeoutSeconds = 120);

// True when the program can be found on PATH.
bool haveProgram(const std::string& name);

// ffmpeg with "-v error -nostdin -y" in front of the arguments; true on success.
bool runFfmpeg(const std::vector<std::string>& arguments);

// Decodes a file to 32-bit float samples with ffmpeg (-f f32le) or
// mpg123 (-e f32); empty on failure.
std::vector<float> decodeWithFfmpeg(const std::string& path);
std::vector<float> decodeWithMpg123(const std::string& path);

}  // namespace orvane::test
