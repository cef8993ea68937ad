/*
 * Passes a reader's compressed samples on to a set of sinks without coding them again. SetProfile
 * stores the streams and packet size, BeginWriting opens the sinks with them, WriteStreamSample
 * feeds each sink in turn, and EndWriting closes them. The profile is fixed while writing is on,
 * but sinks may come and go: one added then is begun at once, and one removed then is ended first.
 * Header attributes reach a sink only when it is begun.
 */
#include "wm_writer.h"

#include "wmf/nserror.h"

#include <algorithm>

namespace owmf {

// Ends the sinks' feeds if writing is still on when the last reference goes. Otherwise EndWriting
// only returns an error, which is dropped here.
void CWMWriter::FinalRelease() { EndWriting(); }

STDMETHODIMP CWMWriter::SetProfile(IWMProfile* profile)
{
    if (!profile)
        return E_POINTER;
    // Only a reader's profile says how its samples are coded.
    CComPtr<IProfileData> data;
    if (FAILED(profile->QueryInterface(IID_IProfileData, reinterpret_cast<void**>(&data))) || !data)
        return E_INVALIDARG;
    std::vector<StreamProfile> streams = data->Streams();
    // One stream without a codec refuses the whole profile, and the streams set earlier stay in
    // force.
    if (streams.empty() || std::any_of(streams.begin(), streams.end(), [](const StreamProfile& s) { return !s.codec; }))
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (writing_)
        return NS_E_INVALID_REQUEST;
    streams_ = std::move(streams);
    packetSize_ = data->PacketSize();
    return S_OK;
}

STDMETHODIMP CWMWriter::GetInputCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
}

STDMETHODIMP CWMWriter::SetInputProps(DWORD inputNumber, IWMInputMediaProps* props)
{
    std::lock_guard lock(mutex_);
    if (inputNumber >= streams_.size())
        return E_INVALIDARG;
    // Samples pass unchanged; this writer has no encoders.
    return props ? E_NOTIMPL : S_OK;
}

STDMETHODIMP CWMWriter::BeginWriting()
{
    // A snapshot: an attribute set after this point does not reach the sinks begun below.
    const std::vector<AsfAttribute> attributes = attributes_.All();
    std::lock_guard lock(mutex_);
    if (writing_ || streams_.empty())
        return NS_E_INVALID_REQUEST;
    for (const Sink& sink : sinks_) {
        const HRESULT hr = sink.feed->BeginFeed(streams_, attributes, packetSize_);
        // All sinks begin or none stays begun. If the third of three refuses, the first two are
        // ended and writing_ stays false, so BeginWriting can be called again. The sink that
        // refused gets no EndFeed.
        if (FAILED(hr)) {
            for (const Sink& begun : sinks_) {
                if (&begun == &sink)
                    break;
                begun.feed->EndFeed();
            }
            return hr;
        }
    }
    writing_ = true;
    return S_OK;
}

STDMETHODIMP CWMWriter::EndWriting()
{
    std::lock_guard lock(mutex_);
    if (!writing_)
        return NS_E_INVALID_REQUEST;
    for (const Sink& sink : sinks_)
        sink.feed->EndFeed();
    writing_ = false;
    return S_OK;
}

STDMETHODIMP CWMWriter::GetSinkCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(sinks_.size());
    return S_OK;
}

STDMETHODIMP CWMWriter::AddSink(IWMWriterSink* sink)
{
    if (!sink)
        return E_POINTER;
    Sink added;
    // COM gives one IUnknown pointer per object, so a sink passed in through another of its
    // interfaces is still found as a duplicate.
    if (FAILED(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&added.identity))) ||
        FAILED(sink->QueryInterface(IID_ISinkFeed, reinterpret_cast<void**>(&added.feed))))
        return E_INVALIDARG;
    const std::vector<AsfAttribute> attributes = attributes_.All();
    std::lock_guard lock(mutex_);
    for (const Sink& known : sinks_) {
        if (known.identity == added.identity)
            return NS_E_INVALID_REQUEST;
    }
    // The sink is begun before it enters the list, so it gets no sample ahead of BeginFeed; if it
    // refuses, the list is unchanged.
    if (writing_) {
        const HRESULT hr = added.feed->BeginFeed(streams_, attributes, packetSize_);
        if (FAILED(hr))
            return hr;
    }
    sinks_.push_back(std::move(added));
    return S_OK;
}

STDMETHODIMP CWMWriter::RemoveSink(IWMWriterSink* sink)
{
    if (!sink)
        return E_POINTER;
    CComPtr<IUnknown> identity;
    sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    Sink removed;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(sinks_.begin(), sinks_.end(), [&](const Sink& s) { return s.identity == identity; });
        if (found == sinks_.end())
            return E_INVALIDARG;
        // WriteStreamSample holds the same lock, so no sample follows this EndFeed.
        if (writing_)
            found->feed->EndFeed();
        removed = std::move(*found);
        sinks_.erase(found);
    }
    return S_OK;  // the sink's last reference may go here, outside the lock
}

STDMETHODIMP CWMWriter::WriteStreamSample(WORD streamNumber, QWORD sampleTime, DWORD, QWORD sampleDuration, DWORD flags,
                                          INSSBuffer* sample)
{
    if (!sample)
        return E_POINTER;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr))
        return hr;
    std::lock_guard lock(mutex_);
    if (!writing_)
        return NS_E_INVALID_REQUEST;
    const auto stream = std::find_if(streams_.begin(), streams_.end(),
                                     [&](const StreamProfile& s) { return s.number == streamNumber; });
    if (stream == streams_.end())
        return E_INVALIDARG;
    // Sinks know a stream by its place in the profile, not by its number: with streams 1 and 3, a
    // sample of stream 3 is fed with index 1.
    const auto index = static_cast<size_t>(stream - streams_.begin());
    for (const Sink& sink : sinks_) {
        // A failing sink does not keep the sample from the others; the caller gets the first
        // failure.
        const HRESULT written = sink.feed->FeedSample(index, sampleTime, sampleDuration, flags, bytes, length);
        if (FAILED(written) && SUCCEEDED(hr))
            hr = written;
    }
    return hr;
}

STDMETHODIMP CWMWriter::GetAttributeCount(WORD, WORD* count) { return attributes_.GetCount(count); }

STDMETHODIMP CWMWriter::GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                           WORD* length)
{
    return attributes_.GetByName(streamNumber, name, type, value, length);
}

STDMETHODIMP CWMWriter::SetAttribute(WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                                     WORD length)
{
    return attributes_.Set(streamNumber, name, type, value, length);
}

}  // namespace owmf
