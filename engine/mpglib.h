// The three calls of the mpglib decoder (InitMP3, decodeMP3, ExitMP3) as the
// split point search uses them, on top of LAME's hip decoder. One decoder
// per search, on the calling thread.
#pragma once

#include <cstddef>

namespace orvane::engine {

enum Mp3Result : int { MP3_ERR = -1, MP3_OK = 0, MP3_NEED_MORE = 1 };

struct Mp3Decoder;  // opaque

// nullptr when the decoder cannot be created.
Mp3Decoder* InitMP3();
void ExitMP3(Mp3Decoder* decoder);

// Adds input (may be none) and decodes at most one frame into out as
// interleaved 16-bit PCM (mono streams give one channel). done receives the
// bytes the frame produced; when that exceeds outSize only outSize bytes are
// written, so the caller can see that its buffer was too short.
int decodeMP3(Mp3Decoder* decoder, const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize,
              size_t* done);

}  // namespace orvane::engine
