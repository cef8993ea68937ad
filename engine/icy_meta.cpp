// Block readers of MP3 streams: ICY audio blocks with metadata, and
// Nanocaster blocks.
#include "engine/rip_errors.h"
#include "engine/ripstream.h"
#include "engine/util.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::engine {

namespace {

constexpr const char* kStreamTitleKey = "StreamTitle='";
constexpr const char* kStreamTitleEnd = "';";
// The metadata length byte counts units of this many bytes.
constexpr size_t kMetadataUnit = 16;

struct IcyReaderState {
    SourceReadFunction read;
    SourcePairReadFunction readPair;
    int meta_interval = -1;
    uint32_t block_size = 0;
    std::string stream_name;
    int use_titles = 0;
    uint64_t block_count = 0;
    int failure = 0;  // the source ended after the last block handed out
};

IcyReaderState& icy()
{
    static IcyReaderState state;
    return state;
}

struct NanocasterState {
    SourceReadFunction read;
    std::string title;
    int failure = 0;
};

NanocasterState& nanocaster()
{
    static NanocasterState state;
    return state;
}

// Reads exactly count bytes; a short read is a failure like an error.
int readExactly(const SourceReadFunction& read, unsigned char* buffer, size_t count)
{
    const int got = read(buffer, count);
    if (got < 0 || static_cast<size_t>(got) != count) {
        return RECV_FAILED;
    }
    return 0;
}

// Reads an audio block: its length, or RECV_FAILED when nothing came. A
// block cut off by the end of the source is handed out as far as it came,
// and `failure` makes the next read fail.
int readBlock(const SourceReadFunction& read, unsigned char* block, size_t count, int& failure)
{
    if (failure != 0) {
        return failure;
    }
    const int got = read(block, count);
    if (got <= 0) {
        failure = RECV_FAILED;
        return RECV_FAILED;
    }
    if (static_cast<size_t>(got) < count) {
        failure = RECV_FAILED;
    }
    return got;
}

}  // namespace

int icymeta_open(SourceReadFunction read, BlockReader* reader, int metaInterval, const char* streamName, int useTitles,
                 SourcePairReadFunction readPair)
{
    if (!read || reader == nullptr || streamName == nullptr || metaInterval < -1 || metaInterval == 0 ||
        metaInterval > kMaxMetaInterval) {
        return INVALID_PARAM;
    }
    IcyReaderState& state = icy();
    state.read = std::move(read);
    state.readPair = std::move(readPair);
    state.meta_interval = metaInterval;
    state.block_size = metaInterval == -1 ? kPlainBlockSize : static_cast<uint32_t>(metaInterval);
    state.stream_name = streamName;
    state.use_titles = useTitles;
    state.block_count = 0;
    state.failure = 0;
    reader->read_block = icymeta_read_block;
    reader->read_packet = nullptr;
    reader->block_size = state.block_size;
    return 0;
}

void icymeta_close() { icy() = IcyReaderState{}; }

int icymeta_read_block(unsigned char* block, char* title)
{
    IcyReaderState& state = icy();
    if (!state.read) {
        return INVALID_PARAM;
    }
    ++state.block_count;
    // The metadata length byte comes in with its block where it can.
    unsigned char lengthByte = 0;
    const bool paired = state.meta_interval != -1 && state.readPair && state.failure == 0;
    int got = 0;
    if (paired) {
        const int size = static_cast<int>(state.block_size);
        got = state.readPair(block, state.block_size, &lengthByte, 1);
        if (got <= 0) {
            got = RECV_FAILED;
        }
        if (got <= size) {
            // The source ended inside the block or before its length byte.
            state.failure = RECV_FAILED;
        }
        got = std::min(got, size);
    } else {
        got = readBlock(state.read, block, state.block_size, state.failure);
    }
    const bool firstBlock = state.block_count == 1;
    if (got < 0) {
        return got;
    }
    // A block without a title of its own keeps the title, or on the first
    // block takes the stream name.
    if (state.meta_interval == -1 || firstBlock) {
        util_copy_cut(title, kTitleSize, state.stream_name.c_str());
    }
    if (state.meta_interval == -1 || state.failure != 0) {
        return got;
    }
    // From here on a failure keeps the block: only its title is lost.
    if (!paired && readExactly(state.read, &lengthByte, 1) != 0) {
        state.failure = RECV_FAILED;
        return got;
    }
    if (lengthByte == 0) {
        return got;
    }
    std::vector<char> metadata(lengthByte * kMetadataUnit + 1, '\0');
    if (readExactly(state.read, reinterpret_cast<unsigned char*>(metadata.data()), metadata.size() - 1) != 0) {
        state.failure = RECV_FAILED;
        return got;
    }
    const char* found = strstr(metadata.data(), kStreamTitleKey);
    if (found == nullptr) {
        // Other entries alone (a StreamUrl, say) leave the title as it is.
        if (title[0] == '\0') {
            util_copy_cut(title, kTitleSize, state.stream_name.c_str());
        }
        return got;
    }
    char extracted[kTitleSize];
    util_copy_until(found + strlen(kStreamTitleKey), kStreamTitleEnd, extracted, kTitleSize - 1);
    utf8_cut_partial(extracted);
    util_trim(extracted);
    if (extracted[0] == '\0' || !state.use_titles) {
        util_copy_cut(title, kTitleSize, state.stream_name.c_str());
    } else {
        util_copy_cut(title, kTitleSize, extracted);
    }
    return got;
}

int nanocaster_open(SourceReadFunction read, BlockReader* reader, const char* streamName, const char* streamUrl,
                    const char* /*proxy*/)
{
    if (!read || reader == nullptr || streamName == nullptr || streamUrl == nullptr) {
        return INVALID_PARAM;
    }
    NanocasterState& state = nanocaster();
    state.read = std::move(read);
    state.title = streamName;
    state.failure = 0;
    reader->read_block = nanocaster_read_block;
    reader->read_packet = nullptr;
    reader->block_size = kPlainBlockSize;
    return 0;
}

void nanocaster_close() { nanocaster() = NanocasterState{}; }

int nanocaster_read_block(unsigned char* block, char* title)
{
    NanocasterState& state = nanocaster();
    if (!state.read) {
        return INVALID_PARAM;
    }
    const int got = readBlock(state.read, block, kPlainBlockSize, state.failure);
    if (got > 0) {
        util_copy_cut(title, kTitleSize, state.title.c_str());
    }
    return got;
}

}  // namespace orvane::engine
