// Helpers for tests that drive the rippers manager: registration of the
// manager and of the ripper doubles in the test's private hive, creation by
// ProgID, an event sink that records what it receives on any thread, and
// access to the doubles. Usable with the real rippers too (register their
// modules instead of the doubles).
#pragma once

#include "CapturehubLib.h"
#include "ripper_doubles.h"

#include "com/connection_impl.h"
#include "com/object.h"
#include "com/ptr.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace capturehub::test {

// Calls the module's DllRegisterServer.
HRESULT RegisterModule(const std::string& modulePath);
// Registers the Capturehub module built with the tests.
HRESULT RegisterCapturehub();
// Registers the chosen doubles (and their access object) in the hive.
HRESULT RegisterRipperDoubles(bool forkline, bool windowsMedia);

// Dispatches this thread's messages until done() holds or boundMs passed;
// done() is checked at least every few milliseconds, also while other
// threads' sent messages keep the thread busy. Returns done().
bool PumpUntil(const std::function<bool()>& done, unsigned boundMs);

// CoCreateInstance of "Capturehub.RippersManager".
HRESULT CreateRippersManager(IRippersManager** manager);

// The latest live double of kind (null when there is none), and the counts.
CComPtr<IRipperDouble> LatestDouble(RipperDoubleKind kind);
LONG LiveDoubleCount(RipperDoubleKind kind);
// The double's record of calls; with prefix only the lines starting with it.
std::vector<std::string> CallsOf(IRipperDouble* ripper, const std::string& prefix = "");

// One event as a sink received it: arguments in natural order, references
// read through; types as they came (VT_BYREF included).
struct RipperEvent {
    DISPID dispid = 0;
    std::vector<CComVariant> args;
    std::vector<VARTYPE> types;
    DWORD threadId = 0;

    // "dispid(type:value,...)", e.g. "3(8:http://a,3:7)"; a reference to a
    // VARIANT shows as "16396:ref", as its value changes with each sink.
    std::string Text() const;
};

// An _IXStreamRipperEvents sink that records every event. Thread-safe: the
// OnDecodedAudio events arrive on a worker thread. A hook, when set, runs for
// each event after it was recorded (outside the recorder's lock) and gives
// the event's result.
class CEventRecorder : public CComObjectRootEx<CComMultiThreadModel>, public _IXStreamRipperEvents {
public:
    using Hook = std::function<HRESULT(const RipperEvent&, DISPPARAMS*)>;

    BEGIN_COM_MAP(CEventRecorder)
    COM_INTERFACE_ENTRY(_IXStreamRipperEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _IXStreamRipperEvents)
    COM_INTERFACE_ENTRY_IID(DIID__IRippersManagerEvents, _IXStreamRipperEvents)
    END_COM_MAP()

    // A new recorder with one reference for the caller.
    static CComPtr<CEventRecorder> Create();

    HRESULT Advise(IUnknown* source, REFIID iid = DIID__IXStreamRipperEvents);
    HRESULT Unadvise();

    void SetHook(Hook hook);
    // Answer OnAcquireCredentials with these (null texts leave them empty).
    void SetCredentials(const char* login, const char* password);

    std::vector<RipperEvent> Events() const;
    std::vector<DISPID> Dispids() const;
    size_t Count(DISPID dispid) const;
    size_t Size() const;
    void Clear();

    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** typeInfo) override;
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

private:
    mutable std::mutex mutex_;
    std::vector<RipperEvent> events_;  // guarded by mutex_
    Hook hook_;  // guarded by mutex_
    std::string login_, password_;  // guarded by mutex_
    bool answersCredentials_ = false;  // guarded by mutex_
    CComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// The first event with dispid, or -1.
int IndexOf(const std::vector<RipperEvent>& events, DISPID dispid);
// The text of a BSTR argument; empty when there is none at index.
std::string TextArg(const RipperEvent& event, size_t index);
// The last argument, lParam for every event; -1 when it is no VT_I4.
LONG LParamOf(const RipperEvent& event);
// The recorder's events as text, without the frequent decoded-audio,
// progress and buffer events, for failure messages.
std::string Described(const CEventRecorder& recorder);

// A property of a ripper (or of the manager, which is one), expected to be
// read; -999 and empty when it is not.
LONG LongProperty(IXStreamRipper* ripper, HRESULT (IXStreamRipper::*get)(LONG*));
std::string TextProperty(IXStreamRipper* ripper, HRESULT (IXStreamRipper::*get)(BSTR*));

// Raises an event on a double with the arguments in natural order.
template <class... A>
HRESULT Raise(IRipperDouble* ripper, DISPID dispid, A&&... args)
{
    auto arguments = ocom::detail::MakeReversedArguments(std::forward<A>(args)...);
    DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    HRESULT result = E_UNEXPECTED;
    HRESULT hr = ripper->RaiseEvent(dispid, &params, &result);
    return FAILED(hr) ? hr : result;
}

}  // namespace capturehub::test
