#include "support/media_fixtures.h"

#include <cstring>

namespace orvane::test {

namespace {

std::vector<float> toFloats(const ProgramResult& result)
{
    std::vector<float> samples;
    if (!result.started || result.exitCode != 0)
        return samples;
    samples.resize(result.output.size() / sizeof(float));
    std::memcpy(samples.data(), result.output.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace

bool runFfmpeg(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramResult result = runProgram(argv);
    return result.started && result.exitCode == 0;
}

std::vector<float> decodeWithFfmpeg(const std::string& path)
{
    return toFloats(runProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-"}));
}

std::vector<float> decodeWithMpg123(const std::string& path)
{
    return toFloats(runProgram({"mpg123", "-q", "-e", "f32", "-s", path}));
}

}  // namespace orvane::test
