// Polyphase synthesis filter bank: per channel and time slot a 32-point
// DCT into a ring of the last 16 slots, and the 512-tap window over that
// ring (decode/mpegcore_kernels.h).
#include "decode/mpegcore.h"
#include "decode/mpegcore_kernels.h"

#include <cstring>

void mpegcore_synth_init(mpegcore_synth* synth)
{
    mpegcore_synth_mute(synth);
    synth->phase = 0;
    synth->pcm.samplerate = 0;
    synth->pcm.channels = 0;
    synth->pcm.length = 0;
}

void mpegcore_synth_mute(mpegcore_synth* synth) { std::memset(synth->filter, 0, sizeof synth->filter); }

void mpegcore_synth_frame(mpegcore_synth* synth, const mpegcore_frame* frame)
{
    const mpegcore_kernels& kernels = mpegcore_kernels_select();
    const int channels = mpegcore_header_channels(&frame->header);
    const int slots = mpegcore_header_subband_samples(&frame->header);
    const bool half = frame->options & MPEGCORE_OPTION_HALFSAMPLERATE;

    synth->pcm.samplerate = frame->header.samplerate / (half ? 2 : 1);
    synth->pcm.channels = static_cast<uint16_t>(channels);
    synth->pcm.length = static_cast<uint16_t>(32 * slots / (half ? 2 : 1));

    for (int ch = 0; ch < channels; ++ch)
        kernels.synthesize(frame->sbsample[ch], slots, synth->filter[ch], synth->phase, half, synth->pcm.samples[ch]);
    synth->phase = (synth->phase + 16 - static_cast<unsigned int>(slots) % 16) & 15;
}
