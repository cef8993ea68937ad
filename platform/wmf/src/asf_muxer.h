// Writes compressed samples unchanged into ASF with libavformat: "asf" for a
// file (finished with its header values and index), "asf_stream" for the
// network (the MMS-over-HTTP chunks of a broadcast). Each sink has its own.
// Times start at the first sample the muxer gets.
#pragma once

#include "asf_header.h"
#include "media_objects.h"

#include "com/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace owmf {

class AsfMuxer {
public:
    // Writes bytes; a negative result (an AVERROR) fails the write.
    using WriteBytes = std::function<int(const uint8_t* bytes, int count)>;
    // Seeks like lseek; null for a stream that cannot seek.
    using SeekBytes = std::function<int64_t(int64_t offset, int whence)>;

    enum class Kind { File, Stream };

    // Writes the header. Null with *hr on failure.
    static std::unique_ptr<AsfMuxer> create(Kind kind, const std::vector<StreamProfile>& streams,
                                            const std::vector<AsfAttribute>& attributes, uint32_t packetSize,
                                            WriteBytes write, SeekBytes seek, HRESULT* hr);
    ~AsfMuxer();
    AsfMuxer(const AsfMuxer&) = delete;
    AsfMuxer& operator=(const AsfMuxer&) = delete;

    // time and duration in 100-ns units.
    HRESULT write(size_t streamIndex, uint64_t time, uint64_t duration, bool cleanPoint, const uint8_t* bytes,
                  size_t size);
    // Writes what is pending and the trailer; the muxer takes nothing after.
    HRESULT finish();

private:
    AsfMuxer() = default;
    static int writePacket(void* opaque, uint8_t* bytes, int count);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    WriteBytes write_;
    SeekBytes seek_;
    int64_t base_ = -1;  // 100-ns time of the first sample
    std::vector<int64_t> lastTime_;  // per stream, milliseconds
    bool finished_ = false;
    bool failed_ = false;
};

// The muxer's metadata name for an attribute ("Title" -> "title" ...), the
// name itself when it has none of its own.
std::string metadataNameOf(const std::string& attribute);

}  // namespace owmf
