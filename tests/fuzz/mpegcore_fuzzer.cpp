// libFuzzer entry: any bytes through the input module's memory path, in
// two chunks, with the equalizer on.
#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    CMadMpegInputModule module;
    CSampleContainer container;
    if (module.OpenMemory(data, static_cast<int>(size), nullptr, &container) != 0)
        return 0;
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    module.Equalizer().SetEnabled(1);
    // The first byte picks the cut: 128 with 1000 bytes gives 500. At most 255/256 of the size
    // goes to the first part, so the second is never empty, while a first byte of 0 makes the
    // first part empty.
    const size_t split = data[0] * size / 256;
    const size_t parts[2][2] = {{0, split}, {split, size - split}};
    for (const auto& part : parts) {
        // Both parts go through the same module, so a frame cut by the split meets decoder state
        // left by the first part.
        module.AttachMemory(data + part[0], static_cast<int>(part[1]));
        while (module.decodeMemorySamples(&container) > 0) {}
        module.DetachMemory();
    }
    return 0;
}
