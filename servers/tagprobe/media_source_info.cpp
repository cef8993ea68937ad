#include "servers/tagprobe/media_source_info.h"

#include "com/runtime.h"
#include "com/server.h"

ocom::ClassRegistration CMediaSourceInfo::GetRegistration()
{
    // No threading model: the object lives in the process's main apartment.
    return {
        .clsid = CLSID_MediaSourceInfo,
        .description = "MediaSourceInfo Class",
        .progId = "Tagprobe.MediaSourceInfo.1",
        .versionIndependentProgId = "Tagprobe.MediaSourceInfo",
        .typeLib = LIBID_TAGPROBELib,
    };
}

HRESULT CMediaSourceInfo::FinalConstruct()
{
    // The engine's server as registered, never linked: the COM layer loads
    // it privately (not into the global symbol scope).
    return CoCreateInstance(CLSID_Mp3SourceHelper, nullptr, CLSCTX_ALL, IID_IMp3SourceHelper,
                            reinterpret_cast<void**>(&m_source));
}

void CMediaSourceInfo::FinalRelease() { m_source.Release(); }

STDMETHODIMP CMediaSourceInfo::get_MediaTime(BSTR Source, LONG* pVal) { return m_source->get_MediaTime(Source, pVal); }

STDMETHODIMP CMediaSourceInfo::get_MediaBitRate(BSTR Source, LONG* pVal)
{
    return m_source->get_MediaBitRate(Source, pVal);
}

STDMETHODIMP CMediaSourceInfo::get_MediaSampleRate(BSTR Source, LONG* pVal)
{
    return m_source->get_MediaSampleRate(Source, pVal);
}

STDMETHODIMP CMediaSourceInfo::get_MediaChannelCount(BSTR Source, LONG* pVal)
{
    return m_source->get_MediaChannelCount(Source, pVal);
}

OBJECT_ENTRY_AUTO(CLSID_MediaSourceInfo, CMediaSourceInfo)
