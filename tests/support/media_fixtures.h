// ffmpeg and mpg123 as peers of the tests: ffmpeg run on arguments, and a
// file decoded to samples by either. Programs run without a shell, with a
// time limit (support/child_process.h).
#pragma once

#include "support/child_process.h"

#include <string>
#include <vector>

namespace orvane::test {

// ffmpeg with "-v error -nostdin -y" in front of the arguments; true on success.
bool runFfmpeg(const std::vector<std::string>& arguments);

// Decodes a file to 32-bit float samples with ffmpeg (-f f32le) or
// mpg123 (-e f32); empty on failure.
std::vector<float> decodeWithFfmpeg(const std::string& path);
std::vector<float> decodeWithMpg123(const std::string& path);

}  // namespace orvane::test
