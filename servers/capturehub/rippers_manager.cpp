/*
 * Puts one ripper interface in front of an MP3 and a Windows Media ripper, at most one of them
 * current. SelectRipper connects the relay sink to the chosen one and copies the cached settings
 * into it; its events come back through the On methods, which relay them to the manager's sinks or
 * hold them. An asynchronous request that fails on the MP3 ripper before a track plays may be
 * repeated on the other one, through a message OnDisconnected posts. Requests, events and the open
 * timer share the pending flags, the connected flag, the held errors and the request time.
 */
#include "servers/capturehub/rippers_manager.h"

#include "com/runtime.h"
#include "win32/clock.h"
#include "win32/control_bytes.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace {

constexpr char kManagerName[] = "Rippers manager";
// INVALID_URL: as a network error of a ripper it is kept from the manager's
// sinks, unless no other ripper will try the address.
constexpr LONG kInvalidUrlError = -3;
// NO_META_INTERVAL: an ICY server that sent a metadata interval no stream
// can have; no Windows Media server answers that way.
constexpr LONG kBadMetaIntervalError = -12;
// The time-out of the Windows Media road's open, as the Windows Media
// ripper reports its own.
constexpr LONG kOpenTimedOut = static_cast<LONG>(0xC00D000Eu);
// The manager raises the errors with these texts itself; the texts that come from a ripper are
// passed on as received.
constexpr char kOpenTimedOutText[] = "Failed to open location (timed out).";
constexpr char kControlBytesText[] = "Refused the address: it holds control characters.";
constexpr char kSecureStreamText[] = "Secure (https) streams are not supported";
// The MP3 ripper's errors kept for one request, at most.
constexpr size_t kMaxHeldErrors = 8;

