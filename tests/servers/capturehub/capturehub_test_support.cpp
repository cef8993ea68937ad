/*
 * Gives tests of the rippers manager COM registration, creation by ProgID, a message pump with a
 * time limit and a recording event sink. A test registers the classes first, because creation and
 * access to the doubles go through that registration, then advises a CEventRecorder on a source
 * and pumps until the awaited events have come. Events enter through Invoke, are copied into a
 * list under the recorder's mutex and are then shown to an optional hook. IndexOf, TextArg and
 * Described work on copies of that list, while LatestDouble and CallsOf show the calls that
 * reached a double.
 */
#include "capturehub_test_support.h"

#include "support/com_test_support.h"

#include "win32/clock.h"
#include "win32/message.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

namespace capturehub::test {

HRESULT RegisterModule(const std::string& modulePath) { return ocom::test::CallRegistrationEntry(modulePath, false); }

HRESULT RegisterCapturehub() { return RegisterModule(CAPTUREHUB_MODULE); }

HRESULT RegisterRipperDoubles(bool forkline, bool windowsMedia)
{
    const std::string path = CAPTUREHUB_RIPPER_DOUBLES;
    // The access object is registered whatever the flags say, since Doubles() needs it. The first
    // failure stops the chain and is the result; classes registered before it stay registered.
    HRESULT hr = ocom::RegisterServerClass(RipperDoublesRegistration(), path);
    if (SUCCEEDED(hr) && forkline)
        hr = ocom::RegisterServerClass(ForklineDoubleRegistration(), path);
    if (SUCCEEDED(hr) && windowsMedia)
        hr = ocom::RegisterServerClass(WindowsMediaDoubleRegistration(), path);
    return hr;
}

bool PumpUntil(const std::function<bool()>& done, unsigned boundMs)
{
    // Another thread can make done() true without posting a message here, so no wait lasts longer
    // than this slice.
    constexpr DWORD kSliceMs = 5;
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    // The condition is tested before the clock, so one that came true during the last wait still
    // counts, and a bound of 0 succeeds if done() already holds.
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // The subtraction cannot wrap, as now is below deadline here. With 3 ms left the wait is 3
        // ms, with 200 ms left it is 5 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kSliceMs)),
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&message);
    }
    return true;
}

HRESULT CreateRippersManager(IRippersManager** manager)
{
    CLSID clsid{};
    HRESULT hr = ocom::CLSIDFromProgID(kRippersManagerIndependentProgId, &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IRippersManager, reinterpret_cast<void**>(manager));
}

namespace {

// Needs RegisterRipperDoubles to have run. A failed creation shows only as a null pointer, which
// both callers test for.
CComPtr<IRipperDoubles> Doubles()
{
    CComPtr<IRipperDoubles> doubles;
    doubles.CoCreateInstance(CLSID_RipperDoubles);
    return doubles;
}

}  // namespace

CComPtr<IRipperDouble> LatestDouble(RipperDoubleKind kind)
{
    CComPtr<IRipperDouble> ripper;
    if (CComPtr<IRipperDoubles> doubles = Doubles())
        doubles->GetDouble(kind, -1, &ripper);
    return ripper;
}

// Gives 0 also when the access object cannot be created.
LONG LiveDoubleCount(RipperDoubleKind kind)
{
    LONG created = 0, alive = 0;
    if (CComPtr<IRipperDoubles> doubles = Doubles())
        doubles->GetCounts(kind, &created, &alive);
    return alive;
}

std::vector<std::string> CallsOf(IRipperDouble* ripper, const std::string& prefix)
{
    std::vector<std::string> calls;
    CComBSTR lines;
    if (!ripper || FAILED(ripper->GetCalls(&lines)))
        return calls;
    std::istringstream text(lines.ToUtf8());
    for (std::string line; std::getline(text, line);) {
        // Searching backwards from position 0 can match only at the start of the line, and an
        // empty prefix matches every line.
        if (line.rfind(prefix, 0) == 0)
            calls.push_back(line);
    }
    return calls;
}

std::string RipperEvent::Text() const
{
    std::ostringstream text;
    text << dispid << "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            text << ",";
        text << types[i] << ":";
        // Tested on the type as it came, because the copy in args has already lost its VT_BYREF.
        if (types[i] == (VT_BYREF | VT_VARIANT)) {
            text << "ref";
            continue;
        }
        const VARIANT& value = args[i];
        switch (value.vt) {
        case VT_BSTR: text << ocom::FromBSTR(value.bstrVal); break;
        case VT_I4: text << value.lVal; break;
        case VT_I8: text << value.llVal; break;
        case VT_EMPTY: text << "empty"; break;
        default: text << "vt" << value.vt; break;
        }
    }
    text << ")";
    return text.str();
}

int IndexOf(const std::vector<RipperEvent>& events, DISPID dispid)
{
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].dispid == dispid)
            return static_cast<int>(i);
    }
    return -1;
}

std::string TextArg(const RipperEvent& event, size_t index)
{
    if (index >= event.args.size() || event.args[index].vt != VT_BSTR)
        return {};
    return ocom::FromBSTR(event.args[index].bstrVal);
}

// An event without arguments gives -1 as well, so a genuine lParam of -1 looks the same.
LONG LParamOf(const RipperEvent& event)
{
    return event.args.empty() || event.args.back().vt != VT_I4 ? LONG(-1) : event.args.back().lVal;
}

std::string Described(const CEventRecorder& recorder)
{
    std::ostringstream text;
    for (const RipperEvent& event : recorder.Events()) {
        if (event.dispid != RipperEventDispid::OnDecodedAudio && event.dispid != RipperEventDispid::OnRippingProgress &&
            event.dispid != RipperEventDispid::OnBufferContentChanged)
            text << event.Text() << " ";
    }
    return text.str();
}

