// The Windows Media Format calls the program makes: a reader of one URL
// (MMS over HTTP, MMS over TCP or a plain HTTP ASF stream) with its status,
// sample and advanced callbacks, network options, profile and header
// attributes; a writer that takes compressed samples unchanged and hands
// them to a network sink (an MMS-over-HTTP server on a local port) and a
// file sink (an .asf file).
//
// Threads: callbacks run on the runtime's own threads, one per reader. The
// runtime keeps the callback object without a reference: its owner keeps it
// alive until Close returns, and no callback comes after that.
#pragma once

#include "audio/mmreg.h"
#include "com/unknown.h"

#define OWMF_API __attribute__((visibility("default")))

typedef ULONGLONG QWORD;

// Reader statuses, reported through IWMStatusCallback::OnStatus.
enum WMT_STATUS {
    WMT_ERROR = 0,
    WMT_OPENED = 1,
    WMT_BUFFERING_START = 2,
    WMT_BUFFERING_STOP = 3,
    WMT_EOF = 4,
    WMT_END_OF_FILE = 4,
    WMT_CONNECTING = 8,
    WMT_STARTED = 11,
    WMT_STOPPED = 12,
    WMT_CLOSED = 13,
};

// Types of attribute values and status values.
enum WMT_ATTR_DATATYPE {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,  // UTF-16 with its terminating zero
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,  // 4 bytes
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

enum WMT_RIGHTS {
    WMT_RIGHT_PLAYBACK = 0x00000001,
};

enum WMT_NET_PROTOCOL {
    WMT_PROTOCOL_HTTP = 0,
};

enum WMT_PROXY_SETTINGS {
    WMT_PROXY_SETTING_NONE = 0,
    WMT_PROXY_SETTING_MANUAL = 1,
    WMT_PROXY_SETTING_AUTO = 2,  // the system's proxy (http_proxy of the environment)
    WMT_PROXY_SETTING_BROWSER = 3,  // the same as AUTO here
};

enum WMT_STREAM_SELECTION {
    WMT_OFF = 0,
    WMT_CLEANPOINT_ONLY = 1,
    WMT_ON = 2,
};

// Sample flags.
#define WM_SF_CLEANPOINT 0x1u
#define WM_SF_DISCONTINUITY 0x2u
#define WM_SF_DATALOSS 0x4u

// A media type: what an output delivers or an input takes. pbFormat points
// at cbFormat bytes that follow the record in the caller's buffer.
typedef struct _WMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
} WM_MEDIA_TYPE;

inline constexpr GUID WMMEDIATYPE_Audio = ocom::MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIATYPE_Video = ocom::MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIASUBTYPE_PCM = ocom::MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMFORMAT_WaveFormatEx = ocom::MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID WMFORMAT_VideoInfo = ocom::MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_WaveFormatEx = WMFORMAT_WaveFormatEx;

