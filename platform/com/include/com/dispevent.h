// A dispatch event sink owned by an object, in the role of ATL's
// IDispEventSimpleImpl: the object advises it on a source's connection point
// for the event interface *piid, and each event reaches the handler that the
// object's OCOM_SINK_TABLE lists for its dispid (dispids without a handler
// are answered with S_OK).
//   class CThing : ... {
//   public:
//       OCOM_SINK_TABLE(CThing)
//           OCOM_DISP_METHOD(1, "OnTick", OnTick)
//       OCOM_END_DISPATCH_TABLE();
//   private:
//       CDispEventSink<CThing, &DIID__IEvents> m_sink{this};
//   };
// The sink counts no references, so it keeps its owner out of a cycle with
// the source: the owner unadvises before it goes. It is advised on one
// source at a time. Events may arrive on any thread.
#pragma once

#include "com/connection.h"
#include "com/dispatch_impl.h"
#include "com/ptr.h"

template <class T, const IID* piid>
class CDispEventSink final : public IDispatch {
public:
    explicit CDispEventSink(T* owner) : owner_(owner) {}
    CDispEventSink(const CDispEventSink&) = delete;
    CDispEventSink& operator=(const CDispEventSink&) = delete;

    // Connects to source's connection point for *piid.
    HRESULT Advise(IUnknown* source)
    {
        if (!source)
            return E_POINTER;
        if (cookie_)
            return CONNECT_E_ADVISELIMIT;
        CComPtr<IConnectionPoint> point;
        HRESULT hr = FindPoint(source, &point);
        if (FAILED(hr))
            return hr;
        return point->Advise(static_cast<IDispatch*>(this), &cookie_);
    }
    // Disconnects from source; CONNECT_E_NOCONNECTION when not advised.
    HRESULT Unadvise(IUnknown* source)
    {
        if (!source)
            return E_POINTER;
        if (!cookie_)
            return CONNECT_E_NOCONNECTION;
        CComPtr<IConnectionPoint> point;
        HRESULT hr = FindPoint(source, &point);
        if (FAILED(hr))
            return hr;
        hr = point->Unadvise(cookie_);
        if (SUCCEEDED(hr))
            cookie_ = 0;
        return hr;
    }
    bool IsAdvised() const { return cookie_ != 0; }

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, *piid)) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return 1; }

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** typeInfo) override
    {
        if (typeInfo)
            *typeInfo = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override
    {
        return ocom::DispGetIDsOfNames(T::DispatchTable::entries(), iid, names, count, dispids);
    }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
     UINT* argError) override
    {
        return ocom::DispInvokeTable(T::DispatchTable::entries(), true, owner_, dispid, iid, flags, params, result,
                                     exception, argError);
    }

private:
    static HRESULT FindPoint(IUnknown* source, IConnectionPoint** point)
    {
        CComPtr<IConnectionPointContainer> container;
        HRESULT hr = source->QueryInterface(&container);
        if (FAILED(hr))
            return hr;
        return container->FindConnectionPoint(*piid, point);
    }

    T* owner_;
    DWORD cookie_ = 0;  // owner's thread only
};
