/*
 * Drives a COM ripper object from a test and keeps a record of what it fires. Registration comes
 * first, then creation, then a sink advised on the object; after that the test pumps its own
 * thread's messages until the record shows what it waits for. Invoke is the single entry for
 * events: it copies the arguments, may answer a credentials request, appends to the list and then
 * runs the hook. The list, the answer and the hook share one mutex, and readers work on copies
 * taken under it.
 */
#include "ripper_client.h"

#include "com/bstr.h"
#include "com/connection.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/module.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <sstream>

namespace orvane::test {

bool RegisterTapline()
{
    // The initializer of a local static runs once even with concurrent callers, so a failure is
    // remembered too and later calls do not retry.
    static const bool registered = [] {
        HMODULE module = LoadLibrary(TAPLINE_MODULE);
        if (!module) {
            return false;
        }
        auto entry = ocom::FunctionCast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
        const HRESULT hr = entry ? entry() : E_FAIL;
        FreeLibrary(module);
        return SUCCEEDED(hr);
    }();
    return registered;
}

bool PumpUntil(const std::function<bool()>& done, unsigned boundMs)
{
    // The condition is tested before the clock, so a bound of 0 still checks it once, and a
    // condition that holds just as time runs out counts as success.
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        // The condition may change without a message reaching this thread, so no wait exceeds 50
        // ms: with 120 ms left the waits are at most 50, 50 and 20.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50));
        MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT);
        MSG message;
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessage(&message);
        }
    }
    return true;
}

void PumpFor(unsigned ms)
{
    PumpUntil([] { return false; }, ms);
}

CComPtr<IXStreamRipper> CreateRipper()
{
    CComPtr<IXStreamRipper> ripper;
    if (FAILED(CoCreateInstance(CLSID_XMp3StreamRipper, nullptr, CLSCTX_INPROC_SERVER, IID_IXStreamRipper,
                                reinterpret_cast<void**>(&ripper)))) {
        return nullptr;
    }
    return ripper;
}

// With five arguments this reads index 4. An event without arguments gives -1, while a last
// argument that does not convert to a long gives -12345 from number().
LONG FiredEvent::lParam() const { return args.empty() ? -1 : number(args.size() - 1); }

std::string FiredEvent::text(size_t index) const
{
    if (index >= args.size() || args[index].vt != VT_BSTR) {
        return "<not a string>";
    }
    return ocom::FromBSTR(args[index].bstrVal);
}

LONG FiredEvent::number(size_t index) const
{
    if (index >= args.size()) {
        return -12345;
    }
    // Conversion goes into a separate variant, so the recorded argument keeps its type.
    CComVariant value;
    if (FAILED(VariantChangeType(&value, &args[index], 0, VT_I4))) {
        return -12345;
    }
    return value.lVal;
}

STDMETHODIMP CRipperSink::GetTypeInfoCount(UINT* count)
{
    *count = 0;
    return S_OK;
}

STDMETHODIMP CRipperSink::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    FiredEvent event;
    event.id = dispid;
    event.thread = GetCurrentThreadId();
    CredentialsAnswer answer;
    std::function<void(const FiredEvent&)> hook;
    {
        // Answer and hook are copied out so that the lock is not held while the hook runs; the
        // mutex is not recursive, and a hook may call Events() or SetHook().
        std::lock_guard lock(mutex_);
        answer = credentials_;
        hook = hook_;
    }
    if (params) {
        // DISPPARAMS holds arguments last-first, so counting down restores declaration order: for
        // cArgs 3 the indexes are 2, 1, 0. The test precedes the decrement, which ends the
        // unsigned loop cleanly at zero.
        for (UINT i = params->cArgs; i-- > 0;) {
            CComVariant copy;
            // By-reference arguments are followed to their values, so the record does not point
            // into the caller's variants. For a credentials request it holds the values from
            // before the answer is written.
            VariantCopyInd(&copy, &params->rgvarg[i]);
            event.args.push_back(copy);
        }
    }
    if (dispid == RipperEventDispid::OnAcquireCredentials && params && params->cArgs == 5 &&
        answer.kind != CredentialsAnswer::Kind::Leave) {
        // Last-first: [1] Password, [2] Login, both by reference.
        VARIANT* password = params->rgvarg[1].pvarVal;
        VARIANT* login = params->rgvarg[2].pvarVal;
        // Clearing releases what the variants held before they are overwritten. With a Null answer
        // the password therefore stays empty and only the login becomes VT_NULL; strings given
        // below belong to the caller's variants afterwards.
        VariantClear(login);
        VariantClear(password);
        if (answer.kind == CredentialsAnswer::Kind::Null) {
            login->vt = VT_NULL;
        } else {
            login->vt = VT_BSTR;
            login->bstrVal = ocom::ToBSTR(answer.login);
            password->vt = VT_BSTR;
            password->bstrVal = ocom::ToBSTR(answer.password);
        }
    }
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // The event is already in the list here, so a hook that calls Count() sees it included.
    if (hook) {
        hook(event);
    }
    return S_OK;
}