std::string SchemeOf(std::string_view url)
{
    const size_t end = url.find("://");
    std::string scheme(url.substr(0, end == std::string_view::npos ? 0 : end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

// A null text matches nothing, so after m_currentProgId is emptied neither ripper counts as
// current. The comparison is exact, letter case included.
bool Matches(BSTR text, std::string_view name) { return text && ocom::FromBSTR(text) == name; }

// Flattens a ripper's success codes to S_OK, which leaves S_FALSE from the stop methods with one
// meaning: no ripper was current.
HRESULT Forwarded(HRESULT hr) { return FAILED(hr) ? hr : S_OK; }

// The engine's codes of relay port, record file, path and internal
// failures: the capture itself failed, not the station, so no other ripper
// could help.
bool IsCaptureFailure(LONG code)
{
    switch (code) {
    case -31:  // CANT_BIND_ON_PORT: the relay port is taken
    case -36:  // CANT_CREATE_FILE
    case -37:  // CANT_WRITE_TO_FILE
    case -38:  // CANT_CREATE_DIR
    case -43:  // FAILED_TO_MOVE_FILE
    case -57:  // THREAD_INTERNAL_ERROR
    case -58:  // TOO_LONG_RECORD_PATH
    case -60:  // FILE_PATH_NOT_FOUND
        return true;
    // Both ends are included: -61 and -86 are capture failures, while -59 and -87 are not and stay
    // a matter of the station.
    default: return code <= -61 && code >= -86;  // the file system's errors
    }
}

// Returns null when the ProgID is not registered or the object cannot be created. Callers test the
// pointer, so one ripper that is not installed does not keep the manager from working with the
// other.
CComPtr<IXStreamRipper> CreateRipper(const char* progId)
{
    CComPtr<IXStreamRipper> ripper;
    CLSID clsid{};
    if (SUCCEEDED(ocom::CLSIDFromProgID(progId, &clsid)))
        ripper.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
    return ripper;
}

}  // namespace

ocom::ClassRegistration CRippersManager::GetRegistration()
{
    // The apartment model has COM deliver calls on the thread that created the object, which is
    // why the members here are used without locks.
    return {
        .clsid = CLSID_RippersManager,
        .description = "RippersManager Class",
        .progId = kRippersManagerProgId,
        .versionIndependentProgId = kRippersManagerIndependentProgId,
        .threadingModel = "Apartment",
        .typeLib = LIBID_CAPTUREHUBLib,
    };
}

// Only a failure to create the forwarder makes construction fail. A ripper that could not be
// created stays null here and shows up later as E_FAIL from SelectRipper.
HRESULT CRippersManager::FinalConstruct()
{
    CComObject<CEqualizerForwarder>* forwarder = nullptr;
    HRESULT hr = CComObject<CEqualizerForwarder>::CreateInstance(&forwarder);
    if (FAILED(hr))
        return hr;
    m_forwarder = forwarder;

    m_mp3Ripper = CreateRipper(kMp3RipperProgId);
    m_mmsRipper = CreateRipper(kWindowsMediaRipperProgId);

    if (m_mp3Ripper) {
        CComPtr<IDispatch> equalizer;
        CComPtr<IXEqulazer> target;
        if (SUCCEEDED(m_mp3Ripper->get_Equlazer(&equalizer)) && equalizer)
            equalizer.QueryInterface(&target);
        // No state file is known this early, so the forwarder only takes the pointer and loads
        // nothing. A null target, from a ripper without a usable equalizer, is accepted as well.
        m_forwarder->SetTarget(target);
    }
    return S_OK;
}

void CRippersManager::FinalRelease()
{
    // Runs while the forwarder and the window still exist: it detaches the equalizer through the
    // one and stops the open timer through the other.
    ShutDown();
    m_forwarder.Release();
    if (m_hWnd)
        DestroyWindow();
}

// Makes the ripper named by progId current. The old one is dropped before the new one is looked
// up, so after a failure none is current. An unknown ProgID and one whose ripper could not be
// created both give E_FAIL.
HRESULT CRippersManager::SelectRipper(BSTR progId)
{
    // The window receives the fallback message and the open timer. It is created at the first
    // selection and kept; if that fails, the selection goes on and the next one tries again. Until
    // it exists, OnDisconnected starts no fallback and StartOpenTimer sets no timer.
    if (!m_hWnd) {
        HWND window = CreateWindowEx(0, "Message", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (window)
            SubclassWindow(window);
    }
    DropCurrentRipper();

    IXStreamRipper* ripper = nullptr;
    if (Matches(progId, kMp3RipperProgId) && m_mp3Ripper)
        ripper = m_mp3Ripper;
    else if (Matches(progId, kWindowsMediaRipperProgId) && m_mmsRipper)
        ripper = m_mmsRipper;
    if (!ripper)
        return E_FAIL;

    // A ripper the relay could not reach must not stay current: it could
    // never be dropped or shut down cleanly.
    HRESULT hr = m_relaySink.Advise(ripper);
    if (FAILED(hr))
        return hr;
    m_currentRipper = ripper;
    m_currentProgId = CComBSTR(progId);
    CopySettingsInto(ripper);
    return S_OK;
}

HRESULT CRippersManager::SelectRipperNamed(const char* progId)
{
    CComBSTR name(progId);
    return SelectRipper(name);
}

// With no ripper current this only stops the timer. m_mp3Ripper or m_mmsRipper still holds the
// dropped object, so it can be selected again. The pending request is left alone on purpose:
// OnStartFallback changes rippers through here and then repeats that request.
void CRippersManager::DropCurrentRipper()
{
    StopOpenTimer();
    if (!m_currentRipper)
        return;
    // Must come before the Release below, since the pointer is needed to break the event
    // connection.
    m_relaySink.Unadvise(m_currentRipper);
    m_currentProgId.Empty();
    m_currentRipper.Release();
}

bool CRippersManager::IsMp3RipperCurrent() const { return Matches(m_currentProgId, kMp3RipperProgId); }

// Brings a newly selected ripper to the values set so far, whether they were put while the other
// ripper was current or while none was.
void CRippersManager::CopySettingsInto(IXStreamRipper* ripper)
{
    // The results are ignored: a ripper may refuse what it does not support.
    ripper->put_BufferSize(m_settings.bufferSize);
    ripper->put_Volume(m_settings.volume);
    ripper->put_OutputDir(m_settings.outputDir);
    ripper->put_AutoReconnect(m_settings.autoReconnect);
    ripper->put_SeperateDirs(m_settings.seperateDirs);
    ripper->put_DateTimeDirs(m_settings.dateTimeDirs);
    ripper->put_OverWriteExistingTracks(m_settings.overWriteExistingTracks);
    ripper->put_RelayPort(m_settings.relayPort);
    ripper->put_SearchPortsForRelay(m_settings.searchPortsForRelay);
    ripper->put_MaxPortNumberForRelay(m_settings.maxPortNumberForRelay);
    ripper->put_RecognizeTrackNames(m_settings.recognizeTrackNames);
    ripper->put_UserAgentName(m_settings.userAgentName);
    ripper->put_Proxy(m_settings.proxy);
}

// --- Settings ---------------------------------------------------------------

HRESULT CRippersManager::GetSetting(LongGetter getter, LONG cached, LONG* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    // The current ripper answers for itself, and its value can differ from the cached one if it
    // refused a setting in CopySettingsInto. The raw pointer p is used because ->* does not go
    // through a smart pointer's operator->.
    if (m_currentRipper)
        return (m_currentRipper.p->*getter)(pVal);
    *pVal = cached;
    return S_OK;
}

// The ripper is asked first and the cache changes only once it has accepted, so a refused value is
// not carried over to the next ripper. With no ripper current the value is cached unchecked.
HRESULT CRippersManager::PutSetting(LongPutter putter, LONG& cached, LONG newVal)
{
    if (m_currentRipper) {
        HRESULT hr = (m_currentRipper.p->*putter)(newVal);
        if (FAILED(hr))
            return hr;
    }
    cached = newVal;
    return S_OK;
}

HRESULT CRippersManager::GetSetting(TextGetter getter, const CComBSTR& cached, BSTR* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    if (m_currentRipper)
        return (m_currentRipper.p->*getter)(pVal);
    return cached.CopyTo(pVal);
}

HRESULT CRippersManager::PutSetting(TextPutter putter, CComBSTR& cached, BSTR newVal)
{
    // Copied before the ripper is told, so running out of memory changes neither the ripper nor
    // the cache. A null newVal is not an error: it is passed on and cached as null.
    CComBSTR copy(newVal);
    if (newVal && copy.IsNull())
        return E_OUTOFMEMORY;
    if (m_currentRipper) {
        HRESULT hr = (m_currentRipper.p->*putter)(newVal);
        if (FAILED(hr))
            return hr;
    }
    cached = std::move(copy);
    return S_OK;
}

// This and the setting methods below pair a ripper's accessor with the cached field of the same
// setting; GetSetting and PutSetting hold the rules for both.
STDMETHODIMP CRippersManager::get_BufferSize(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_BufferSize, m_settings.bufferSize, pVal);
}
STDMETHODIMP CRippersManager::put_BufferSize(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_BufferSize, m_settings.bufferSize, newVal);
}
// The name is the manager's own, whichever ripper is current. The caller owns the returned string.
STDMETHODIMP CRippersManager::get_Name(BSTR* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = ocom::ToBSTR(kManagerName);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP CRippersManager::get_Volume(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_Volume, m_settings.volume, pVal);
}
STDMETHODIMP CRippersManager::put_Volume(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_Volume, m_settings.volume, newVal);
}
STDMETHODIMP CRippersManager::get_OutputDir(BSTR* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_OutputDir, m_settings.outputDir, pVal);
}
STDMETHODIMP CRippersManager::put_OutputDir(BSTR newVal)
{
    return PutSetting(&IXRipperConfigurator::put_OutputDir, m_settings.outputDir, newVal);
}
STDMETHODIMP CRippersManager::get_AutoReconnect(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_AutoReconnect, m_settings.autoReconnect, pVal);
}
STDMETHODIMP CRippersManager::put_AutoReconnect(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_AutoReconnect, m_settings.autoReconnect, newVal);
}
STDMETHODIMP CRippersManager::get_SeperateDirs(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_SeperateDirs, m_settings.seperateDirs, pVal);
}
STDMETHODIMP CRippersManager::put_SeperateDirs(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_SeperateDirs, m_settings.seperateDirs, newVal);
}
STDMETHODIMP CRippersManager::get_DateTimeDirs(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_DateTimeDirs, m_settings.dateTimeDirs, pVal);
}
STDMETHODIMP CRippersManager::put_DateTimeDirs(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_DateTimeDirs, m_settings.dateTimeDirs, newVal);
}
STDMETHODIMP CRippersManager::get_OverWriteExistingTracks(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_OverWriteExistingTracks, m_settings.overWriteExistingTracks, pVal);
}
STDMETHODIMP CRippersManager::put_OverWriteExistingTracks(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_OverWriteExistingTracks, m_settings.overWriteExistingTracks, newVal);
}
STDMETHODIMP CRippersManager::get_RelayPort(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_RelayPort, m_settings.relayPort, pVal);
}
STDMETHODIMP CRippersManager::put_RelayPort(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_RelayPort, m_settings.relayPort, newVal);
}
STDMETHODIMP CRippersManager::get_SearchPortsForRelay(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_SearchPortsForRelay, m_settings.searchPortsForRelay, pVal);
}
STDMETHODIMP CRippersManager::put_SearchPortsForRelay(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_SearchPortsForRelay, m_settings.searchPortsForRelay, newVal);
}
STDMETHODIMP CRippersManager::get_MaxPortNumberForRelay(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_MaxPortNumberForRelay, m_settings.maxPortNumberForRelay, pVal);
}
STDMETHODIMP CRippersManager::put_MaxPortNumberForRelay(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_MaxPortNumberForRelay, m_settings.maxPortNumberForRelay, newVal);
}
STDMETHODIMP CRippersManager::get_RecognizeTrackNames(LONG* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_RecognizeTrackNames, m_settings.recognizeTrackNames, pVal);
}
STDMETHODIMP CRippersManager::put_RecognizeTrackNames(LONG newVal)
{
    return PutSetting(&IXRipperConfigurator::put_RecognizeTrackNames, m_settings.recognizeTrackNames, newVal);
}
STDMETHODIMP CRippersManager::get_UserAgentName(BSTR* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_UserAgentName, m_settings.userAgentName, pVal);
}
STDMETHODIMP CRippersManager::put_UserAgentName(BSTR newVal)
{
    return PutSetting(&IXRipperConfigurator::put_UserAgentName, m_settings.userAgentName, newVal);
}
STDMETHODIMP CRippersManager::get_Proxy(BSTR* pVal)
{
    return GetSetting(&IXRipperConfigurator::get_Proxy, m_settings.proxy, pVal);
}
STDMETHODIMP CRippersManager::put_Proxy(BSTR newVal)
{
    return PutSetting(&IXRipperConfigurator::put_Proxy, m_settings.proxy, newVal);
}

