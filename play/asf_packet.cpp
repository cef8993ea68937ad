/*
 * Parses ASF data: ReadHeader lists the audio streams and the fixed packet size, and
 * ExtractPayload pulls one stream's bytes out of a data packet. The packet size from the header is
 * what ExtractPayload falls back on when a packet does not state its own length. PacketReader
 * checks each read against the packet's end and stays failed after the first overrun, so the
 * parser can make several reads and test ok() once. No state is kept between calls.
 */
#include "play/asf_packet.h"

#include <algorithm>
#include <cstring>

namespace asf {
namespace {

// Stores the first three fields little-endian and the last eight bytes in order, as they lie in a
// file, so that isAt can compare raw bytes. 0xB7DC0791 becomes 91 07 DC B7.
constexpr Guid makeGuid(uint32_t data1, uint16_t data2, uint16_t data3, const uint8_t (&data4)[8])
{
    Guid guid{};
    for (int i = 0; i < 4; ++i)
        guid.bytes[i] = static_cast<uint8_t>(data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        guid.bytes[4 + i] = static_cast<uint8_t>(data2 >> (8 * i));
        guid.bytes[6 + i] = static_cast<uint8_t>(data3 >> (8 * i));
    }
    for (int i = 0; i < 8; ++i)
        guid.bytes[8 + i] = data4[i];
    return guid;
}

// Stream properties object, offsets from the object's start.
constexpr size_t kStreamTypeOffset = 24;
// Two 4-byte lengths from 64 lead to the flags at 72; the 2-byte flags and 4 reserved bytes lead
// to the type-specific data at 78.
constexpr size_t kTypeSpecificLengthOffset = 64;
constexpr size_t kStreamFlagsOffset = 72;
constexpr size_t kTypeSpecificOffset = 78;
// File properties object: minimum and maximum data packet size.
constexpr size_t kMinPacketSizeOffset = 92;
constexpr size_t kMaxPacketSizeOffset = 96;
constexpr size_t kFilePropertiesSize = 104;
// WAVEFORMATEX: the fields up to wBitsPerSample, then cbSize.
constexpr size_t kPcmWaveFormatSize = 16;
constexpr size_t kWaveFormatExSize = 18;

// Packet flags.
constexpr uint8_t kErrorCorrectionPresent = 0x80;
constexpr uint8_t kErrorCorrectionLengthMask = 0x0f;
constexpr uint8_t kMultiplePayloads = 0x01;
constexpr uint8_t kPayloadCountMask = 0x3f;
constexpr uint8_t kStreamNumberMask = 0x7f;
// A replicated data length of 1 marks a compressed payload.
constexpr uint32_t kCompressedPayload = 1;
// Four bytes of send time and two of duration.
constexpr size_t kSendTimeAndDuration = 6;

uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t readLe32(const uint8_t* p)
{
    // Each byte is widened before the shift, as a high byte shifted by 24 would not fit a signed
    // int.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t readLe64(const uint8_t* p) { return uint64_t{readLe32(p)} | (uint64_t{readLe32(p + 4)} << 32); }

// Reads a packet from front to back; any read past the end fails, and the
// reader stays failed.
class PacketReader {
public:
    PacketReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

    bool ok() const { return m_ok; }
    size_t position() const { return m_position; }
    size_t left() const { return m_ok ? m_length - m_position : 0; }

    uint8_t byte()
    {
        if (!need(1))
            return 0;
        return m_data[m_position++];
    }
    // A field of 0, 1, 2 or 4 bytes by its two-bit length type.
    uint32_t field(unsigned lengthType)
    {
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        // The mask lets callers pass a flags byte shifted into place without clearing the bits
        // above the type.
        const size_t size = kSizes[lengthType & 3];
        if (!need(size))
            return 0;
        const uint8_t* p = m_data + m_position;
        m_position += size;
        switch (size) {
        case 1: return p[0];
        case 2: return readLe16(p);
        case 4: return readLe32(p);
        default: return 0;
        }
    }
    // Returns a pointer into the packet, not a copy, or null once a read has failed. Test ok()
    // before using it.
    const uint8_t* take(size_t count)
    {
        if (!need(count))
            return nullptr;
        const uint8_t* p = m_data + m_position;
        m_position += count;
        return p;
    }

private:
    bool need(size_t count)
    {
        // Compares with what is left instead of adding to the position, so a huge count cannot
        // wrap. The position never passes the length, so the subtraction cannot wrap either.
        if (m_ok && count > m_length - m_position)
            m_ok = false;
        return m_ok;
    }

    const uint8_t* m_data;
    size_t m_length;
    size_t m_position = 0;
    bool m_ok = true;
};

bool isAt(const uint8_t* p, const Guid& guid) { return std::memcmp(p, guid.bytes, sizeof(guid.bytes)) == 0; }

// The wave format record of an audio stream, with no more extra bytes than the object holds.
std::vector<uint8_t> readWaveFormat(const uint8_t* data, size_t length)
{
    std::vector<uint8_t> format(kWaveFormatExSize, 0);
    // A record too short for the basic fields gives an empty format.
    if (length < kPcmWaveFormatSize)
        return {};
    std::memcpy(format.data(), data, std::min(length, kWaveFormatExSize));
    size_t extra = 0;
    // A record of 28 bytes that claims 50 extra ones keeps 10, and 10 is written back as the count
    // so that it matches the bytes that follow. A record of 16 or 17 bytes has no full count field
    // and gets 0.
    if (length >= kWaveFormatExSize)
        extra = std::min<size_t>(readLe16(data + kPcmWaveFormatSize), length - kWaveFormatExSize);
    format[kPcmWaveFormatSize] = static_cast<uint8_t>(extra);
    format[kPcmWaveFormatSize + 1] = static_cast<uint8_t>(extra >> 8);
    format.insert(format.end(), data + kWaveFormatExSize, data + kWaveFormatExSize + extra);
    return format;
}

}  // namespace

const Guid kStreamPropertiesObject =
    makeGuid(0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
const Guid kFilePropertiesObject =
    makeGuid(0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
const Guid kAudioMediaType = makeGuid(0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
const Guid kVideoMediaType = makeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});

HeaderInfo ReadHeader(const uint8_t* header, size_t length)
{
    HeaderInfo info;
    if (!header)
        return info;
    size_t position = kHeaderObjectHead;
    while (position < length && length - position >= kObjectHead) {
        const uint8_t* object = header + position;
        const uint64_t size = readLe64(object + sizeof(Guid));
        // A size below the object head could stall the walk, as 0 would never advance, and one
        // past the end would read outside the header. Either ends the walk and keeps what was
        // found so far.
        if (size < kObjectHead || size > length - position)
            break;
        if (isAt(object, kStreamPropertiesObject) && size >= kTypeSpecificOffset &&
            isAt(object + kStreamTypeOffset, kAudioMediaType)) {
            const uint32_t typeSpecific = readLe32(object + kTypeSpecificLengthOffset);
            AudioStream stream;
            stream.streamNumber = readLe16(object + kStreamFlagsOffset);
            // The size test above keeps this subtraction from wrapping. A record that overruns its
            // object is not read, but the stream is still listed, with an empty format.
            if (typeSpecific <= size - kTypeSpecificOffset)
                stream.waveFormat = readWaveFormat(object + kTypeSpecificOffset, typeSpecific);
            info.audioStreams.push_back(std::move(stream));
        } else if (isAt(object, kFilePropertiesObject) && size >= kFilePropertiesSize) {
            const uint32_t minimum = readLe32(object + kMinPacketSizeOffset);
            const uint32_t maximum = readLe32(object + kMaxPacketSizeOffset);
            // Differing sizes give 0, which the payload code takes as unknown.
            info.packetSize = minimum == maximum ? minimum : 0;
        }
        position += static_cast<size_t>(size);
    }
    return info;
}

namespace {

// Appends the stream's bytes from one packet. It may already have added some when it returns
// false, so the caller must undo them.
bool AppendPayload(const uint8_t* packet, size_t length, int streamNumber, uint32_t packetSize,
                   std::vector<uint8_t>& payload)
{
    if (!packet || length == 0)
        return false;
    PacketReader in(packet, length);
    const uint8_t errorCorrection = in.byte();
    if (!(errorCorrection & kErrorCorrectionPresent))
        return false;
    // The low four bits count the error correction bytes to skip: 0x82 skips two.
    in.take(errorCorrection & kErrorCorrectionLengthMask);

    const uint8_t lengthTypes = in.byte();
    const uint8_t properties = in.byte();
    // Each two-bit type sets the width of one field. With lengthTypes 0x10 the packet length and
    // sequence are absent and the padding takes two bytes. The fields must be read in this order,
    // even those not used.
    const uint32_t packetLengthField = in.field(lengthTypes >> 5);
    in.field(lengthTypes >> 1);  // sequence
    const uint32_t padding = in.field(lengthTypes >> 3);
    in.take(kSendTimeAndDuration);
    // The types are left unmasked, as field() keeps the low two bits. Properties 0x5D means one
    // byte of replicated length, a four-byte offset and a one-byte object number.
    const unsigned replicatedType = properties;
    const unsigned offsetType = properties >> 2;
    const unsigned objectNumberType = properties >> 4;
    if (!in.ok())
        return false;

    bool found = false;
    if (lengthTypes & kMultiplePayloads) {
        const uint8_t payloadFlags = in.byte();
        const int count = payloadFlags & kPayloadCountMask;
        // Flags of 0x82 mean two payloads, each with a two-byte length.
        const unsigned payloadLengthType = payloadFlags >> 6;
        for (int i = 0; i < count && in.ok(); ++i) {
            const uint8_t number = in.byte();
            in.field(objectNumberType);
            in.field(offsetType);
            const uint32_t replicated = in.field(replicatedType);
            in.take(replicated);
            const uint32_t size = in.field(payloadLengthType);
            const uint8_t* data = in.take(size);
            if (!in.ok())
                return false;
            // The top bit of the number is not part of it, so 0x81 matches stream 1. Payloads
            // passed over here have been read in full, which leaves the reader at the start of the
            // next one.
            if ((number & kStreamNumberMask) == streamNumber && replicated != kCompressedPayload && size > 0) {
                payload.insert(payload.end(), data, data + size);
                found = true;
            }
        }
        return found && in.ok();
    }

    // A single payload carries no length; it runs to the end of the packet less the padding.
    const uint8_t number = in.byte();
    if ((number & kStreamNumberMask) != streamNumber)
        return false;
    in.field(objectNumberType);
    in.field(offsetType);
    const uint32_t replicated = in.field(replicatedType);
    if (!in.ok() || replicated == kCompressedPayload)
        return false;
    in.take(replicated);
    if (!in.ok())
        return false;
    // The packet's own length when it gives one, else the stream's packet
    // size; without either, the bytes received, less the 0xFF bytes the
    // packet reader fills a short packet up with. Bytes missing from the
    // end of a packet may only be padding.
    uint64_t packetLength = packetLengthField ? packetLengthField : packetSize;
    if (packetLength == 0) {
        packetLength = length;
        while (packetLength > in.position() && packet[packetLength - 1] == 0xff)
            --packetLength;
    }
    // Added in 64 bits so that a large padding cannot wrap. Padding greater than what is left is
    // refused, or the end would fall before the payload's start.
    if (packetLength < uint64_t{in.position()} + padding)
        return false;
    // With a packet size of 3200 and padding of 100 the payload ends at 3100: 3150 received bytes
    // are enough, 3000 are refused. An empty payload is refused too.
    const uint64_t end = packetLength - padding;
    if (end > length || end == in.position())
        return false;
    payload.insert(payload.end(), packet + in.position(), packet + end);
    return true;
}

}  // namespace

// True only when at least one byte was added. Earlier contents of payload are kept, so one vector
// can gather packet after packet.
bool ExtractPayload(const uint8_t* packet, size_t length, int streamNumber, uint32_t packetSize,
                    std::vector<uint8_t>& payload)
{
    // A packet that turns out broken gives nothing, not the payloads before the break.
    const size_t before = payload.size();
    if (AppendPayload(packet, length, streamNumber, packetSize, payload))
        return true;
    payload.resize(before);
    return false;
}

}  // namespace asf
