#include "engine/mms_reader.h"

#include "engine/rip_errors.h"
#include "engine/rip_post.h"
#include "engine/util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace orvane::engine {

namespace {

// File properties object of an ASF header, as its GUID lies in the file.
constexpr unsigned char kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr size_t kAsfHeaderObjectHead = 30;
constexpr size_t kAsfObjectHead = 24;
constexpr size_t kFilePropertiesMinPacketOffset = 92;
constexpr size_t kFilePropertiesMaxPacketOffset = 96;
// The largest ASF packet a 16-bit data packet length can carry.
constexpr uint32_t kMaxAsfPacket = 0xFFFF - kMmsPreHeaderBytes;
// Where the command lies in the bytes after a command's length field.
constexpr size_t kCommandOffset = 24;
constexpr const char* kNotMmsFramingText =
    "The stream is not in MMS packets, the only Windows Media stream this ripper reads";

struct MmsReaderState {
    SourceReadFunction read;
    SourceSocket* source = nullptr;
    int packet_length = 0;
    char stream_name[kTitleSize] = {};
    unsigned long packet_count = 0;
    uint32_t sequence = 0;  // of the next command sent
    std::vector<unsigned char> asf_header;
    // A pre-header read while looking for the ASF header.
    bool has_pending = false;
    unsigned char pending[kMmsPreHeaderBytes] = {};
};

MmsReaderState& mms()
{
    static MmsReaderState state;
    return state;
}

uint32_t le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

void put32(unsigned char* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

bool mms_read_full(unsigned char* buffer, size_t count)
{
    MmsReaderState& state = mms();
    if (count == 0) {
        return true;
    }
    const int got = state.read(buffer, count);
    return got >= 0 && static_cast<size_t>(got) == count;
}

bool readPreHeader(unsigned char* preHeader)
{
    MmsReaderState& state = mms();
    if (state.has_pending) {
        memcpy(preHeader, state.pending, kMmsPreHeaderBytes);
        state.has_pending = false;
        return true;
    }
    return mms_read_full(preHeader, kMmsPreHeaderBytes);
}

unsigned packetBytes(const unsigned char* preHeader) { return preHeader[6] | (preHeader[7] << 8); }

// A header or data packet, or a command with its signature.
bool opensMmsPacket(const unsigned char* preHeader)
{
    return preHeader[4] == kMmsHeaderPacket || preHeader[4] == kMmsDataPacket || le32(preHeader + 4) == kMmsSignature;
}

// Reads the header packets the stream begins with into the header store.
// A stream that does not begin with an MMS packet (a plain ASF file, say)
// is refused: its bytes would never make a packet.
int readAsfHeader()
{
    MmsReaderState& state = mms();
    unsigned char preHeader[kMmsPreHeaderBytes];
    for (bool first = true;; first = false) {
        if (!mms_read_full(preHeader, sizeof preHeader)) {
            return RECV_FAILED;
        }
        if (first && !opensMmsPacket(preHeader)) {
            rip_note_failure(UNSUPPORTED_MEDIA, kNotMmsFramingText);
            return UNSUPPORTED_MEDIA;
        }
        if (preHeader[4] != kMmsHeaderPacket) {
            memcpy(state.pending, preHeader, sizeof preHeader);
            state.has_pending = true;
            return 0;
        }
        const unsigned total = packetBytes(preHeader);
        if (total < kMmsPreHeaderBytes || state.asf_header.size() + total > kMmsMaxAsfHeaderBytes) {
            return RECV_FAILED;
        }
        const size_t at = state.asf_header.size();
        state.asf_header.resize(at + total - kMmsPreHeaderBytes);
        if (!mms_read_full(state.asf_header.data() + at, total - kMmsPreHeaderBytes)) {
            return RECV_FAILED;
        }
    }
}

}  // namespace

uint32_t mms_asf_packet_length(const unsigned char* header, size_t length)
{
    if (header == nullptr || length < kAsfHeaderObjectHead) {
        return 0;
    }
    const uint64_t headerSize = std::min<uint64_t>(le64(header + 16), length);
    size_t at = kAsfHeaderObjectHead;
    while (at + kAsfObjectHead <= headerSize) {
        const uint64_t size = le64(header + at + 16);
        if (size < kAsfObjectHead || size > headerSize - at) {
            return 0;
        }
        if (memcmp(header + at, kFilePropertiesGuid, sizeof kFilePropertiesGuid) == 0) {
            if (size < kFilePropertiesMaxPacketOffset + 4) {
                return 0;
            }
            // Broadcast streams have one packet size: both fields agree.
            const uint32_t minimum = le32(header + at + kFilePropertiesMinPacketOffset);
            const uint32_t maximum = le32(header + at + kFilePropertiesMaxPacketOffset);
            return minimum == maximum && minimum <= kMaxAsfPacket ? minimum : 0;
        }
        at += static_cast<size_t>(size);
    }
    return 0;
}

int mmsreader_open(SourceReadFunction read, BlockReader* reader, int* packetLength, const char* streamName,
                   SourceSocket* source)
{
    if (!read || reader == nullptr || packetLength == nullptr || streamName == nullptr || *packetLength < -1) {
        return INVALID_PARAM;
    }
    MmsReaderState& state = mms();
    state.read = std::move(read);
    state.source = source;
    state.asf_header.clear();
    state.has_pending = false;
    state.packet_count = 0;
    util_copy_cut(state.stream_name, sizeof state.stream_name, streamName);
    const int status = readAsfHeader();
    if (status != 0) {
        return status;
    }
    state.packet_length = static_cast<int>(mms_asf_packet_length(state.asf_header.data(), state.asf_header.size()));
    *packetLength = state.packet_length;
    reader->read_block = nullptr;
    reader->read_packet = mmsreader_read_packet;
    // The constant step keeps no ring of blocks; the size only has to be valid.
    reader->block_size = state.packet_length > 0 ? static_cast<uint32_t>(state.packet_length) : kPlainBlockSize;
    return 0;
}

void mmsreader_close()
{
    MmsReaderState& state = mms();
    state.stream_name[0] = '\0';
    state.packet_length = 0;
    state.packet_count = 0;
    state.read = nullptr;
    state.source = nullptr;
    state.has_pending = false;
    std::vector<unsigned char>().swap(state.asf_header);
}

bool mmsreader_read_packet(char* title, std::vector<unsigned char>& packet)
{
    MmsReaderState& state = mms();
    packet.clear();
    if (!state.read) {
        return false;
    }
    const int status = mms_media_packet(state.source, packet, state.packet_length);
    if (status < 0 || packet.empty()) {
        util_trace("     INFO: <mmsreader::mmsreader_read_packet> no packet, status=%d\n", status);
        return false;
    }
    ++state.packet_count;
    util_copy_cut(title, kTitleSize, state.stream_name);
    return true;
}

int mms_media_packet(SourceSocket* source, std::vector<unsigned char>& packet, int packetLength)
{
    packet.clear();
    for (;;) {
        unsigned char preHeader[kMmsPreHeaderBytes];
        if (!readPreHeader(preHeader)) {
            return 0;
        }
        if (preHeader[4] == kMmsDataPacket) {
            const unsigned total = packetBytes(preHeader);
            if (total < kMmsPreHeaderBytes) {
                return RECV_FAILED;
            }
            const size_t n = total - kMmsPreHeaderBytes;
            try {
                // The decoder strips the 0xFF fill of short packets.
                packet.assign(std::max<size_t>(n, static_cast<size_t>(std::max(packetLength, 0))), 0xFF);
            } catch (const std::bad_alloc&) {
                return CANT_ALLOC_MEMORY;
            }
            if (!mms_read_full(packet.data(), n)) {
                packet.clear();
                return RECV_FAILED;
            }
            return 0;
        }
        if (le32(preHeader + 4) != kMmsSignature) {
            return MMS_MISSING_SIGNATURE;
        }
        unsigned char lengthField[4];
        if (!mms_read_full(lengthField, sizeof lengthField)) {
            return RECV_FAILED;
        }
        const uint32_t length = le32(lengthField);
        if (length + 4 < kCommandOffset + 2 || length > kMmsMaxCommandBytes) {
            return RECV_FAILED;
        }
        std::vector<unsigned char> body(length + 4);
        if (!mms_read_full(body.data(), body.size())) {
            return RECV_FAILED;
        }
        const uint16_t command = static_cast<uint16_t>(body[kCommandOffset] | (body[kCommandOffset + 1] << 8));
        switch (command) {
        case MMS_CMD_PING:
            if (mms_command_send(source, MMS_CMD_PING, 0, 0, 0, nullptr) < 0) {
                return SEND_FAILED;
            }
            continue;
        case MMS_CMD_IGNORED: continue;
        case MMS_CMD_END: return MMS_STREAM_FINISHED;
        default: return MMS_UNKNOWN_COMMAND;
        }
    }
}

int mms_command_send(SourceSocket* source, uint16_t command, uint32_t prefix1, uint32_t prefix2, uint32_t payloadLength,
                     const unsigned char* payload)
{
    if (source == nullptr || (payloadLength > 0 && payload == nullptr) || payloadLength > kMmsMaxCommandBytes) {
        return INVALID_PARAM;
    }
    MmsReaderState& state = mms();
    const uint32_t len8 = (payloadLength + payloadLength % 8) / 8;
    std::vector<unsigned char> packet(kMmsCommandHeadBytes + payloadLength, 0);
    put32(&packet[0], 1);
    put32(&packet[4], kMmsSignature);
    put32(&packet[8], payloadLength + 32);
    put32(&packet[12], kMmsProtocol);
    put32(&packet[16], len8 + 4);
    put32(&packet[20], state.sequence++);
    put32(&packet[32], len8 + 2);
    put32(&packet[36], command | (0x0003u << 16));
    put32(&packet[40], prefix1);
    put32(&packet[44], prefix2);
    if (payloadLength > 0) {
        memcpy(&packet[kMmsCommandHeadBytes], payload, payloadLength);
    }
    if (!source->closed) {
        char text[256];
        snprintf(text, sizeof text,
                 "Send  request, %d bytes\nStart sequence %08x\nCommand id      %08x\nLength              "
                 "%08x\nSequence #      %08x",
                 static_cast<int>(packet.size()), le32(&packet[0]), le32(&packet[4]), le32(&packet[8]),
                 le32(&packet[20]));
        rip_post_message(text, RIP_MESSAGE_OUTGOING);
    }
    return socklib_send(source, reinterpret_cast<const char*>(packet.data()), packet.size());
}

const unsigned char* mms_asf_header(size_t* length)
{
    MmsReaderState& state = mms();
    if (length != nullptr) {
        *length = state.asf_header.size();
    }
    return state.asf_header.empty() ? nullptr : state.asf_header.data();
}

}  // namespace orvane::engine