// --- Requests ---------------------------------------------------------------

HRESULT CRippersManager::StartRequest(RequestCall call, BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    m_fallbackQueued = false;  // a new request supersedes the one it was for
    // The MP3 ripper is only the default: a ripper left current by an earlier request gets the new
    // one first.
    if (!m_currentRipper) {
        HRESULT hr = SelectRipperNamed(kMp3RipperProgId);
        if (FAILED(hr))
            return hr;
    }
    // A synchronous call reports its failure in its result, so the second try is made right here,
    // without the posted message, the timer and the held errors that asynchronous requests need.
    const HRESULT first = (m_currentRipper.p->*call)(MediaUrl, bFilePath, lParam);
    if (SUCCEEDED(first))
        return S_OK;
    // An address no ripper may send on.
    if (owin32::hasControlBytes(ocom::FromBSTR(MediaUrl)))
        return first;

    // Noted before the switch, because SelectRipperNamed replaces m_currentProgId. If the Windows
    // Media ripper was the one that refused, it is selected afresh and asked once more.
    const bool wasWindowsMediaCurrent = Matches(m_currentProgId, kWindowsMediaRipperProgId);
    HRESULT hr = SelectRipperNamed(kWindowsMediaRipperProgId);
    if (FAILED(hr))
        return hr;
    hr = (m_currentRipper.p->*call)(MediaUrl, bFilePath, lParam);
    // The Windows Media ripper, selected only for this request, has nothing
    // to serve when it refused it; left current, every later request would
    // start on it instead of the MP3 ripper.
    if (FAILED(hr) && !wasWindowsMediaCurrent)
        DropCurrentRipper();
    return hr;
}

