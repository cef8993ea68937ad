/*
 * Builds and parses the chunks of the stream. frameChunk and frameEnd return a whole chunk as a
 * string; on the reading side feed collects bytes and next hands out one chunk per call, so a
 * caller repeats next until it gives false and then feeds more.
 */
#include "mmsh_chunk.h"

namespace owmf::mmsh {

namespace {

constexpr uint8_t kHeaderFlags = 0x0C;  // the header in one piece
constexpr int kEndReasonBytes = 4;

void putLe(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool carriesPacketHead(char type) { return type == kHeader || type == kData; }

}  // namespace

// Reads four bytes without a count to check, so the caller must have them. A header or data chunk
// shorter than its packet head is refused, which keeps length - skip in next from wrapping.
bool parseFraming(const unsigned char* bytes, char* type, size_t* length)
{
    if (bytes[0] != '$' || bytes[1] < 'A' || bytes[1] > 'Z')
        return false;
    *type = static_cast<char>(bytes[1]);
    *length = static_cast<size_t>(bytes[2]) | (static_cast<size_t>(bytes[3]) << 8);
    return !carriesPacketHead(*type) || *length >= kPacketHeadBytes;
}

std::string frameChunk(char type, uint32_t location, std::string_view payload)
{
    // Counts the packet head but not the framing: 100 payload bytes give 108, written twice, in a
    // chunk of 112 bytes.
    const size_t length = kPacketHeadBytes + payload.size();
    std::string out;
    out.reserve(kFramingBytes + length);
    out.push_back('$');
    out.push_back(type);
    putLe(out, static_cast<uint32_t>(length), 2);
    putLe(out, location, 4);
    out.push_back(0);  // incarnation
    out.push_back(static_cast<char>(type == kHeader ? kHeaderFlags : 0));
    putLe(out, static_cast<uint32_t>(length), 2);
    out.append(payload);
    return out;
}

std::string frameEnd()
{
    std::string out = {'$', kEnd};
    putLe(out, kEndReasonBytes, 2);
    putLe(out, 0, kEndReasonBytes);
    return out;
}

void ChunkParser::feed(const void* bytes, size_t count)
{
    if (taken_ > 0 && taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
    }
    pending_.append(static_cast<const char*>(bytes), count);
}

bool ChunkParser::next(char* type, std::string* payload)
{
    if (bad_ || pending_.size() - taken_ < kFramingBytes)
        return false;
    size_t length = 0;
    if (!parseFraming(reinterpret_cast<const unsigned char*>(pending_.data() + taken_), type, &length)) {
        bad_ = true;
        return false;
    }
    if (pending_.size() - taken_ < kFramingBytes + length)
        return false;
    const size_t skip = carriesPacketHead(*type) ? kPacketHeadBytes : 0;
    payload->assign(pending_, taken_ + kFramingBytes + skip, length - skip);
    taken_ += kFramingBytes + length;
    // Cutting the front moves all the bytes behind it, so this waits until over 64 KiB are taken
    // instead of running for each chunk.
    if (taken_ > 64 * 1024) {
        pending_.erase(0, taken_);
        taken_ = 0;
    }
    return true;
}

}  // namespace owmf::mmsh
