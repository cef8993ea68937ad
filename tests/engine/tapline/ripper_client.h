// What the ripper object's tests share: the Tapline module registered in
// the test's private hive, an apartment with a bounded message pump, and an
// event sink that records every event with its arguments and thread.
#pragma once

#include "TaplineLib.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/runtime.h"
#include "com/variant.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

// Registers the module once per process (DllRegisterServer through the
// module loader, as regsvr does); true on success.
bool RegisterTapline();

// CoInitialize for the scope of a test.
class Apartment {
public:
    Apartment() { CoInitialize(nullptr); }
    ~Apartment() { CoUninitialize(); }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
};

// Dispatches this thread's messages until done() holds or boundMs passed;
// returns done().
bool PumpUntil(const std::function<bool()>& done, unsigned boundMs = 20000);
// Messages the ripper object's engine posts to its hidden window on this
// thread: an error, and a request for credentials.
inline constexpr UINT kRipperErrorMessage = 1928;
inline constexpr UINT kRipperCredentialsMessage = 1937;
// A message of the range waits in this thread's queue (not taken out).
bool MessageQueued(UINT first, UINT last);
// Dispatches this thread's messages for ms.
void PumpFor(unsigned ms);

// A new ripper through CoCreateInstance; null on failure.
CComPtr<IXStreamRipper> CreateRipper();

struct FiredEvent {
    DISPID id = 0;
    std::vector<CComVariant> args;  // in declaration order, lParam last
    DWORD thread = 0;

    LONG lParam() const;
    std::string text(size_t index) const;  // a BSTR argument
    LONG number(size_t index) const;  // a long argument
};

// The answer a sink gives to OnAcquireCredentials: login and password as
// strings, or left alone (then Login stays an empty variant) or null.
struct CredentialsAnswer {
    enum class Kind { Leave, Null, Give } kind = Kind::Leave;
    std::string login;
    std::string password;
};

class CRipperSink : public CComObjectRootEx<CComMultiThreadModel>, public _IXStreamRipperEvents {
public:
    BEGIN_COM_MAP(CRipperSink)
    COM_INTERFACE_ENTRY(_IXStreamRipperEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _IXStreamRipperEvents)
    END_COM_MAP()

    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
     UINT* argError) override;

    void SetCredentials(CredentialsAnswer answer);
    // Runs on the firing thread after an event was recorded.
    void SetHook(std::function<void(const FiredEvent&)> hook);

    std::vector<FiredEvent> Events() const;
    std::vector<FiredEvent> Events(DISPID id) const;
    int Count(DISPID id) const;
    // Index of the first event with id in the order fired; -1 when none.
    int FirstIndex(DISPID id) const;
    void Clear();

    // Advises a new sink on ripper; the sink stays advised for the ripper's life.
    static CComPtr<CRipperSink> AdviseOn(IUnknown* ripper);

private:
    mutable std::mutex mutex_;
    std::vector<FiredEvent> events_;
    CredentialsAnswer credentials_;
    std::function<void(const FiredEvent&)> hook_;
};

// A short name of an event for failure messages.
std::string EventName(DISPID id);
// The ids of the events in firing order, as names, for failure messages.
std::string Describe(const std::vector<FiredEvent>& events);

}  // namespace orvane::test
