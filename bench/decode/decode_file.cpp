// Decodes an MP3 file to 16-bit PCM and drops it, as a whole process: the
// twin of decode_bench's in-process figure, paying process start and file
// reading as the peers do. With OUT it also writes the PCM there
// (16-bit, or the decoder's full 32 bits with --32), to compare builds.
//   decode_file FILE [OUT [--32]]
#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--32") != 0)) {
        std::fprintf(stderr, "usage: decode_file FILE [OUT [--32]]\n");
        return 2;
    }
    const int bits = argc == 4 ? 32 : 16;
    std::ofstream out;
    if (argc >= 3) {
        out.open(argv[2], std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "decode_file: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    // The whole file in one read, as the peers read theirs.
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    if (!in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        bytes.clear();
    CMadMpegInputModule module;
    CSampleContainer container;
    if (bytes.empty() || module.OpenMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, &container) != 0) {
        std::fprintf(stderr, "decode_file: %s is no MP3 stream\n", argv[1]);
        return 1;
    }
    container.SetOutputFormat(bits, CSampleContainer::kLayoutInterleaved, -1, -1);
    module.AttachMemory(bytes.data(), static_cast<int>(bytes.size()));
    long frames = 0;
    while (module.decodeMemorySamples(&container) > 0) {
        ++frames;
        if (out.is_open()) {
            int held = 0;
            const uint8_t* pcm = container.GetInterleaved(&held);
            const size_t size =
                static_cast<size_t>(held) * static_cast<size_t>(container.GetOutputChannels()) * (bits / 8);
            out.write(reinterpret_cast<const char*>(pcm), static_cast<std::streamsize>(size));
        }
    }
    module.DetachMemory();
    if (out.is_open() && !out.flush()) {
        std::fprintf(stderr, "decode_file: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%ld frames\n", frames);
    return frames > 0 ? 0 : 1;
}
