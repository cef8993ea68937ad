// Reads what the WMA decoding needs from an ASF stream: the audio streams
// and the packet size of the header object, and the audio payloads of a
// data packet. Every length comes from the network, so each one is read
// whole and checked against the bytes at hand before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace asf {

// The GUID of an object as it stands in the stream (fields little-endian).
struct Guid {
    uint8_t bytes[16];

    bool operator==(const Guid&) const = default;
};

extern const Guid kStreamPropertiesObject;
extern const Guid kFilePropertiesObject;
extern const Guid kAudioMediaType;
extern const Guid kVideoMediaType;

// Bytes of the header object in front of its first child object.
constexpr size_t kHeaderObjectHead = 30;
constexpr size_t kObjectHead = 24;

// One audio stream properties object of the header, in header order.
struct AudioStream {
    int streamNumber = -1;  // the whole flags word, as packets are matched against it
    std::vector<uint8_t> waveFormat;  // a WAVEFORMATEX with its extra bytes behind it
};

struct HeaderInfo {
    std::vector<AudioStream> audioStreams;
    uint32_t packetSize = 0;  // when every packet has one size; 0 otherwise
};

// Walks the child objects of a header object; stops at the first object
// whose size is below the object head or runs past the header.
HeaderInfo ReadHeader(const uint8_t* header, size_t length);

// Appends to `payload` the payload bytes of the stream `streamNumber` that
// one data packet carries (one payload or several). `packetSize` is the
// header's packet size or 0. Packets without error correction data,
// compressed payloads and malformed packets yield nothing; the result tells
// whether any payload of the stream was found.
bool ExtractPayload(const uint8_t* packet, size_t length, int streamNumber, uint32_t packetSize,
                    std::vector<uint8_t>& payload);

}  // namespace asf