// Records the request before handing it to the current ripper, so that OnStartFallback can repeat
// it when the caller's strings may be gone. A refusal is returned as it is: no second ripper is
// tried here, that is decided in OnDisconnected.
HRESULT CRippersManager::StartPendingRequest(RequestCall call, bool isPlay, BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    m_fallbackQueued = false;  // a new request supersedes the one it was for
    if (!m_currentRipper) {
        HRESULT hr = SelectRipperNamed(kMp3RipperProgId);
        if (FAILED(hr))
            return hr;
    }
    // Both copies are checked before a pending field changes, so running out of memory does not
    // mix the old request with the new one.
    CComBSTR url(MediaUrl), path(bFilePath);
    if ((MediaUrl && url.IsNull()) || (bFilePath && path.IsNull()))
        return E_OUTOFMEMORY;
    // One flag or the other is set while the request is pending. Besides marking it as pending,
    // they tell the fallback whether to call AsyncPlay or AsyncRecord.
    m_pendingPlay = isPlay;
    m_pendingRecord = !isPlay;
    m_pendingUrl = std::move(url);
    m_pendingPath = std::move(path);
    m_pendingLParam = lParam;
    // The last attempt's errors, connected flag and timer go, and the clock restarts, before the
    // ripper is called. Events raised during the call are then judged against this request alone.
    ForgetAttempt();
    m_requestedAt = GetTickCount64();
    return Forwarded((m_currentRipper.p->*call)(MediaUrl, bFilePath, lParam));
}

STDMETHODIMP CRippersManager::Play(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return StartRequest(&IXStreamRipper::Play, MediaUrl, bFilePath, lParam);
}

STDMETHODIMP CRippersManager::Record(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return StartRequest(&IXStreamRipper::Record, MediaUrl, bFilePath, lParam);
}

STDMETHODIMP CRippersManager::StopRecord()
{
    return m_currentRipper ? Forwarded(m_currentRipper->StopRecord()) : S_FALSE;
}

STDMETHODIMP CRippersManager::StopPlay() { return m_currentRipper ? Forwarded(m_currentRipper->StopPlay()) : S_FALSE; }

STDMETHODIMP CRippersManager::AsyncPlay(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return StartPendingRequest(&IXStreamRipper::AsyncPlay, true, MediaUrl, bFilePath, lParam);
}

STDMETHODIMP CRippersManager::AsyncRecord(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return StartPendingRequest(&IXStreamRipper::AsyncRecord, false, MediaUrl, bFilePath, lParam);
}

STDMETHODIMP CRippersManager::AsyncStopRecord()
{
    if (!m_currentRipper)
        return S_FALSE;
    // With nothing pending, the disconnect that follows the stop is relayed, not taken for a
    // failure that calls for the other ripper.
    m_pendingPlay = m_pendingRecord = false;
    ForgetAttempt();
    return Forwarded(m_currentRipper->AsyncStopRecord());
}

STDMETHODIMP CRippersManager::AsyncStopPlay()
{
    if (!m_currentRipper)
        return S_FALSE;
    // Both flags go, whichever kind of request was pending, for the same reason as in
    // AsyncStopRecord.
    m_pendingPlay = m_pendingRecord = false;
    ForgetAttempt();
    return Forwarded(m_currentRipper->AsyncStopPlay());
}

// The address is not looked at: the answer is 1 for each one.
STDMETHODIMP CRippersManager::SourceIndentify(BSTR, LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = 1;
    return S_OK;
}

