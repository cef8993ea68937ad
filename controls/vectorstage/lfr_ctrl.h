// The player proxy control: aggregates the movie player itself, so that a
// container sees the player's whole automation interface and its control
// interfaces under this class. Late-bound calls reach the player, except
// its two events, which come back as the proxy's own; the proxy starts the
// movie when it is shown, forces the player opaque on a new state, keeps
// right button presses from the player and draws the player for a
// container that never activates it. No part of the program creates it; it
// is there for other containers. UI thread only.
#pragma once

#include "VectorstageLib.h"

#include "movie/control.h"
#include "movie/hosted_player.h"

#include "com/object.h"
#include "com/registration.h"

#include <QPointer>
#include <QWidget>

class CLFRCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CLFRCtrl, &CLSID_LFRCtrl>,
                 public ILFRCtrl,
                 public IViewObject,
                 public IOleInPlaceObject,
                 public IOleObject,
                 public IPersistPropertyBag,
                 public IConnectionPointContainerImpl<CLFRCtrl>,
                 public CProxy_ILFRCtrlEvents<CLFRCtrl> {
public:
    BEGIN_COM_MAP(CLFRCtrl)
    COM_INTERFACE_ENTRY(ILFRCtrl)
    COM_INTERFACE_ENTRY2(IDispatch, ILFRCtrl)
    COM_INTERFACE_ENTRY(IViewObject)
    COM_INTERFACE_ENTRY(IOleInPlaceObject)
    COM_INTERFACE_ENTRY(IOleWindow)
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistPropertyBag)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_spPlayer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CLFRCtrl)
    CONNECTION_POINT_ENTRY(DIID__ILFRCtrlEvents)
    END_CONNECTION_POINT_MAP()

    CLFRCtrl();

    static ocom::ClassRegistration GetRegistration();

    // Makes the aggregated player; E_FAIL when it cannot be made.
    HRESULT FinalConstruct();
    void FinalRelease();

    // IDispatch: the player's names; dispid 150 (FSCommand) and -609
    // (OnReadyStateChange) raise the proxy's events, every other call goes
    // to the player.
    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** typeInfo) override;
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) override;
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
     UINT* argError) override;

    // ILFRCtrl through the vtable: E_NOTIMPL, every one.
    STDMETHOD(get_ReadyState)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(get_Movie)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(put_Movie)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(get_FrameNum)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_FrameNum)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_Playing)(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(put_Playing)(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHOD(get_Quality)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_Quality)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_ScaleMode)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_ScaleMode)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_SAlign)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(put_SAlign)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(get_BackgroundColor)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_BackgroundColor)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_WMode)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(put_WMode)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(Play)() override { return E_NOTIMPL; }
    STDMETHOD(IsPlaying)(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(SetVariable)(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetVariable)(BSTR, BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(get_SeamlessTabbing)(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(put_SeamlessTabbing)(VARIANT_BOOL) override { return E_NOTIMPL; }

    // IViewObject: a proxy never activated is put into a hidden window of
    // its own first, so that the player has one to draw for.
    STDMETHOD(Draw)(DWORD aspect, QPainter* painter, LPCRECT bounds) override;

    // IOleInPlaceObject, IOleWindow: the player's.
    STDMETHOD(GetWindow)(QWidget** window) override;
    STDMETHOD(InPlaceDeactivate)() override;
    STDMETHOD(SetObjectRects)(LPCRECT pos, LPCRECT clip) override;

    // IOleObject: the player's, but the class is the proxy's; showing starts
    // the movie; Close disconnects the player's events and lets go of the
    // hidden window.
    STDMETHOD(SetClientSite)(IOleClientSite* site) override;
    STDMETHOD(GetClientSite)(IOleClientSite** site) override;
    STDMETHOD(DoVerb)(LONG verb, QWidget* parent, LPCRECT posRect) override;
    STDMETHOD(Close)(DWORD saveOption) override;
    STDMETHOD(GetUserClassID)(CLSID* clsid) override;
    STDMETHOD(GetUserType)(DWORD form, LPOLESTR* userType) override;
    STDMETHOD(SetExtent)(DWORD aspect, SIZEL* size) override;
    STDMETHOD(GetExtent)(DWORD aspect, SIZEL* size) override;
    // The player's bits with OLEMISC_STATIC and OLEMISC_ACTIVATEWHENVISIBLE.
    STDMETHOD(GetMiscStatus)(DWORD aspect, DWORD* status) override;

    // IPersistPropertyBag: the player's; a new state is made opaque.
    STDMETHOD(GetClassID)(CLSID* clsid) override;
    STDMETHOD(InitNew)() override;
    STDMETHOD(Load)(IPropertyBag* bag) override;
    STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

private:
    // The sink of the player's events: a second IDispatch of the proxy whose
    // calls go to CLFRCtrl::Invoke. Part of the proxy; counts no references.
    class CEventSink final : public IDispatch {
    public:
        explicit CEventSink(CLFRCtrl* owner) : m_owner(owner) {}
        STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
        STDMETHOD_(ULONG, AddRef)() override { return 1; }
        STDMETHOD_(ULONG, Release)() override { return 1; }
        STDMETHOD(GetTypeInfoCount)(UINT* count) override;
        STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** typeInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
        STDMETHOD(Invoke)
        (DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
         UINT* argError) override
        {
            return m_owner->Invoke(dispid, iid, lcid, flags, params, result, exception, argError);
        }

    private:
        CLFRCtrl* m_owner;
    };

    // Asks the player for I and calls f with it; E_UNEXPECTED without a
    // player, E_NOINTERFACE when it lacks I.
    template <class I, class F>
    HRESULT Forward(F&& f)
    {
        if (!m_spPlayer)
            return E_UNEXPECTED;
        CComPtr<I> target;
        HRESULT hr = m_spPlayer->QueryInterface(ocom::IidOf<I>(), reinterpret_cast<void**>(&target));
        return FAILED(hr) ? hr : f(target.p);
    }
    movie::CTypeInfoDispatch PlayerDispatch();
    void MakeOpaque();
    HRESULT FindPlayerEvents(IConnectionPoint** point);
    void UnadvisePlayer();

    CComPtr<IUnknown> m_spPlayer;  // the inner unknown of the aggregated player
    const movie::TypeInfo* m_spTypeInfo = nullptr;
    movie::CContainedWindow m_wndPlayer;
    CEventSink m_eventSink{this};
    DWORD m_dwCookie = 0;  // of the sink's advise on the player
    QPointer<QWidget> m_hDummyWnd;
    bool m_bActivated = false;
};
