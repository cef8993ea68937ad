// The framing of MMS over HTTP: a stream is a run of chunks, each "$" and a
// type letter, a 16-bit little-endian length of what follows, and for the
// header and data chunks an 8-byte packet head (location, incarnation,
// flags, the length again) before the payload. $H carries the ASF header,
// $D one ASF data packet, $E ends the stream with a 4-byte reason and
// nothing more (players read no packet head there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace owmf::mmsh {

inline constexpr char kHeader = 'H';
inline constexpr char kData = 'D';
inline constexpr char kEnd = 'E';
inline constexpr char kStreamChange = 'C';

inline constexpr size_t kFramingBytes = 4;
inline constexpr size_t kPacketHeadBytes = 8;
// The most a header or data chunk can carry after its packet head.
inline constexpr size_t kMaxPayload = 0xFFFF - kPacketHeadBytes;

inline constexpr char kHeaderContentType[] = "application/vnd.ms.wms-hdr.asfv1";
inline constexpr char kStreamContentType[] = "application/x-mms-framed";

// The 4-byte framing: type and the length of the rest of the chunk. False
// when the bytes are not a chunk's framing.
bool parseFraming(const unsigned char* bytes, char* type, size_t* length);

// A $H or $D chunk carrying payload (at most kMaxPayload bytes).
std::string frameChunk(char type, uint32_t location, std::string_view payload);
// The $E chunk that ends a stream: reason 0, the stream is over.
std::string frameEnd();

// Reads chunks out of a byte stream that arrives in pieces.
class ChunkParser {
public:
    void feed(const void* bytes, size_t count);
    // The next whole chunk: its type and what follows its packet head (for
    // $H and $D; the whole rest for others). False when none is complete;
    // bad() tells when the stream is no chunk stream.
    bool next(char* type, std::string* payload);
    bool bad() const { return bad_; }

private:
    std::string pending_;
    size_t taken_ = 0;
    bool bad_ = false;
};

}  // namespace owmf::mmsh