STDMETHODIMP CRippersManager::ShutDown()
{
    StopOpenTimer();
    // The equalizer comes from the MP3 ripper, so the forwarder's reference has to go before that
    // ripper's engine is unloaded below. A client may keep the forwarder, which then answers
    // without a target.
    if (m_forwarder)
        m_forwarder->SetTarget(nullptr);
    if (m_currentRipper) {
        HRESULT hr = m_relaySink.Unadvise(m_currentRipper);
        // If the relay cannot be disconnected, the shutdown stops here with the ripper still
        // current and both rippers held, so a later call can try again.
        if (FAILED(hr))
            return hr;
        m_currentProgId.Empty();
        m_currentRipper.Release();
    }

    // An MP3 ripper that offers IXMp3Forkline is shut down through that interface; one that does
    // not gets a plain ShutDown. After a completed shutdown the pointers are null, and a second
    // call finds nothing to do.
    CComPtr<IXMp3Forkline> loader;
    if (m_mp3Ripper)
        m_mp3Ripper.QueryInterface(&loader);
    if (loader) {
        // The loader unloads the engine once the last reference goes: ours
        // must not outlive its ShutDownEx.
        m_mp3Ripper.Release();
        // The loader pointer is a reference of its own, so the object is still there after
        // m_mp3Ripper was released.
        loader->ShutDownEx();
        loader.Release();
    } else if (m_mp3Ripper) {
        m_mp3Ripper->ShutDown();
        m_mp3Ripper.Release();
    }
    if (m_mmsRipper) {
        m_mmsRipper->ShutDown();
        m_mmsRipper.Release();
    }
    return S_OK;
}

STDMETHODIMP CRippersManager::Seek(LONG Position) { return m_currentRipper ? m_currentRipper->Seek(Position) : E_FAIL; }

// With no ripper current the caller gets an allocated empty string, which it must free like any
// other result.
STDMETHODIMP CRippersManager::get_MediaUrl(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (m_currentRipper)
        return m_currentRipper->get_MediaUrl(pVal);
    *pVal = ocom::ToBSTR("");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

// With no ripper current a status still has a true answer: 0, neither connecting, recording nor
// playing.
HRESULT CRippersManager::GetStatus(StatusGetter getter, LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (m_currentRipper)
        return (m_currentRipper.p->*getter)(pVal);
    *pVal = 0;
    return S_OK;
}

// Unlike a status, stream details do not exist without a ripper, so the call fails and leaves
// *pVal unwritten.
HRESULT CRippersManager::GetInfo(StatusGetter getter, LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    return m_currentRipper ? (m_currentRipper.p->*getter)(pVal) : E_FAIL;
}

HRESULT CRippersManager::GetInfo(InfoTextGetter getter, BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return m_currentRipper ? (m_currentRipper.p->*getter)(pVal) : E_FAIL;
}

STDMETHODIMP CRippersManager::get_Connecting(LONG* pVal) { return GetStatus(&IXStreamRipper::get_Connecting, pVal); }
STDMETHODIMP CRippersManager::get_Recording(LONG* pVal) { return GetStatus(&IXStreamRipper::get_Recording, pVal); }
STDMETHODIMP CRippersManager::get_Playing(LONG* pVal) { return GetStatus(&IXStreamRipper::get_Playing, pVal); }
STDMETHODIMP CRippersManager::get_TotalRippedDataSize(LONG* pVal)
{
    return GetInfo(&IXStreamRipper::get_TotalRippedDataSize, pVal);
}
STDMETHODIMP CRippersManager::get_StreamName(BSTR* pVal) { return GetInfo(&IXStreamRipper::get_StreamName, pVal); }
STDMETHODIMP CRippersManager::get_ServerName(BSTR* pVal) { return GetInfo(&IXStreamRipper::get_ServerName, pVal); }
STDMETHODIMP CRippersManager::get_StreamBitRate(LONG* pVal)
{
    return GetInfo(&IXStreamRipper::get_StreamBitRate, pVal);
}
STDMETHODIMP CRippersManager::get_RecordFileName(BSTR* pVal)
{
    return GetInfo(&IXStreamRipper::get_RecordFileName, pVal);
}
STDMETHODIMP CRippersManager::get_RecordFilePath(BSTR* pVal)
{
    return GetInfo(&IXStreamRipper::get_RecordFilePath, pVal);
}
STDMETHODIMP CRippersManager::get_RecordFileSize(LONG* pVal)
{
    return GetInfo(&IXStreamRipper::get_RecordFileSize, pVal);
}
STDMETHODIMP CRippersManager::get_PlayingTrackName(BSTR* pVal)
{
    return GetInfo(&IXStreamRipper::get_PlayingTrackName, pVal);
}

STDMETHODIMP CRippersManager::get_Equlazer(IDispatch** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    if (!m_forwarder)
        return E_FAIL;
    // Callers get the forwarder, not the ripper's own equalizer, so their pointer outlasts the
    // ripper. QueryInterface adds the reference they must release.
    return m_forwarder->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal));
}

// --- Fallback ---------------------------------------------------------------

