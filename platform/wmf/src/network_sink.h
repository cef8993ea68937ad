// The network sink (WMCreateWriterNetworkSink): an MMS-over-HTTP server on
// one port. A describe request gets the stream's header ($H); a play
// request (Pragma xPlayStrm=1) gets the header, the packets of the last few
// seconds and then every packet as it is written ($D), and $E when writing
// ends. Slow clients are dropped rather than allowed to hold the writer.
//
// Threads: the writer feeds it on its writing thread; a thread of its own
// accepts and serves the clients. Both work under mutex_; sends never block.
#pragma once

#include "asf_muxer.h"
#include "mmsh_chunk.h"
#include "net.h"
#include "sink_feed.h"

#include "com/object.h"
#include "wmf/wmsdkidl.h"

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace owmf {

class CNetworkSink : public CComObjectRootEx<CComMultiThreadModel>, public IWMWriterNetworkSink, public ISinkFeed {
public:
    BEGIN_COM_MAP(CNetworkSink)
    COM_INTERFACE_ENTRY(IWMWriterNetworkSink)
    COM_INTERFACE_ENTRY2(IWMWriterSink, IWMWriterNetworkSink)
    COM_INTERFACE_ENTRY(ISinkFeed)
    END_COM_MAP()

    void FinalRelease();

    STDMETHOD(SetMaximumClients)(DWORD clients) override;
    STDMETHOD(GetMaximumClients)(DWORD* clients) override;
    STDMETHOD(SetNetworkProtocol)(WMT_NET_PROTOCOL protocol) override;
    STDMETHOD(GetNetworkProtocol)(WMT_NET_PROTOCOL* protocol) override;
    STDMETHOD(Open)(DWORD* port) override;
    STDMETHOD(Disconnect)() override;
    STDMETHOD(Close)() override;

    HRESULT BeginFeed(const std::vector<StreamProfile>& streams, const std::vector<AsfAttribute>& attributes,
                      uint32_t packetSize) override;
    HRESULT FeedSample(size_t streamIndex, QWORD time, QWORD duration, DWORD flags, const BYTE* bytes,
                       DWORD size) override;
    void EndFeed() override;

private:
    using Chunk = std::shared_ptr<const std::string>;

    struct Client {
        enum class State { Request, WaitingHeader, Streaming, Closing };
        int fd = -1;
        State state = State::Request;
        std::string request;
        Deadline deadline;
        bool play = false;
        std::deque<Chunk> queue;
        size_t offset = 0;  // of queue.front() already sent
        size_t queuedBytes = 0;
    };

    struct BurstChunk {
        int64_t time;  // 100-ns units
        Chunk chunk;
    };

    void Serve();
    void AcceptClients();
    void ReadFrom(Client& client);
    void Answer(Client& client);
    void StartStream(Client& client);
    void Queue(Client& client, Chunk chunk);
    bool Flush(Client& client);
    void CloseClients();
    void TakeMuxerBytes(const uint8_t* bytes, int count);

    std::mutex mutex_;
    int listener_ = -1;  // guarded by mutex_
    CancelSignal wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
    std::list<Client> clients_;  // guarded by mutex_
    DWORD maxClients_ = 64;  // guarded by mutex_
    unsigned nextClientId_ = 1;  // guarded by mutex_

    std::unique_ptr<AsfMuxer> muxer_;  // guarded by mutex_
    mmsh::ChunkParser parser_;  // guarded by mutex_
    Chunk header_;  // the framed $H; guarded by mutex_
    std::deque<BurstChunk> burst_;  // guarded by mutex_
    Chunk end_;  // guarded by mutex_; set when writing ended
    uint32_t sequence_ = 0;  // guarded by mutex_
    int64_t feedTime_ = 0;  // guarded by mutex_
};

}  // namespace owmf
