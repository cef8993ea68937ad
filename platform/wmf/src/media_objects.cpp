/*
 * Implements the small COM objects that carry samples, media types and stream settings, and a
 * table of ASF attributes. Each Create makes its object through one helper, fills the private
 * fields and hands the caller a reference, or null on failure. The getters check their pointers
 * and then copy fields out. The objects themselves take no lock; the attribute table locks its
 * mutex around each access to its list.
 */
#include "media_objects.h"

#include "wmf/nserror.h"

#include "com/bstr.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace owmf {

namespace {

// Gives the same object twice: through object as its concrete type, so that Create can fill
// private fields, and as the interface to return. The AddRef is the caller's reference, which the
// caller has to release. On failure object is left unset.
template <class T, class Interface>
Interface* CreateObject(T** object)
{
    CComObject<T>* created = nullptr;
    if (FAILED(CComObject<T>::CreateInstance(&created)))
        return nullptr;
    created->AddRef();
    *object = created;
    return created;
}

// A null name gives "", which AttributeTable::Set would then refuse as a key.
std::string Utf8Name(LPCWSTR name)
{
    if (!name)
        return {};
    size_t length = 0;
    while (name[length])
        ++length;
    return ocom::WideToUtf8(std::u16string_view(name, length));
}

}  // namespace

// Copies the bytes, so the caller may free its own as soon as this returns.
INSSBuffer* CSampleBuffer::Create(const void* bytes, size_t size)
{
    return Create(std::string(static_cast<const char*>(bytes), size));
}

INSSBuffer* CSampleBuffer::Create(std::string bytes)
{
    CSampleBuffer* buffer = nullptr;
    if (!CreateObject<CSampleBuffer, INSSBuffer>(&buffer))
        return nullptr;
    // The length has to be read before the move, which leaves bytes with unspecified contents.
    buffer->length_ = static_cast<DWORD>(bytes.size());
    buffer->bytes_ = std::move(bytes);
    return buffer;
}

STDMETHODIMP CSampleBuffer::GetLength(DWORD* length)
{
    if (!length)
        return E_POINTER;
    *length = length_;
    return S_OK;
}

// Changes only the used length; the storage keeps its size. A buffer made with 100 bytes can be
// set to 40 and later back to 100, and GetMaxLength answers 100 throughout, but 101 is refused.
STDMETHODIMP CSampleBuffer::SetLength(DWORD length)
{
    if (length > bytes_.size())
        return E_INVALIDARG;
    length_ = length;
    return S_OK;
}

STDMETHODIMP CSampleBuffer::GetMaxLength(DWORD* length)
{
    if (!length)
        return E_POINTER;
    *length = static_cast<DWORD>(bytes_.size());
    return S_OK;
}

// The pointer leads into the object's own storage, so it is good only while the caller holds a
// reference. Writing through it changes the sample in place.
STDMETHODIMP CSampleBuffer::GetBuffer(BYTE** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = reinterpret_cast<BYTE*>(bytes_.data());
    return S_OK;
}

STDMETHODIMP CSampleBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length)
{
    if (!buffer || !length)
        return E_POINTER;
    *buffer = reinterpret_cast<BYTE*>(bytes_.data());
    *length = length_;
    return S_OK;
}

IWMOutputMediaProps* CMediaProps::Create(const GUID& majorType, const GUID& subType, const GUID& formatType,
                                         std::string format)
{
    CMediaProps* props = nullptr;
    if (!CreateObject<CMediaProps, IWMOutputMediaProps>(&props))
        return nullptr;
    props->major_ = majorType;
    props->sub_ = subType;
    props->formatType_ = formatType;
    props->format_ = std::move(format);
    return props;
}

STDMETHODIMP CMediaProps::GetType(GUID* type)
{
    if (!type)
        return E_POINTER;
    *type = major_;
    return S_OK;
}

// Meant to be called twice: with a null type it only reports the size needed, then it fills a
// block of that size. The format bytes lie directly behind the structure, so 18 bytes of format
// need sizeof(WM_MEDIA_TYPE) + 18. A block that is too small is left untouched and the needed size
// is reported.
STDMETHODIMP CMediaProps::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size)
{
    if (!size)
        return E_POINTER;
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size());
    if (!type) {
        *size = needed;
        return S_OK;
    }
    if (*size < needed) {
        *size = needed;
        return ASF_E_BUFFERTOOSMALL;
    }
    std::memset(type, 0, sizeof(WM_MEDIA_TYPE));
    type->majortype = major_;
    type->subtype = sub_;
    type->bFixedSizeSamples = major_ == WMMEDIATYPE_Audio ? TRUE : FALSE;
    type->formattype = formatType_;
    type->cbFormat = static_cast<ULONG>(format_.size());
    // Points into the caller's own block, just past the structure. If the block is copied
    // elsewhere, this pointer still leads to the old one.
    type->pbFormat = format_.empty() ? nullptr : reinterpret_cast<BYTE*>(type + 1);
    if (!format_.empty())
        std::memcpy(type->pbFormat, format_.data(), format_.size());
    return S_OK;
}