ULONGLONG CRippersManager::OpenElapsedMs() const { return GetTickCount64() - m_requestedAt; }

// KillTimer does not remove a WM_TIMER message that is already queued, which is why OnOpenTimer
// checks the request again when it runs.
void CRippersManager::StopOpenTimer()
{
    if (m_openTimerSet && m_hWnd)
        KillTimer(m_hWnd, kOpenTimerId);
    m_openTimerSet = false;
}

// Clears what was learnt about one attempt. The pending flags and m_requestedAt are not touched;
// callers that need them changed do so themselves.
void CRippersManager::ForgetAttempt()
{
    StopOpenTimer();
    m_connected = false;
    m_heldErrors.clear();
}

// The first reason that applies decides: the address itself, then what the server sent, then the
// time already spent. It reads m_heldErrors and m_connected, so it must run before ForgetAttempt.
CRippersManager::Verdict CRippersManager::JudgeMp3Failure() const
{
    const std::string url = ocom::FromBSTR(m_pendingUrl);
    if (owin32::hasControlBytes(url) || SchemeOf(url) == "https")
        return Verdict::RefusedAddress;
    // This code gets into the list through OnRippingError, since OnNetworkError holds nothing but
    // kInvalidUrlError.
    for (const HeldError& held : m_heldErrors) {
        if (held.code == kBadMetaIntervalError)
            return Verdict::Mp3Reason;
    }
    // The station took the open's time without an answer: a second attempt
    // would only make the user wait as long again.
    if (!m_connected && OpenElapsedMs() + kOpenTimeLeftMinMs >= kOpenTimeoutMs)
        return Verdict::TimedOut;
    return Verdict::Fallback;
}

HRESULT CRippersManager::EndWithoutFallback(Verdict verdict, BSTR MediaUrl, LONG lParam)
{
    // Taken out before ForgetAttempt clears the list. The local copy also keeps the loop below
    // steady if a sink starts a new request, which clears m_heldErrors.
    const std::vector<HeldError> held = std::move(m_heldErrors);
    const std::string url = ocom::FromBSTR(m_pendingUrl);
    // The request is closed and the ripper dropped before an event is fired, so a request that a
    // sink starts from its handler is not wiped out afterwards.
    m_pendingPlay = m_pendingRecord = false;
    ForgetAttempt();
    DropCurrentRipper();
    if (verdict == Verdict::RefusedAddress) {
        // One verdict covers two reasons, so the address is tested again to pick the text. When
        // both hold, as for an https address with a line break in it, the control characters are
        // named.
        const char* text = owin32::hasControlBytes(url) ? kControlBytesText : kSecureStreamText;
        Fire_OnNetworkError(kInvalidUrlError, CComBSTR(text), lParam);
    } else {
        // What the MP3 ripper said, as it said it; its complaint about the
        // address itself is the one thing it always says.
        for (const HeldError& error : held) {
            if (error.dispid == RipperEventDispid::OnNetworkError && error.code != kInvalidUrlError)
                Fire_OnNetworkError(error.code, error.text, lParam);
            else if (error.dispid == RipperEventDispid::OnRippingError)
                Fire_OnRippingError(error.code, error.text, lParam);
        }
    }
    // Fired last, so the sinks know the reason before they hear that the request has ended.
    return Fire_OnDisconnected(MediaUrl, lParam);
}

LRESULT CRippersManager::OnStartFallback(UINT, WPARAM, LPARAM, BOOL&)
{
    // A new request clears the flag but cannot take back the posted message, so a message left
    // over from a superseded request ends here.
    if (!m_fallbackQueued)
        return 0;
    m_fallbackQueued = false;
    // The fallback gets what is left of the open's time; all of its own when
    // the MP3 ripper had connected (the station answered, its stream did
    // not suit).
    const bool bounded = !m_connected;
    // Read before the switch, so the time it takes to select the other ripper is not charged to
    // the station.
    const ULONGLONG elapsed = OpenElapsedMs();
    // From here on the flag speaks for the Windows Media ripper, which has not connected yet; what
    // the MP3 ripper had reached is kept in bounded.
    m_connected = false;
    m_heldErrors.clear();
    HRESULT hr = SelectRipperNamed(kWindowsMediaRipperProgId);
    if (SUCCEEDED(hr)) {
        // The flags are read now, not when the message was posted: if the request was stopped in
        // between, neither is set and nothing is started.
        if (m_pendingPlay)
            hr = m_currentRipper->AsyncPlay(m_pendingUrl, m_pendingPath, m_pendingLParam);
        else if (m_pendingRecord)
            hr = m_currentRipper->AsyncRecord(m_pendingUrl, m_pendingPath, m_pendingLParam);
        else
            return 0;
        if (FAILED(hr))
            DropCurrentRipper();  // it refused the station: the next request starts on the MP3 ripper
    }
    // OnDisconnected withheld the MP3 ripper's disconnect when it queued the fallback, so it is
    // made up for here. Without it the sinks would not learn that the request has ended.
    if (FAILED(hr)) {
        Fire_OnDisconnected(m_pendingUrl, m_pendingLParam);
        return 0;
    }
    if (bounded)
        StartOpenTimer(elapsed);
    return 0;
}

