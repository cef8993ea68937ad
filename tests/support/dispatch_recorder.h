// A sink for one dispatch event interface that records every event it is
// sent: its dispid and its arguments in their natural order. For tests of
// objects that raise events through connection points. UI thread.
#pragma once

#include "com/connection.h"
#include "com/dispatch.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/variant.h"

#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

struct DispatchCall {
    DISPID dispid = 0;
    std::vector<CComVariant> args;

    // The argument as text ("" when it is no string).
    std::string Text(size_t index) const;
    LONG Long(size_t index) const;
};

class CDispatchRecorder : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(CDispatchRecorder)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_FUNC(nullptr, AnswersEventInterface)
    END_COM_MAP()

    // A recorder of events of the interface iid, with one reference.
    static CComPtr<CDispatchRecorder> Create(REFIID iid);

    // Connects to source's connection point for the interface.
    HRESULT Advise(IUnknown* source);
    HRESULT Unadvise();

    // Runs for each event after it was recorded.
    void SetHook(std::function<void(const DispatchCall&)> hook) { m_hook = std::move(hook); }

    const std::vector<DispatchCall>& Calls() const { return m_calls; }
    std::vector<DispatchCall> CallsOf(DISPID dispid) const;
    void Clear() { m_calls.clear(); }

    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** typeInfo) override;
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

private:
    static HRESULT AnswersEventInterface(CDispatchRecorder* self, REFIID iid, void** object);

    IID m_iid{};
    std::vector<DispatchCall> m_calls;
    std::function<void(const DispatchCall&)> m_hook;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

}  // namespace orvane::test