void CRipperSink::SetCredentials(CredentialsAnswer answer)
{
    std::lock_guard lock(mutex_);
    credentials_ = std::move(answer);
}

void CRipperSink::SetHook(std::function<void(const FiredEvent&)> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<FiredEvent> CRipperSink::Events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<FiredEvent> CRipperSink::Events(DISPID id) const
{
    std::vector<FiredEvent> selected;
    // Filters a snapshot; the lock is released before the loop starts.
    for (const FiredEvent& event : Events()) {
        if (event.id == id) {
            selected.push_back(event);
        }
    }
    return selected;
}

int CRipperSink::Count(DISPID id) const { return static_cast<int>(Events(id).size()); }

int CRipperSink::FirstIndex(DISPID id) const
{
    const std::vector<FiredEvent> events = Events();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Only the events go; the credentials answer and the hook stay in force. FirstIndex() counts from
// 0 again afterwards.
void CRipperSink::Clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

CComPtr<CRipperSink> CRipperSink::AdviseOn(IUnknown* ripper)
{
    CComObject<CRipperSink>* created = nullptr;
    if (FAILED(CComObject<CRipperSink>::CreateInstance(&created))) {
        return nullptr;
    }
    // Holds the first reference to the new object, so the failure return below also frees it.
    CComPtr<CRipperSink> sink(created);
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (FAILED(ripper->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        FAILED(container->FindConnectionPoint(DIID__IXStreamRipperEvents, &point)) ||
        FAILED(point->Advise(static_cast<_IXStreamRipperEvents*>(created), &cookie))) {
        return nullptr;
    }
    return sink;
}

std::string EventName(DISPID id)
{
    // Indexed directly by the event id, so a name's position matters: 1 is OnConnecting and 22 is
    // OnVideoError, while 0, negative ids and 23 upward give "?".
    static const char* const names[] = {"?",
                                        "OnConnecting",
                                        "OnConnected",
                                        "OnDisconnected",
                                        "OnNetworkError",
                                        "OnAcquireCredentials",
                                        "OnStartBuffering",
                                        "OnBufferContentChanged",
                                        "OnBufferFull",
                                        "OnRipperInternalMessage",
                                        "OnRipperIncomingMessage",
                                        "OnRipperOutgoingMessage",
                                        "OnRippingNewTrack",
                                        "OnPlayingNewTrack",
                                        "OnFinishRippingTrack",
                                        "OnRippingError",
                                        "OnRippingProgress",
                                        "OnAudioSettings",
                                        "OnDecodedAudio",
                                        "OnAudioError",
                                        "OnVideoSettings",
                                        "OnDecodedVideo",
                                        "OnVideoError"};
    return id > 0 && id < static_cast<DISPID>(std::size(names)) ? names[id] : "?";
}

std::string Describe(const std::vector<FiredEvent>& events)
{
    std::ostringstream text;
    // Zero means no run has started yet, which keeps the first flush silent.
    DISPID previous = 0;
    int repeat = 0;
    auto flush = [&] {
        if (previous != 0) {
            text << EventName(previous) << (repeat > 1 ? "x" + std::to_string(repeat) : "") << " ";
        }
    };
    // Runs of the same id fold into one word: 1, 2, 16, 16, 16 gives "OnConnecting OnConnected
    // OnRippingProgressx3 ", with a trailing space.
    for (const FiredEvent& event : events) {
        if (event.id == previous) {
            ++repeat;
            continue;
        }
        flush();
        previous = event.id;
        repeat = 1;
    }
    // A run is written only when another id follows, so the last one needs this call.
    flush();
    return text.str();
}

bool MessageQueued(UINT first, UINT last)
{
    MSG message;
    return PeekMessage(&message, nullptr, first, last, PM_NOREMOVE) != FALSE;
}

}  // namespace orvane::test
