// The Windows Media packet reader: reads an ASF packet stream in the MMS
// framing (header packets, data packets, commands) from an HTTP source whose
// content type names ASF. Hands each data packet on whole through the
// constant step of the stream reader, answers pings and sees the end of the
// stream. Keeps the stream's ASF header so every recording starts with it.
//
// All state is module-level (one capture per loaded module) and belongs to
// the rip thread.
#pragma once

#include "engine/ripstream.h"
#include "engine/socklib.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::engine {

inline constexpr uint32_t kMmsSignature = 0xB00BFACE;
inline constexpr uint32_t kMmsProtocol = 0x20534D4D;  // "MMS "
inline constexpr uint8_t kMmsHeaderPacket = 0x02;
inline constexpr uint8_t kMmsDataPacket = 0x04;
inline constexpr size_t kMmsPreHeaderBytes = 8;
inline constexpr size_t kMmsCommandHeadBytes = 48;

enum MmsCommand : uint16_t { MMS_CMD_IGNORED = 0x05, MMS_CMD_PING = 0x1B, MMS_CMD_END = 0x1E };

// The largest command accepted from a server (its length field).
inline constexpr uint32_t kMmsMaxCommandBytes = 64 * 1024;
// The largest ASF header kept.
inline constexpr size_t kMmsMaxAsfHeaderBytes = 1024 * 1024;

// Sets up the reader for a source whose response header was read: reads the
// ASF header packets the stream starts with, writes the ASF packet length to
// packetLength (0 when the stream sent no header) and installs
// mmsreader_read_packet on the block reader. INVALID_PARAM for a missing
// read function, name or packet length below -1; RECV_FAILED when the stream
// ends before its first packet; UNSUPPORTED_MEDIA (with its reason noted)
// when it does not begin with an MMS packet.
[[nodiscard]] int mmsreader_open(SourceReadFunction read, BlockReader* reader, int* packetLength,
                                 const char* streamName, SourceSocket* source);
void mmsreader_close();
// One ASF packet (padded with 0xFF to the packet length) titled with the
// stream name; false when none could be read.
bool mmsreader_read_packet(char* title, std::vector<unsigned char>& packet);

// The next data packet, answering pings on the way. 0 with the packet,
// 0 with no packet when the stream ended between packets, or a status.
[[nodiscard]] int mms_media_packet(SourceSocket* source, std::vector<unsigned char>& packet, int packetLength);
// Sends a command; bytes sent or a negative status.
int mms_command_send(SourceSocket* source, uint16_t command, uint32_t prefix1, uint32_t prefix2, uint32_t payloadLength,
                     const unsigned char* payload);
// The stream's ASF header (header object and data object head) or nullptr;
// valid until the next mmsreader_open or mmsreader_close.
const unsigned char* mms_asf_header(size_t* length);
// The ASF packet length named in an ASF header, 0 when it names none.
uint32_t mms_asf_packet_length(const unsigned char* header, size_t length);

}  // namespace orvane::engine
