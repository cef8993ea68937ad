// The station list's sink of the rippers manager's events
// (_IXStreamRipperEvents): a dispatch table over the view's handlers.
#pragma once

#include "views/radio/location_list.h"

#include "com/object.h"

#include <algorithm>
#include <span>

// The view's sink of _IXStreamRipperEvents on the rippers manager. Events
// but OnDecodedAudio come on the UI thread and go to the view's handlers;
// OnDecodedAudio comes on the engine's playback thread and, like the video
// events, is not a member of the sink: it never reaches the view. The view
// detaches the sink before it goes.
class CLocationListSink : public CComObjectRootEx<CComMultiThreadModel>, public _IXStreamRipperEvents {
public:
    BEGIN_COM_MAP(CLocationListSink)
    COM_INTERFACE_ENTRY(_IXStreamRipperEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _IXStreamRipperEvents)
    END_COM_MAP()

    struct DispatchTable {
        using Owner = CLocationList;
        static std::span<const ocom::DispEntry> entries()
        {
            static constexpr ocom::DispEntry table[] = {
                OCOM_DISP_METHOD(1, "OnConnecting", OnConnecting) OCOM_DISP_METHOD(2, "OnConnected", OnConnected)
                    OCOM_DISP_METHOD(3, "OnDisconnected", OnDisconnected) OCOM_DISP_METHOD(4, "OnNetworkError",
                                                                                           OnNetworkError)
                        OCOM_DISP_METHOD(5, "OnAcquireCredentials",
                                         OnAcquireCredentials) OCOM_DISP_METHOD(6, "OnStartBuffering", OnStartBuffering)
                            OCOM_DISP_METHOD(7, "OnBufferContentChanged",
                                             OnBufferContentChanged) OCOM_DISP_METHOD(8, "OnBufferFull", OnBufferFull)
                                OCOM_DISP_METHOD(9, "OnRipperInternalMessage", OnRipperInternalMessage)
                                    OCOM_DISP_METHOD(10, "OnRipperIncomingMessage", OnRipperIncomingMessage)
                                        OCOM_DISP_METHOD(11, "OnRipperOutgoingMessage", OnRipperOutgoingMessage)
                                            OCOM_DISP_METHOD(12, "OnRippingNewTrack", OnRippingNewTrack)
                                                OCOM_DISP_METHOD(13, "OnPlayingNewTrack", OnPlayingNewTrack)
                                                    OCOM_DISP_METHOD(14, "OnFinishRippingTrack", OnFinishRippingTrack)
                                                        OCOM_DISP_METHOD(15, "OnRippingError", OnRippingError)
                                                            OCOM_DISP_METHOD(16, "OnRippingProgress", OnRippingProgress)
                                                                OCOM_DISP_METHOD(17, "OnAudioSettings", OnAudioSettings)
                                                                    OCOM_DISP_METHOD(19, "OnAudioError", OnAudioError)};
            return table;
        }
    };

    static CComPtr<CLocationListSink> Create(CLocationList* pOwner)
    {
        CComObject<CLocationListSink>* sink = nullptr;
        CComObject<CLocationListSink>::CreateInstance(&sink);
        CComPtr<CLocationListSink> held(sink);
        if (held)
            held->m_pOwner = pOwner;
        return held;
    }

    // UI thread: no event reaches the view afterwards.
    void Detach() { m_pOwner = nullptr; }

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
        return ocom::DispGetIDsOfNames(DispatchTable::entries(), iid, names, count, dispids);
    }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
     UINT* argError) override
    {
        const auto entries = DispatchTable::entries();
        const bool member =
            std::any_of(entries.begin(), entries.end(), [&](const ocom::DispEntry& e) { return e.id == dispid; });
        // Decided before the owner is looked at: OnDecodedAudio is on
        // another thread.
        if (!member)
            return DISP_E_MEMBERNOTFOUND;
        if (!m_pOwner)
            return dispid == RipperEventDispid::OnAcquireCredentials ? E_FAIL : S_OK;
        return ocom::DispInvokeTable(entries, false, m_pOwner, dispid, iid, flags, params, result, exception, argError);
    }

private:
    CLocationList* m_pOwner = nullptr;  // UI thread only
};
