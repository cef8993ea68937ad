// Reads what the runtime needs from an ASF header: the data packet size and
// whether the stream is a broadcast, each stream's number, kind and bitrate,
// and the attributes of the content description objects. Every length in
// the header is checked against the bytes there are.
#pragma once

#include "wmf/wmsdkidl.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace owmf {

// The largest header accepted from a stream.
inline constexpr size_t kMaxAsfHeaderBytes = 1024 * 1024;
// Bytes of the header object's own head and of the data object's head that
// follows the header in a stream.
inline constexpr size_t kAsfObjectHeadBytes = 30;
inline constexpr size_t kAsfDataObjectHeadBytes = 50;
// Data packets of any other size are refused.
inline constexpr uint32_t kMinAsfPacketBytes = 64;
inline constexpr uint32_t kMaxAsfPacketBytes = 64 * 1024;

struct AsfStreamInfo {
    uint16_t number = 0;
    GUID type{};  // ASF's stream type (audio, video ...)
    bool isAudio = false;
    uint32_t bitrate = 0;  // bits per second
};

// One attribute as the runtime hands it out: strings in UTF-16LE with their
// terminating zero, numbers little-endian.
struct AsfAttribute {
    std::string name;  // UTF-8
    WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
    std::string value;
};

struct AsfHeader {
    uint32_t packetSize = 0;
    bool broadcast = false;
    uint64_t packetCount = 0;  // data packets of a file; 0 for a broadcast
    std::vector<AsfStreamInfo> streams;
    std::vector<AsfAttribute> attributes;  // content description first

    // Bits per second of all streams together; 0 when none is announced.
    uint64_t bitrate() const;
};

// From the first 30 bytes of a stream: the bytes of its header object plus
// the data object's head, or 0 when they are no ASF header (or one larger
// than kMaxAsfHeaderBytes).
size_t asfHeaderLength(std::string_view first);
// Why asfHeaderLength refuses what a stream starts with, in words for the
// user ("is not an ASF header"); empty when it takes it.
std::string asfHeaderProblem(std::string_view first);

// Parses a header (the header object, optionally followed by the data
// object's head); nullopt when it is damaged or names no usable packet size.
std::optional<AsfHeader> parseAsfHeader(std::string_view bytes);

// UTF-16LE with a terminating zero, as string attributes are stored.
std::string toAttributeString(std::string_view utf8);
// The text of a string attribute's value.
std::string fromAttributeString(std::string_view value);

}  // namespace owmf
