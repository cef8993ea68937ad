// The small objects the reader and writer hand out: sample buffers, media
// properties of an output or input, stream configurations, and the table of
// header attributes; and the profile data that passes from a reader to a
// writer with SetProfile.
#pragma once

#include "asf_header.h"

#include "com/object.h"
#include "wmf/wmsdkidl.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecParameters;

namespace owmf {

// A sample's bytes, owned by the buffer.
class CSampleBuffer : public CComObjectRootEx<CComMultiThreadModel>, public INSSBuffer {
public:
    BEGIN_COM_MAP(CSampleBuffer)
    COM_INTERFACE_ENTRY(INSSBuffer)
    END_COM_MAP()

    // A new buffer with one reference for the caller; null when out of memory.
    static INSSBuffer* Create(const void* bytes, size_t size);
    static INSSBuffer* Create(std::string bytes);

    STDMETHOD(GetLength)(DWORD* length) override;
    STDMETHOD(SetLength)(DWORD length) override;
    STDMETHOD(GetMaxLength)(DWORD* length) override;
    STDMETHOD(GetBuffer)(BYTE** buffer) override;
    STDMETHOD(GetBufferAndLength)(BYTE** buffer, DWORD* length) override;

private:
    std::string bytes_;
    DWORD length_ = 0;
};

// The media type of an output (or input): a record and its format bytes.
class CMediaProps : public CComObjectRootEx<CComMultiThreadModel>,
                    public IWMOutputMediaProps,
                    public IWMInputMediaProps {
public:
    BEGIN_COM_MAP(CMediaProps)
    COM_INTERFACE_ENTRY(IWMOutputMediaProps)
    COM_INTERFACE_ENTRY(IWMInputMediaProps)
    COM_INTERFACE_ENTRY2(IWMMediaProps, IWMOutputMediaProps)
    END_COM_MAP()

    static IWMOutputMediaProps* Create(const GUID& majorType, const GUID& subType, const GUID& formatType,
                                       std::string format);

    STDMETHOD(GetType)(GUID* type) override;
    STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* type, DWORD* size) override;
    STDMETHOD(SetMediaType)(WM_MEDIA_TYPE* type) override;

private:
    GUID major_{}, sub_{}, formatType_{};
    std::string format_;
};

// One stream of a profile, with the codec parameters a writer needs to
// write its samples unchanged.
struct StreamProfile {
    uint16_t number = 0;
    bool isAudio = false;
    GUID type{};
    uint32_t bitrate = 0;
    std::shared_ptr<const AVCodecParameters> codec;
};

// Copies parameters into a shared record that frees itself.
std::shared_ptr<const AVCodecParameters> shareCodecParameters(const AVCodecParameters* parameters);

class CStreamConfig : public CComObjectRootEx<CComMultiThreadModel>, public IWMStreamConfig {
public:
    BEGIN_COM_MAP(CStreamConfig)
    COM_INTERFACE_ENTRY(IWMStreamConfig)
    END_COM_MAP()

    static IWMStreamConfig* Create(const StreamProfile& stream);

    STDMETHOD(GetStreamType)(GUID* type) override;
    STDMETHOD(GetStreamNumber)(WORD* number) override;
    STDMETHOD(GetBitrate)(DWORD* bitsPerSecond) override;

private:
    StreamProfile stream_;
};

// Asked of an IWMProfile by the writer: the streams as this runtime knows
// them, and the source's packet size. Answered by readers only.
inline constexpr IID IID_IProfileData = ocom::MakeGuid("{3A0D5C12-6B1E-4E0F-9B57-2F8C1D4E7A61}");
struct IProfileData : public IUnknown {
    virtual std::vector<StreamProfile> Streams() = 0;
    virtual uint32_t PacketSize() = 0;

protected:
    ~IProfileData() = default;
};

// Header attributes by name, for IWMHeaderInfo. Thread-safe.
class AttributeTable {
public:
    void Replace(std::vector<AsfAttribute> attributes);
    std::vector<AsfAttribute> All() const;
    void Clear();

    HRESULT GetCount(WORD* count) const;
    HRESULT GetByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) const;
    HRESULT Set(WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD length);

private:
    mutable std::mutex mutex_;
    std::vector<AsfAttribute> attributes_;  // guarded by mutex_
};

}  // namespace owmf

OCOM_DECLARE_INTERFACE_ID(owmf::IProfileData, owmf::IID_IProfileData);
