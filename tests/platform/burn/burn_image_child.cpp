// Writes an image as a separate process, so that a test can run it under a
// file size limit (a disk that fills up):
//   burn_image_child iso TARGET FILE...    a data disc of the files
//   burn_image_child cue TARGET SECONDS    an audio disc of two tones
// Exits with the write's result and prints the error log.
#include "tone_source.h"

#include "burn/burn_api.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 100;
    // A file size limit answers EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string mode = argv[1];
    if (NeroInit() != kBurnInitOk)
        return 101;
    BurnDevice recorder;
    const auto list = NeroGetAvailableDrivesEx();
    for (const BurnDevice& device : list->devices)
        if (device.isImageRecorder)
            recorder = device;
    BurnDevicePtr handle = NeroOpenDevice(recorder, argv[2]);
    if (!handle)
        return 102;
    BurnWriteRecord record;
    BurnIsoTrackPtr isoTrack;
    if (mode == "iso") {
        std::vector<BurnIsoItem> items;
        for (int i = 3; i < argc; ++i)
            items.push_back({{}, argv[i]});
        isoTrack = NeroCreateIsoTrackEx(items, "CHILD");
        if (!isoTrack)
            return 103;
        record.isoTrack = isoTrack.get();
    } else {
        const int64_t frames = std::atoll(argv[3]) * 44100;
        for (int i = 0; i < 2; ++i) {
            BurnAudioTrack track;
            track.source = std::make_unique<orvane::test::ToneSource>("tone", frames);
            record.tracks.push_back(std::move(track));
        }
    }
    const int result = NeroBurn(handle.get(), record, 0, {});
    std::printf("%s\n", NeroGetErrorLog().c_str());
    handle.reset();
    isoTrack.reset();
    NeroDone();
    return result;
}
