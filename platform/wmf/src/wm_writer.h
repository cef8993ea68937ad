// The writer (WMCreateWriter): takes a reader's profile and header
// attributes, then its compressed samples unchanged, and hands them to its
// sinks. Samples come on a reader's thread while the owner adds and removes
// sinks: everything is under mutex_.
#pragma once

#include "media_objects.h"
#include "sink_feed.h"

#include "com/object.h"
#include "com/ptr.h"
#include "wmf/wmsdkidl.h"

#include <mutex>
#include <vector>

namespace owmf {

class CWMWriter : public CComObjectRootEx<CComMultiThreadModel>,
                  public IWMWriter,
                  public IWMWriterAdvanced,
                  public IWMHeaderInfo {
public:
    BEGIN_COM_MAP(CWMWriter)
    COM_INTERFACE_ENTRY(IWMWriter)
    COM_INTERFACE_ENTRY(IWMWriterAdvanced)
    COM_INTERFACE_ENTRY(IWMHeaderInfo)
    END_COM_MAP()

    void FinalRelease();

    STDMETHOD(SetProfile)(IWMProfile* profile) override;
    STDMETHOD(GetInputCount)(DWORD* count) override;
    STDMETHOD(SetInputProps)(DWORD inputNumber, IWMInputMediaProps* props) override;
    STDMETHOD(BeginWriting)() override;
    STDMETHOD(EndWriting)() override;

    STDMETHOD(GetSinkCount)(DWORD* count) override;
    STDMETHOD(AddSink)(IWMWriterSink* sink) override;
    STDMETHOD(RemoveSink)(IWMWriterSink* sink) override;
    STDMETHOD(WriteStreamSample)
    (WORD streamNumber, QWORD sampleTime, DWORD sampleSendTime, QWORD sampleDuration, DWORD flags,
     INSSBuffer* sample) override;

    STDMETHOD(GetAttributeCount)(WORD streamNumber, WORD* count) override;
    STDMETHOD(GetAttributeByName)
    (WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) override;
    STDMETHOD(SetAttribute)
    (WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD length) override;

private:
    struct Sink {
        CComPtr<IUnknown> identity;
        CComPtr<ISinkFeed> feed;
    };

    std::mutex mutex_;
    std::vector<StreamProfile> streams_;  // guarded by mutex_
    uint32_t packetSize_ = 0;  // guarded by mutex_
    std::vector<Sink> sinks_;  // guarded by mutex_
    bool writing_ = false;  // guarded by mutex_
    AttributeTable attributes_;
};

}  // namespace owmf
