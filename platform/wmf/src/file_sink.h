// The file sink (WMCreateWriterFileSink): an .asf file that libavformat's
// ASF muxer writes, finished with its header values and index when writing
// ends or the sink closes, whichever comes first.
#pragma once

#include "asf_muxer.h"
#include "sink_feed.h"

#include "com/object.h"
#include "wmf/wmsdkidl.h"

#include <memory>
#include <mutex>
#include <string>

namespace owmf {

class CFileSink : public CComObjectRootEx<CComMultiThreadModel>, public IWMWriterFileSink2, public ISinkFeed {
public:
    BEGIN_COM_MAP(CFileSink)
    COM_INTERFACE_ENTRY(IWMWriterFileSink2)
    COM_INTERFACE_ENTRY2(IWMWriterFileSink, IWMWriterFileSink2)
    COM_INTERFACE_ENTRY2(IWMWriterSink, IWMWriterFileSink2)
    COM_INTERFACE_ENTRY(ISinkFeed)
    END_COM_MAP()

    void FinalRelease();

    // Creates the file (replacing one of the name, never through a link).
    STDMETHOD(Open)(LPCWSTR filename) override;
    STDMETHOD(Close)() override;
    STDMETHOD(IsClosed)(BOOL* closed) override;

    HRESULT BeginFeed(const std::vector<StreamProfile>& streams, const std::vector<AsfAttribute>& attributes,
                      uint32_t packetSize) override;
    HRESULT FeedSample(size_t streamIndex, QWORD time, QWORD duration, DWORD flags, const BYTE* bytes,
                       DWORD size) override;
    void EndFeed() override;

private:
    void Finish();

    std::mutex mutex_;
    int fd_ = -1;  // guarded by mutex_
    std::unique_ptr<AsfMuxer> muxer_;  // guarded by mutex_
};

}  // namespace owmf