void CRippersManager::StartOpenTimer(ULONGLONG elapsed)
{
    // If, say, the time-out were 15000 ms and the minimum 5000 ms, 4000 elapsed would leave 11000,
    // and 12000 elapsed would give 5000 instead of 3000. The sum is compared first because the
    // difference is unsigned and would wrap around once elapsed passed the time-out.
    const ULONGLONG left = elapsed + kOpenTimeLeftMinMs < kOpenTimeoutMs ? kOpenTimeoutMs - elapsed : kOpenTimeLeftMinMs;
    if (m_hWnd)
        m_openTimerSet = SetTimer(m_hWnd, kOpenTimerId, static_cast<UINT>(left), nullptr) != 0;
}

LRESULT CRippersManager::OnOpenTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    // Another timer's message is marked as not handled, so that it goes on to the window's other
    // handling.
    if (wParam != kOpenTimerId) {
        handled = FALSE;
        return 0;
    }
    // A timer made with SetTimer repeats until it is killed, and this one is meant to fire once.
    StopOpenTimer();
    // A tick queued before the timer was stopped can still arrive. By then the request may have
    // connected, ended or gone to another ripper, and must not be timed out.
    if (!m_currentRipper || IsMp3RipperCurrent() || !IsRequestPending() || m_connected)
        return 0;
    // The station did not answer in what was left of the open's time: the
    // request ends as a time-out, and the Windows Media ripper's disconnect
    // follows.
    const bool record = m_pendingRecord;
    // Sinks run inside this call and may stop the request or start another. That is why record is
    // read before it and the conditions are tested again after it.
    Fire_OnNetworkError(kOpenTimedOut, CComBSTR(kOpenTimedOutText), m_pendingLParam);
    if (!m_currentRipper || IsMp3RipperCurrent() || !IsRequestPending())
        return 0;  // a sink chose otherwise meanwhile
    if (record)
        AsyncStopRecord();
    else
        AsyncStopPlay();
    return 0;
}

// --- Relay ------------------------------------------------------------------

HRESULT CRippersManager::OnConnecting(BSTR MediaUrl, LONG lParam) { return Fire_OnConnecting(MediaUrl, lParam); }

// An answer from the station ends the time limit. The flag also keeps JudgeMp3Failure from calling
// a later failure a time-out, and gives a fallback its full time. The request stays pending, since
// a stream that connects may still not play.
HRESULT CRippersManager::OnConnected(BSTR MediaUrl, LONG lParam)
{
    m_connected = true;
    StopOpenTimer();
    return Fire_OnConnected(MediaUrl, lParam);
}

HRESULT CRippersManager::OnDisconnected(BSTR MediaUrl, LONG lParam)
{
    // The MP3 ripper gave up before a track played: let the Windows Media
    // ripper try, once this event call has returned to the MP3 ripper,
    // unless the MP3 ripper's reason is one no Windows Media server could
    // change.
    if (IsMp3RipperCurrent() && IsRequestPending() && m_hWnd) {
        const Verdict verdict = JudgeMp3Failure();
        if (verdict != Verdict::Fallback)
            return EndWithoutFallback(verdict, MediaUrl, lParam);
        if (PostMessage(WM_START_FALLBACK)) {
            // The handler runs from this thread's message loop, so it cannot come before the flag
            // is set. No event is fired now: OnStartFallback starts the other ripper or reports
            // the disconnect itself.
            m_fallbackQueued = true;
            return S_OK;
        }
    }
    // Reached for the Windows Media ripper, for a request no longer pending, and when there is no
    // window or the message could not be posted. With the ripper dropped, the next request starts
    // on the MP3 ripper again.
    DropCurrentRipper();
    return Fire_OnDisconnected(MediaUrl, lParam);
}

HRESULT CRippersManager::OnNetworkError(LONG ErrorCode, BSTR ErrorString, LONG lParam)
{
    // Other codes go to the sinks at once, even while a fallback is still possible. Only
    // kInvalidUrlError is kept back.
    if (ErrorCode != kInvalidUrlError)
        return Fire_OnNetworkError(ErrorCode, ErrorString, lParam);
    // Kept, in case the request ends without another ripper trying.
    if (IsMp3RipperCurrent() && IsRequestPending() && m_heldErrors.size() < kMaxHeldErrors)
        m_heldErrors.push_back({RipperEventDispid::OnNetworkError, ErrorCode, CComBSTR(ErrorString)});
    return S_OK;
}

