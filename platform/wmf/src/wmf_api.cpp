// The runtime's creation calls.
#include "file_sink.h"
#include "network_sink.h"
#include "wm_reader.h"
#include "wm_writer.h"

#include "win32/debug.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <mutex>

namespace {

// libavformat and libavcodec report through the trace sink, never to stderr.
void TraceLibraryMessage(void*, int level, const char* format, va_list arguments)
{
    // Levels in libav rise as messages matter less, so errors and worse pass and warnings are
    // dropped.
    if (level > AV_LOG_ERROR)
        return;
    char text[512];
    // A message longer than 511 characters is cut, and the text is still terminated.
    std::vsnprintf(text, sizeof text, format, arguments);
    OutputDebugString((std::string("owmf: libav: ") + text).c_str());
}

void SetUpLibraries()
{
    static std::once_flag once;
    // The log callback is one setting for the whole process, so it is set once, even when two
    // threads create objects together.
    std::call_once(once, [] { av_log_set_callback(&TraceLibraryMessage); });
}

template <class T, class Interface>
HRESULT Create(Interface** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    SetUpLibraries();
    CComObject<T>* created = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    // CreateInstance hands back an object with a count of zero; this reference is the caller's to
    // release.
    created->AddRef();
    *object = created;
    return S_OK;
}

}  // namespace

HRESULT WMCreateReader(IUnknown* certificate, DWORD rights, IWMReader** reader)
{
    // Rights of 0 or playback alone pass; a certificate or any other right is refused before an
    // object is made.
    if (certificate || (rights & ~DWORD(WMT_RIGHT_PLAYBACK)))
        return E_INVALIDARG;
    return Create<owmf::CWMReader>(reader);
}

HRESULT WMCreateWriter(IUnknown* certificate, IWMWriter** writer)
{
    if (certificate)
        return E_INVALIDARG;
    return Create<owmf::CWMWriter>(writer);
}

HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** sink) { return Create<owmf::CNetworkSink>(sink); }

HRESULT WMCreateWriterFileSink(IWMWriterFileSink** sink) { return Create<owmf::CFileSink>(sink); }
