// Decodes an MP3 file to 16-bit PCM and drops it, as a whole process: the
// twin of decode_bench's in-process figure, paying process start and file
// reading as the peers do.
//   decode_file FILE
#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_file FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CMadMpegInputModule module;
    CSampleContainer container;
    if (bytes.empty() || module.OpenMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, &container) != 0) {
        std::fprintf(stderr, "decode_file: %s is no MP3 stream\n", argv[1]);
        return 1;
    }
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    module.AttachMemory(bytes.data(), static_cast<int>(bytes.size()));
    long frames = 0;
    while (module.decodeMemorySamples(&container) > 0)
        ++frames;
    module.DetachMemory();
    std::printf("%ld frames\n", frames);
    return frames > 0 ? 0 : 1;
}