HRESULT CRippersManager::OnAcquireCredentials(BSTR MediaUrl, BSTR Realm, VARIANT* Login, VARIANT* Password, LONG lParam)
{
    // The time the sinks take to answer (a user typing a password) is not
    // the station's.
    const bool timed = m_openTimerSet;
    // A running timer cannot be paused, so it is stopped here and set again below for what is
    // left.
    StopOpenTimer();
    const ULONGLONG asked = GetTickCount64();
    const HRESULT hr = Fire_OnAcquireCredentials(MediaUrl, Realm, Login, Password, lParam);
    // Moving the start forward by the wait takes it out of OpenElapsedMs: with 3000 ms spent
    // before the question and 20000 ms for the answer, the elapsed time still reads 3000.
    m_requestedAt += GetTickCount64() - asked;
    // Set again only if it was running before, no new timer was started meanwhile, and the request
    // is still waiting for its station.
    if (timed && !m_openTimerSet && IsRequestPending() && !m_connected)
        StartOpenTimer(OpenElapsedMs());
    return hr;
}

// Like the other events passed straight on, this one changes no request state: it neither ends the
// pending request nor affects the fallback.
HRESULT CRippersManager::OnStartBuffering(LONG lParam) { return Fire_OnStartBuffering(lParam); }

HRESULT CRippersManager::OnBufferContentChanged(LONG Percents, LONG lParam)
{
    return Fire_OnBufferContentChanged(Percents, lParam);
}

HRESULT CRippersManager::OnBufferFull(LONG lParam) { return Fire_OnBufferFull(lParam); }

HRESULT CRippersManager::OnRipperInternalMessage(BSTR InfoString, LONG lParam)
{
    return Fire_OnRipperInternalMessage(InfoString, lParam);
}

HRESULT CRippersManager::OnRipperIncomingMessage(BSTR InfoString, LONG lParam)
{
    return Fire_OnRipperIncomingMessage(InfoString, lParam);
}

HRESULT CRippersManager::OnRipperOutgoingMessage(BSTR InfoString, LONG lParam)
{
    return Fire_OnRipperOutgoingMessage(InfoString, lParam);
}

HRESULT CRippersManager::OnRippingNewTrack(BSTR TrackName, LONG lParam)
{
    return Fire_OnRippingNewTrack(TrackName, lParam);
}

HRESULT CRippersManager::OnPlayingNewTrack(BSTR TrackName, LONG lParam)
{
    // A playing track proves that this ripper suits the station. With the request no longer
    // pending, later errors are relayed as they come and a later disconnect starts no fallback.
    m_pendingPlay = m_pendingRecord = false;
    ForgetAttempt();
    return Fire_OnPlayingNewTrack(TrackName, lParam);
}

HRESULT CRippersManager::OnFinishRippingTrack(BSTR TrackName, LONG lParam)
{
    return Fire_OnFinishRippingTrack(TrackName, lParam);
}

HRESULT CRippersManager::OnRippingError(LONG ErrorCode, BSTR ErrorString, LONG lParam)
{
    // While the Windows Media ripper may still take over, the MP3 ripper's
    // complaints about the station are not the user's concern. A failure of
    // the capture itself (a missing record folder, a full disk) is, and the
    // disconnect that follows it is relayed instead of starting a fallback.
    if (IsMp3RipperCurrent() && IsRequestPending()) {
        // For example, -38 is a capture failure and goes on to the sinks, while -12 is held and
        // later makes JudgeMp3Failure answer Mp3Reason.
        if (!IsCaptureFailure(ErrorCode)) {
            // The earliest errors are the ones kept; once the list is full, further ones are
            // dropped.
            if (m_heldErrors.size() < kMaxHeldErrors)
                m_heldErrors.push_back({RipperEventDispid::OnRippingError, ErrorCode, CComBSTR(ErrorString)});
            return S_OK;
        }
        m_pendingPlay = m_pendingRecord = false;
    }
    return Fire_OnRippingError(ErrorCode, ErrorString, lParam);
}

HRESULT CRippersManager::OnRippingProgress(LONG lParam) { return Fire_OnRippingProgress(lParam); }

HRESULT CRippersManager::OnAudioSettings(LONG SamplesPerSec, LONG Channels, LONG lParam)
{
    return Fire_OnAudioSettings(SamplesPerSec, Channels, lParam);
}

// lpWaveHeader is as wide as a pointer and is passed on untouched; nothing here reads or keeps it.
HRESULT CRippersManager::OnDecodedAudio(LONG_PTR lpWaveHeader, LONG Hertz, LONG Channels, LONG AvgBytesPerSec,
                                        LONG lParam)
{
    return Fire_OnDecodedAudio(lpWaveHeader, Hertz, Channels, AvgBytesPerSec, lParam);
}

// Unlike ripping errors, audio errors are relayed even while an MP3 request is pending, and they
// do not end it.
HRESULT CRippersManager::OnAudioError(LONG AudioError, BSTR AudioErrorString, LONG lParam)
{
    return Fire_OnAudioError(AudioError, AudioErrorString, lParam);
}

HRESULT CRippersManager::OnVideoSettings(LONG lParam) { return Fire_OnVideoSettings(lParam); }

HRESULT CRippersManager::OnDecodedVideo(LONG lParam) { return Fire_OnDecodedVideo(lParam); }

HRESULT CRippersManager::OnVideoError(LONG VideoError, BSTR VideoErrorString, LONG lParam)
{
    return Fire_OnVideoError(VideoError, VideoErrorString, lParam);
}
