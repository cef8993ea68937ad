/*
 * Records the events that a COM object raises through a connection point. A test makes a recorder
 * for one event interface with Create(), connects it with Advise(), and the source then calls
 * Invoke(), which stores a DispatchCall and passes it to the hook. Unadvise() ends the connection,
 * after which Advise() may be used again.
 */
#include "support/dispatch_recorder.h"

namespace orvane::test {

std::string DispatchCall::Text(size_t index) const
{
    if (index >= args.size() || args[index].vt != VT_BSTR)
        return {};
    return ocom::FromBSTR(args[index].bstrVal);
}

LONG DispatchCall::Long(size_t index) const
{
    if (index >= args.size())
        return 0;
    CComVariant value;
    // Converts rather than reads the field, so a short or the string "12" works as well; what
    // cannot be converted gives 0, the same as a missing argument.
    return SUCCEEDED(VariantChangeType(&value, &args[index], 0, VT_I4)) ? value.lVal : 0;
}

CComPtr<CDispatchRecorder> CDispatchRecorder::Create(REFIID iid)
{
    CComObject<CDispatchRecorder>* recorder = nullptr;
    if (FAILED(CComObject<CDispatchRecorder>::CreateInstance(&recorder)))
        return nullptr;
    recorder->m_iid = iid;
    // CreateInstance() hands out an object with a reference count of zero; the CComPtr adds the
    // first reference.
    return CComPtr<CDispatchRecorder>(recorder);
}

HRESULT CDispatchRecorder::AnswersEventInterface(CDispatchRecorder* self, REFIID iid, void** object)
{
    // A dispatch event interface has the vtable of IDispatch, so the same pointer serves for the
    // recorded iid.
    if (!IsEqualIID(iid, self->m_iid))
        return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(self);
    self->AddRef();
    return S_OK;
}

HRESULT CDispatchRecorder::Advise(IUnknown* source)
{
    // A cookie other than zero means a connection is still open; a recorder holds one at a time.
    if (!source || m_cookie)
        return E_UNEXPECTED;
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(&container);
    if (FAILED(hr))
        return hr;
    hr = container->FindConnectionPoint(m_iid, &m_point);
    if (FAILED(hr))
        return hr;
    return m_point->Advise(static_cast<IDispatch*>(this), &m_cookie);
}

HRESULT CDispatchRecorder::Unadvise()
{
    if (!m_point)
        return CONNECT_E_NOCONNECTION;
    HRESULT hr = m_point->Unadvise(m_cookie);
    m_point.Release();
    m_cookie = 0;
    return hr;
}

std::vector<DispatchCall> CDispatchRecorder::CallsOf(DISPID dispid) const
{
    std::vector<DispatchCall> found;
    for (const DispatchCall& call : m_calls) {
        if (call.dispid == dispid)
            found.push_back(call);
    }
    return found;
}

STDMETHODIMP CDispatchRecorder::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CDispatchRecorder::GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo)
{
    if (typeInfo)
        *typeInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CDispatchRecorder::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CDispatchRecorder::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                       UINT*)
{
    DispatchCall call;
    call.dispid = dispid;
    // DISPPARAMS holds the arguments last first: for an event (a, b, c) rgvarg[0] is c. Counting
    // down from cArgs stores a, b, c.
    for (UINT i = params ? params->cArgs : 0; i > 0; --i)
        call.args.emplace_back(params->rgvarg[i - 1]);
    m_calls.push_back(call);
    if (m_hook)
        m_hook(call);
    return S_OK;
}

}  // namespace orvane::test