LONG LongProperty(IXStreamRipper* ripper, HRESULT (IXStreamRipper::*get)(LONG*))
{
    LONG value = -999;
    // EXPECT rather than ASSERT lets the helper go on and return its marker value after a failure.
    EXPECT_EQ((ripper->*get)(&value), S_OK);
    return value;
}

std::string TextProperty(IXStreamRipper* ripper, HRESULT (IXStreamRipper::*get)(BSTR*))
{
    CComBSTR value;
    EXPECT_EQ((ripper->*get)(&value), S_OK);
    return ocom::FromBSTR(value);
}

CComPtr<CEventRecorder> CEventRecorder::Create()
{
    CComObject<CEventRecorder>* recorder = nullptr;
    CComObject<CEventRecorder>::CreateInstance(&recorder);
    // CreateInstance counts no reference, as in ATL; this CComPtr adds the one the caller gets.
    return CComPtr<CEventRecorder>(recorder);
}

// Keeps the connection point and cookie for Unadvise, so a recorder serves one connection at a
// time. These two fields are outside the mutex: connect and disconnect from one thread. By COM
// convention the point holds a reference to the sink, so the two keep each other alive until
// Unadvise.
HRESULT CEventRecorder::Advise(IUnknown* source, REFIID iid)
{
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(&container);
    if (FAILED(hr))
        return hr;
    hr = container->FindConnectionPoint(iid, &point_);
    if (FAILED(hr))
        return hr;
    return point_->Advise(static_cast<_IXStreamRipperEvents*>(this), &cookie_);
}

HRESULT CEventRecorder::Unadvise()
{
    if (!point_)
        return CONNECT_E_NOCONNECTION;
    HRESULT hr = point_->Unadvise(cookie_);
    // Released whatever the source answered, so a second Unadvise gives CONNECT_E_NOCONNECTION.
    point_.Release();
    cookie_ = 0;
    return hr;
}

// An event that has already copied the old hook still runs it after this returns. An empty hook
// brings back the plain S_OK result.
void CEventRecorder::SetHook(Hook hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void CEventRecorder::SetCredentials(const char* login, const char* password)
{
    std::lock_guard lock(mutex_);
    answersCredentials_ = true;
    // A std::string must not be built from a null pointer, hence the empty text.
    login_ = login ? login : "";
    password_ = password ? password : "";
}

std::vector<RipperEvent> CEventRecorder::Events() const
{
    // Returns a copy, so the caller can walk it without the lock while further events arrive.
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<DISPID> CEventRecorder::Dispids() const
{
    std::lock_guard lock(mutex_);
    std::vector<DISPID> dispids;
    for (const RipperEvent& event : events_)
        dispids.push_back(event.dispid);
    return dispids;
}

size_t CEventRecorder::Count(DISPID dispid) const
{
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const RipperEvent& event : events_)
        count += event.dispid == dispid;
    return count;
}

size_t CEventRecorder::Size() const
{
    std::lock_guard lock(mutex_);
    return events_.size();
}

// Forgets the events only; hook, credentials and connection stay.
void CEventRecorder::Clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

STDMETHODIMP CEventRecorder::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CEventRecorder::GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo)
{
    if (typeInfo)
        *typeInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CEventRecorder::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Records the event, fills in the credentials if asked for, then runs the hook. Since the hook
// comes last, it can see or replace the credentials through params.
STDMETHODIMP CEventRecorder::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                    UINT*)
{
    if (flags != DISPATCH_METHOD || !params)
        return E_INVALIDARG;
    RipperEvent event;
    event.dispid = dispid;
    event.threadId = GetCurrentThreadId();
    // DISPPARAMS holds arguments last-first, so counting down restores natural order: three
    // arguments are read at 2, 1, 0. Testing before the decrement makes cArgs of 0 skip the loop
    // despite the unsigned index.
    for (UINT i = params->cArgs; i-- > 0;) {
        const VARIANT& argument = params->rgvarg[i];
        CComVariant value;
        // Copies the value behind a reference, so the record outlives the caller's arguments. The
        // original vt is stored beside it, which keeps args and types the same length, as Text()
        // requires.
        VariantCopyInd(&value, &argument);
        event.args.push_back(std::move(value));
        event.types.push_back(argument.vt);
    }

    Hook hook;
    {
        std::lock_guard lock(mutex_);
        // Stored before the credentials are written, so the record shows the values the source
        // sent.
        events_.push_back(event);
        // The hook is copied here and called after the lock is gone. The mutex is not recursive,
        // so a hook calling Events() or Count() under it would block itself.
        hook = hook_;
        if (dispid == RipperEventDispid::OnAcquireCredentials && answersCredentials_ && params->cArgs == 5) {
            // (url, realm, login, password, lParam), last-first
            for (auto [index, text] : {std::pair{2u, &login_}, std::pair{1u, &password_}}) {
                VARIANT& argument = params->rgvarg[index];
                // A reference is answered in the VARIANT it points to, otherwise the argument slot
                // itself is overwritten.
                VARIANT* target = argument.vt == (VT_BYREF | VT_VARIANT) ? argument.pvarVal : &argument;
                // Frees the old content first; the new BSTR then belongs to the VARIANT's owner.
                VariantClear(target);
                target->vt = VT_BSTR;
                target->bstrVal = ocom::ToBSTR(*text);
            }
        }
    }
    return hook ? hook(event, params) : S_OK;
}

}  // namespace capturehub::test
