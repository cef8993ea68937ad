// Helpers of the rip manager tests: a status callback that records every
// event of a capture (and may act on it on the posting thread), options for
// a capture into a temporary folder, and the files a capture left.
#pragma once

#include "engine/rip_manager.h"
#include "engine/rip_post.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvane::test {

struct RipEvent {
    unsigned status = 0;
    int code = 0;  // RipStatus 2
    std::string text;  // RipStatus 2, 8, 9, 10
    int songId = -1;  // RipStatus 6
    int chunkId = -1;
    uint32_t length = 0;
    uint32_t continuous = 0;
    std::string track;  // RipStatus 1, 5, 13
    std::string path;
    int infoStatus = 0;
    intptr_t kind = 0;  // RipStatus 11; the media kind of RipStatus 6
    std::string asfHeader;  // RipStatus 6 of a Windows Media stream
};

class RipLog {
public:
    // The status callback; context is the RipLog.
    static void callback(unsigned status, void* data, void* context)
    {
        static_cast<RipLog*>(context)->add(status, data);
    }

    // Runs on the posting thread after each event is recorded.
    void setHook(std::function<void(const RipEvent&)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    bool waitFor(const std::function<bool(const std::vector<RipEvent>&)>& done, int timeoutMs = 20000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(events_); });
    }
    bool waitForStatus(unsigned status, int count = 1, int timeoutMs = 20000)
    {
        return waitFor([&](const std::vector<RipEvent>& events) { return countIn(events, status) >= count; },
                       timeoutMs);
    }

    std::vector<RipEvent> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(unsigned status) const
    {
        std::lock_guard lock(mutex_);
        return countIn(events_, status);
    }
    std::vector<int> errors() const { return select<int>(engine::RIP_STATUS_ERROR, &RipEvent::code); }
    std::vector<std::string> messages() const
    {
        return select<std::string>(engine::RIP_STATUS_MESSAGE_INTERNAL, &RipEvent::text);
    }
    std::vector<std::string> tracks() const
    {
        return select<std::string>(engine::RIP_STATUS_NEW_TRACK, &RipEvent::track);
    }
    std::vector<unsigned> statuses() const { return select<unsigned>(0, &RipEvent::status); }
    // The bytes of every data block, per song id.
    std::map<int, std::string> songData() const
    {
        std::lock_guard lock(mutex_);
        return songData_;
    }

private:
    static int countIn(const std::vector<RipEvent>& events, unsigned status)
    {
        int n = 0;
        for (const RipEvent& e : events) {
            n += e.status == status ? 1 : 0;
        }
        return n;
    }

    template <class T, class Field>
    std::vector<T> select(unsigned status, Field field) const
    {
        std::lock_guard lock(mutex_);
        std::vector<T> values;
        for (const RipEvent& e : events_) {
            if (status == 0 || e.status == status) {
                values.push_back(e.*field);
            }
        }
        return values;
    }

    void add(unsigned status, void* data)
    {
        RipEvent e;
        e.status = status;
        std::function<void(const RipEvent&)> hook;
        {
            std::lock_guard lock(mutex_);
            switch (status) {
            case engine::RIP_STATUS_UPDATE:
            case engine::RIP_STATUS_NEW_TRACK:
            case engine::RIP_STATUS_CONNECTED: {
                const auto* info = static_cast<const engine::RipSessionInfo*>(data);
                e.track = info->track_name;
                e.path = info->file_path;
                e.infoStatus = info->status;
                e.text = info->stream_name;
                e.length = info->bitrate;
                break;
            }
            case engine::RIP_STATUS_ERROR: {
                const auto* record = static_cast<const engine::RipErrorRecord*>(data);
                e.code = record->code;
                e.text = record->text;
                break;
            }
            case engine::RIP_STATUS_DATA: {
                const auto* chunk = static_cast<const engine::RipDataChunk*>(data);
                e.songId = chunk->song_id;
                e.chunkId = chunk->chunk_id;
                e.length = chunk->length;
                e.continuous = chunk->continuous;
                e.track = chunk->info->track_name;
                e.kind = chunk->media_kind;
                if (chunk->asf_header != nullptr) {
                    e.asfHeader.assign(reinterpret_cast<const char*>(chunk->asf_header), chunk->asf_header_length);
                }
                songData_[chunk->song_id].append(reinterpret_cast<const char*>(chunk->data), chunk->length);
                break;
            }
            case engine::RIP_STATUS_MESSAGE_IN:
            case engine::RIP_STATUS_MESSAGE_OUT:
            case engine::RIP_STATUS_MESSAGE_INTERNAL: e.text = static_cast<const char*>(data); break;
            case engine::RIP_STATUS_STARTED: e.kind = reinterpret_cast<intptr_t>(data); break;
            default: break;
            }
            events_.push_back(e);
            hook = hook_;
        }
        changed_.notify_all();
        // Outside the lock: the hook may call into the engine, which posts.
        if (hook) {
            hook(e);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RipEvent> events_;
    std::map<int, std::string> songData_;
    std::function<void(const RipEvent&)> hook_;
};

inline std::unique_ptr<engine::RipOptions> ripOptions(const std::string& url, const std::string& folder)
{
    auto options = std::make_unique<engine::RipOptions>();
    memset(options.get(), 0, sizeof *options);
    strncpy(options->url, url.c_str(), sizeof options->url - 1);
    strncpy(options->output_folder, folder.c_str(), sizeof options->output_folder - 1);
    strncpy(options->user_agent, "Orvane test", sizeof options->user_agent - 1);
    options->relay_port = -1;
    options->recognize_track_names = 1;
    options->max_port_number_for_relay = 65535;
    return options;
}

inline std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

}  // namespace orvane::test