STDMETHODIMP CMediaProps::SetMediaType(WM_MEDIA_TYPE*) { return E_NOTIMPL; }

// Makes a deep copy, so the result does not depend on how long the source lives. Null when memory
// runs out or the copy fails.
std::shared_ptr<const AVCodecParameters> shareCodecParameters(const AVCodecParameters* parameters)
{
    AVCodecParameters* copy = avcodec_parameters_alloc();
    if (!copy || avcodec_parameters_copy(copy, parameters) < 0) {
        // Also reached when the allocation failed; libavcodec accepts a pointer to null here.
        avcodec_parameters_free(&copy);
        return nullptr;
    }
    // The copy owns further memory, such as its extradata, so plain delete would be wrong. The
    // free function takes a pointer to a non-const pointer, hence the cast.
    return std::shared_ptr<const AVCodecParameters>(copy, [](const AVCodecParameters* p) {
        auto* owned = const_cast<AVCodecParameters*>(p);
        avcodec_parameters_free(&owned);
    });
}

IWMStreamConfig* CStreamConfig::Create(const StreamProfile& stream)
{
    CStreamConfig* config = nullptr;
    if (!CreateObject<CStreamConfig, IWMStreamConfig>(&config))
        return nullptr;
    config->stream_ = stream;
    return config;
}

STDMETHODIMP CStreamConfig::GetStreamType(GUID* type)
{
    if (!type)
        return E_POINTER;
    *type = stream_.isAudio ? WMMEDIATYPE_Audio : stream_.type;
    return S_OK;
}

STDMETHODIMP CStreamConfig::GetStreamNumber(WORD* number)
{
    if (!number)
        return E_POINTER;
    *number = stream_.number;
    return S_OK;
}

STDMETHODIMP CStreamConfig::GetBitrate(DWORD* bitsPerSecond)
{
    if (!bitsPerSecond)
        return E_POINTER;
    *bitsPerSecond = stream_.bitrate;
    return S_OK;
}

void AttributeTable::Replace(std::vector<AsfAttribute> attributes)
{
    std::lock_guard lock(mutex_);
    attributes_ = std::move(attributes);
}

// Returns a copy, so the caller can walk it without the lock while other threads change the table.
std::vector<AsfAttribute> AttributeTable::All() const
{
    std::lock_guard lock(mutex_);
    return attributes_;
}

// Takes no lock of its own, because Replace locks the mutex.
void AttributeTable::Clear() { Replace({}); }

HRESULT AttributeTable::GetCount(WORD* count) const
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<WORD>(attributes_.size());
    return S_OK;
}

// Names must match exactly, and the first match wins if Replace brought in duplicates. A null
// value asks for type and length only. For a 10-byte value and a *length of 4, *length becomes 10
// and ASF_E_BUFFERTOOSMALL is returned, with the type already set. An unknown name sets *length to
// 0.
HRESULT AttributeTable::GetByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                  WORD* length) const
{
    if (!streamNumber || !name || !type || !length)
        return E_POINTER;
    const std::string wanted = Utf8Name(name);
    std::lock_guard lock(mutex_);
    for (const AsfAttribute& attribute : attributes_) {
        if (attribute.name != wanted)
            continue;
        *type = attribute.type;
        if (value) {
            if (*length < attribute.value.size()) {
                *length = static_cast<WORD>(attribute.value.size());
                return ASF_E_BUFFERTOOSMALL;
            }
            std::copy(attribute.value.begin(), attribute.value.end(), value);
        }
        *length = static_cast<WORD>(attribute.value.size());
        return S_OK;
    }
    *length = 0;
    return ASF_E_NOTFOUND;
}

HRESULT AttributeTable::Set(WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD length)
{
    if (!name || (!value && length))
        return E_POINTER;
    if (streamNumber != 0)
        return E_INVALIDARG;  // attributes of single streams are not kept
    const std::string key = Utf8Name(name);
    if (key.empty())
        return E_INVALIDARG;
    // The value is copied before the lock is taken, which keeps the locked part short.
    std::string bytes(reinterpret_cast<const char*>(value), length);
    std::lock_guard lock(mutex_);
    // A known name is overwritten in its place, so the order stays and Set adds no second entry of
    // that name.
    for (AsfAttribute& attribute : attributes_) {
        if (attribute.name == key) {
            attribute.type = type;
            attribute.value = std::move(bytes);
            return S_OK;
        }
    }
    attributes_.push_back({key, type, std::move(bytes)});
    return S_OK;
}

}  // namespace owmf