inline constexpr IID IID_INSSBuffer = ocom::MakeGuid("{E1CD3524-03D7-11D2-9EED-006097D2D7CF}");
inline constexpr IID IID_IWMStatusCallback = ocom::MakeGuid("{6D7CDC70-9888-11D3-8EDC-00C04F6109CF}");
inline constexpr IID IID_IWMReaderCallback = ocom::MakeGuid("{96406BD8-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMReaderCallbackAdvanced = ocom::MakeGuid("{96406BEB-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMCredentialCallback = ocom::MakeGuid("{342E0EB7-E651-450C-975B-2ACE2C90C48E}");
inline constexpr IID IID_IWMMediaProps = ocom::MakeGuid("{96406BCE-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMOutputMediaProps = ocom::MakeGuid("{96406BD7-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMInputMediaProps = ocom::MakeGuid("{96406BD5-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMStreamConfig = ocom::MakeGuid("{96406BDC-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMProfile = ocom::MakeGuid("{96406BDB-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMHeaderInfo = ocom::MakeGuid("{96406BDA-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMReader = ocom::MakeGuid("{96406BD6-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMReaderAdvanced = ocom::MakeGuid("{96406BEA-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMReaderAdvanced2 = ocom::MakeGuid("{AE14A945-B90C-4D0D-9127-80D665F7D73E}");
inline constexpr IID IID_IWMReaderNetworkConfig = ocom::MakeGuid("{96406BEC-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMWriter = ocom::MakeGuid("{96406BD4-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMWriterAdvanced = ocom::MakeGuid("{96406BE3-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMWriterSink = ocom::MakeGuid("{96406BE4-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMWriterNetworkSink = ocom::MakeGuid("{96406BE7-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMWriterFileSink = ocom::MakeGuid("{96406BE5-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMWriterFileSink2 = ocom::MakeGuid("{14282BA7-4AEF-4205-8CE5-C229035A05BC}");

// A sample's bytes.
struct INSSBuffer : public IUnknown {
    STDMETHOD(GetLength)(DWORD* length) = 0;
    STDMETHOD(SetLength)(DWORD length) = 0;
    STDMETHOD(GetMaxLength)(DWORD* length) = 0;
    STDMETHOD(GetBuffer)(BYTE** buffer) = 0;
    STDMETHOD(GetBufferAndLength)(BYTE** buffer, DWORD* length) = 0;

protected:
    ~INSSBuffer() = default;
};

// value: the status's value of the given type (for WMT_OPENED and the
// others here: none, type WMT_TYPE_DWORD, value null).
struct IWMStatusCallback : public IUnknown {
    STDMETHOD(OnStatus)
    (WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) = 0;

protected:
    ~IWMStatusCallback() = default;
};

// Decoded samples: PCM for an audio output, the stream's own bytes for any
// other. Times in 100-ns units from the first sample of the stream.
struct IWMReaderCallback : public IWMStatusCallback {
    STDMETHOD(OnSample)
    (DWORD outputNumber, QWORD sampleTime, QWORD sampleDuration, DWORD flags, INSSBuffer* sample, void* context) = 0;

protected:
    ~IWMReaderCallback() = default;
};

// Compressed samples of the streams asked for with SetReceiveStreamSamples,
// and the user clock: OnTime(t) once everything up to t was delivered.
struct IWMReaderCallbackAdvanced : public IUnknown {
    STDMETHOD(OnStreamSample)
    (WORD streamNumber, QWORD sampleTime, QWORD sampleDuration, DWORD flags, INSSBuffer* sample, void* context) = 0;
    STDMETHOD(OnTime)(QWORD currentTime, void* context) = 0;
    STDMETHOD(OnStreamSelection)
    (WORD streamCount, WORD* streamNumbers, WMT_STREAM_SELECTION* selections, void* context) = 0;
    STDMETHOD(OnOutputPropsChanged)(DWORD outputNumber, WM_MEDIA_TYPE* mediaType, void* context) = 0;
    STDMETHOD(AllocateForStream)(WORD streamNumber, DWORD size, INSSBuffer** buffer, void* context) = 0;
    STDMETHOD(AllocateForOutput)(DWORD outputNumber, DWORD size, INSSBuffer** buffer, void* context) = 0;

protected:
    ~IWMReaderCallbackAdvanced() = default;
};

// Asked (on a runtime thread) when a server wants a login. The runtime finds
// it by asking the reader's callback object. A failure, or an empty user,
// gives up the open.
struct IWMCredentialCallback : public IUnknown {
    STDMETHOD(AcquireCredentials)
    (WCHAR* realm, WCHAR* site, WCHAR* user, DWORD userLength, WCHAR* password, DWORD passwordLength, HRESULT hrStatus,
     DWORD* flags) = 0;

protected:
    ~IWMCredentialCallback() = default;
};

struct IWMMediaProps : public IUnknown {
    STDMETHOD(GetType)(GUID* type) = 0;
    // type null: *size gets the bytes needed (the record and its format).
    // ASF_E_BUFFERTOOSMALL when *size is too small.
    STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* type, DWORD* size) = 0;
    STDMETHOD(SetMediaType)(WM_MEDIA_TYPE* type) = 0;

protected:
    ~IWMMediaProps() = default;
};

struct IWMOutputMediaProps : public IWMMediaProps {
protected:
    ~IWMOutputMediaProps() = default;
};

struct IWMInputMediaProps : public IWMMediaProps {
protected:
    ~IWMInputMediaProps() = default;
};

struct IWMStreamConfig : public IUnknown {
    STDMETHOD(GetStreamType)(GUID* type) = 0;
    STDMETHOD(GetStreamNumber)(WORD* number) = 0;
    STDMETHOD(GetBitrate)(DWORD* bitsPerSecond) = 0;

protected:
    ~IWMStreamConfig() = default;
};

struct IWMProfile : public IUnknown {
    STDMETHOD(GetStreamCount)(DWORD* count) = 0;
    STDMETHOD(GetStream)(DWORD index, IWMStreamConfig** config) = 0;
    STDMETHOD(GetStreamByNumber)(WORD number, IWMStreamConfig** config) = 0;

protected:
    ~IWMProfile() = default;
};

// Attributes of the stream's header by name (stream 0: the whole file).
struct IWMHeaderInfo : public IUnknown {
    STDMETHOD(GetAttributeCount)(WORD streamNumber, WORD* count) = 0;
    // value null: *length gets the size. ASF_E_NOTFOUND (and *length 0) for
    // an attribute the header does not have.
    STDMETHOD(GetAttributeByName)
    (WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) = 0;
    STDMETHOD(SetAttribute)
    (WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD length) = 0;

protected:
    ~IWMHeaderInfo() = default;
};

// A reader of one URL. Open connects on the runtime's thread and reports
// WMT_CONNECTING, then WMT_OPENED with the result. Start reports
// WMT_BUFFERING_START, WMT_BUFFERING_STOP and WMT_STARTED, then delivers
// samples until the stream ends (WMT_EOF; a failed result when the
// connection was lost). Stop reports WMT_STOPPED; Close ends the thread and
// reports WMT_CLOSED before it returns.
struct IWMReader : public IUnknown {
    STDMETHOD(Open)(LPCWSTR url, IWMReaderCallback* callback, void* context) = 0;
    STDMETHOD(Close)() = 0;
    STDMETHOD(GetOutputCount)(DWORD* count) = 0;
    STDMETHOD(GetOutputProps)(DWORD outputNumber, IWMOutputMediaProps** props) = 0;
    STDMETHOD(SetOutputProps)(DWORD outputNumber, IWMOutputMediaProps* props) = 0;
    // start and duration in 100-ns units; only 0, 0 (from the start, to the
    // end) and a rate of 1.0 are served.
    STDMETHOD(Start)(QWORD start, QWORD duration, float rate, void* context) = 0;
    STDMETHOD(Stop)() = 0;
    STDMETHOD(Pause)() = 0;
    STDMETHOD(Resume)() = 0;

protected:
    ~IWMReader() = default;
};

struct IWMReaderAdvanced : public IUnknown {
    // With a user clock the reader delivers up to the time given with
    // DeliverTime, as fast as the stream comes; without, in real time.
    STDMETHOD(SetUserProvidedClock)(BOOL userClock) = 0;
    STDMETHOD(GetUserProvidedClock)(BOOL* userClock) = 0;
    STDMETHOD(DeliverTime)(QWORD time) = 0;
    STDMETHOD(SetManualStreamSelection)(BOOL selection) = 0;
    STDMETHOD(GetManualStreamSelection)(BOOL* selection) = 0;
    STDMETHOD(SetReceiveStreamSamples)(WORD streamNumber, BOOL receive) = 0;
    STDMETHOD(GetReceiveStreamSamples)(WORD streamNumber, BOOL* receive) = 0;
    // How far the buffering after Start has come.
    STDMETHOD(GetBufferProgress)(DWORD* percent, QWORD* bufferingTime) = 0;

protected:
    ~IWMReaderAdvanced() = default;
};

struct IWMReaderAdvanced2 : public IWMReaderAdvanced {
protected:
    ~IWMReaderAdvanced2() = default;
};

// Network options of a reader; protocols are "http" (http: addresses) and
// "mms" (mms: addresses). Only HTTP carries a proxy.
struct IWMReaderNetworkConfig : public IUnknown {
    STDMETHOD(GetBufferingTime)(QWORD* bufferingTime) = 0;  // 100-ns units
    STDMETHOD(SetBufferingTime)(QWORD bufferingTime) = 0;
    STDMETHOD(GetProxySettings)(LPCWSTR protocol, WMT_PROXY_SETTINGS* setting) = 0;
    STDMETHOD(SetProxySettings)(LPCWSTR protocol, WMT_PROXY_SETTINGS setting) = 0;
    // *length: characters of host, with the zero; the needed count comes back.
    STDMETHOD(GetProxyHostName)(LPCWSTR protocol, WCHAR* host, DWORD* length) = 0;
    // A host name also chooses WMT_PROXY_SETTING_MANUAL; an empty one NONE.
    STDMETHOD(SetProxyHostName)(LPCWSTR protocol, LPCWSTR host) = 0;
    STDMETHOD(GetProxyPort)(LPCWSTR protocol, DWORD* port) = 0;
    STDMETHOD(SetProxyPort)(LPCWSTR protocol, DWORD port) = 0;
    STDMETHOD(GetProxyBypassForLocal)(LPCWSTR protocol, BOOL* bypass) = 0;
    STDMETHOD(SetProxyBypassForLocal)(LPCWSTR protocol, BOOL bypass) = 0;
    STDMETHOD(SetEnableHTTP)(BOOL enable) = 0;
    STDMETHOD(SetEnableMulticast)(BOOL enable) = 0;
    STDMETHOD(SetEnableTCP)(BOOL enable) = 0;
    STDMETHOD(SetEnableUDP)(BOOL enable) = 0;

protected:
    ~IWMReaderNetworkConfig() = default;
};

// Where a writer's output goes.
struct IWMWriterSink : public IUnknown {
protected:
    ~IWMWriterSink() = default;
};

// An MMS-over-HTTP server on a local port: each client gets the stream's
// header and then its packets from a few seconds back on. It listens on
// 127.0.0.1 unless the string value RelayBindAddress under
// HKEY_CURRENT_USER\Software\Quellix\Orvane\Options names another IPv4
// address.
struct IWMWriterNetworkSink : public IWMWriterSink {
    STDMETHOD(SetMaximumClients)(DWORD clients) = 0;
    STDMETHOD(GetMaximumClients)(DWORD* clients) = 0;
    STDMETHOD(SetNetworkProtocol)(WMT_NET_PROTOCOL protocol) = 0;
    STDMETHOD(GetNetworkProtocol)(WMT_NET_PROTOCOL* protocol) = 0;
    // *port 0 takes a free port; the port opened is written back.
    STDMETHOD(Open)(DWORD* port) = 0;
    STDMETHOD(Disconnect)() = 0;
    STDMETHOD(Close)() = 0;

protected:
    ~IWMWriterNetworkSink() = default;
};

// An .asf file. Open creates the file (failing when it cannot); the file is
// finished (header values and index) when writing ends or the sink closes.
struct IWMWriterFileSink : public IWMWriterSink {
    STDMETHOD(Open)(LPCWSTR filename) = 0;

protected:
    ~IWMWriterFileSink() = default;
};

struct IWMWriterFileSink2 : public IWMWriterFileSink {
    STDMETHOD(Close)() = 0;
    STDMETHOD(IsClosed)(BOOL* closed) = 0;

protected:
    ~IWMWriterFileSink2() = default;
};

// A writer of compressed samples: SetProfile with a reader's profile,
// SetInputProps(i, null) for each input so samples pass unchanged, the
// header attributes, sinks, BeginWriting, WriteStreamSample ..., EndWriting.
struct IWMWriter : public IUnknown {
    STDMETHOD(SetProfile)(IWMProfile* profile) = 0;
    STDMETHOD(GetInputCount)(DWORD* count) = 0;
    STDMETHOD(SetInputProps)(DWORD inputNumber, IWMInputMediaProps* props) = 0;
    STDMETHOD(BeginWriting)() = 0;
    STDMETHOD(EndWriting)() = 0;

protected:
    ~IWMWriter() = default;
};

struct IWMWriterAdvanced : public IUnknown {
    STDMETHOD(GetSinkCount)(DWORD* count) = 0;
    STDMETHOD(AddSink)(IWMWriterSink* sink) = 0;
    STDMETHOD(RemoveSink)(IWMWriterSink* sink) = 0;
    // Times in 100-ns units.
    STDMETHOD(WriteStreamSample)
    (WORD streamNumber, QWORD sampleTime, DWORD sampleSendTime, QWORD sampleDuration, DWORD flags,
     INSSBuffer* sample) = 0;

protected:
    ~IWMWriterAdvanced() = default;
};

OCOM_DECLARE_INTERFACE_ID(INSSBuffer, IID_INSSBuffer);
OCOM_DECLARE_INTERFACE_ID(IWMStatusCallback, IID_IWMStatusCallback);
OCOM_DECLARE_INTERFACE_ID(IWMReaderCallback, IID_IWMReaderCallback);
OCOM_DECLARE_INTERFACE_ID(IWMReaderCallbackAdvanced, IID_IWMReaderCallbackAdvanced);
OCOM_DECLARE_INTERFACE_ID(IWMCredentialCallback, IID_IWMCredentialCallback);
OCOM_DECLARE_INTERFACE_ID(IWMMediaProps, IID_IWMMediaProps);
OCOM_DECLARE_INTERFACE_ID(IWMOutputMediaProps, IID_IWMOutputMediaProps);
OCOM_DECLARE_INTERFACE_ID(IWMInputMediaProps, IID_IWMInputMediaProps);
OCOM_DECLARE_INTERFACE_ID(IWMStreamConfig, IID_IWMStreamConfig);
OCOM_DECLARE_INTERFACE_ID(IWMProfile, IID_IWMProfile);
OCOM_DECLARE_INTERFACE_ID(IWMHeaderInfo, IID_IWMHeaderInfo);
OCOM_DECLARE_INTERFACE_ID(IWMReader, IID_IWMReader);
OCOM_DECLARE_INTERFACE_ID(IWMReaderAdvanced, IID_IWMReaderAdvanced);
OCOM_DECLARE_INTERFACE_ID(IWMReaderAdvanced2, IID_IWMReaderAdvanced2);
OCOM_DECLARE_INTERFACE_ID(IWMReaderNetworkConfig, IID_IWMReaderNetworkConfig);
OCOM_DECLARE_INTERFACE_ID(IWMWriter, IID_IWMWriter);
OCOM_DECLARE_INTERFACE_ID(IWMWriterAdvanced, IID_IWMWriterAdvanced);
OCOM_DECLARE_INTERFACE_ID(IWMWriterSink, IID_IWMWriterSink);
OCOM_DECLARE_INTERFACE_ID(IWMWriterNetworkSink, IID_IWMWriterNetworkSink);
OCOM_DECLARE_INTERFACE_ID(IWMWriterFileSink, IID_IWMWriterFileSink);
OCOM_DECLARE_INTERFACE_ID(IWMWriterFileSink2, IID_IWMWriterFileSink2);

extern "C" {
// certificate must be null; rights WMT_RIGHT_PLAYBACK.
OWMF_API HRESULT WMCreateReader(IUnknown* certificate, DWORD rights, IWMReader** reader);
OWMF_API HRESULT WMCreateWriter(IUnknown* certificate, IWMWriter** writer);
OWMF_API HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** sink);
OWMF_API HRESULT WMCreateWriterFileSink(IWMWriterFileSink** sink);
}
