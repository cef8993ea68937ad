// The movie render control: a windowed control that plays the movie file
// its container names, with the playback settings of its properties, in a
// hosted player. The player's commands and ready state come back as the
// control's own events, unchanged. The navigator's link list shows its busy
// animation with it. UI thread only.
#pragma once

#include "VectorstageLib.h"

#include "movie/control.h"
#include "movie/hosted_player.h"

#include "com/dispevent.h"
#include "com/object.h"
#include "com/registration.h"

#include <QPointer>
#include <QWidget>

#include <span>

class CWFRCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CWFRCtrl, &CLSID_WFRCtrl>,
                 public IDispatchImpl<CWFRCtrl, IWFRCtrl>,
                 public movie::CComControl<CWFRCtrl>,
                 public IConnectionPointContainerImpl<CWFRCtrl>,
                 public CProxy_IWFRCtrlEvents<CWFRCtrl> {
public:
    BEGIN_COM_MAP(CWFRCtrl)
    COM_INTERFACE_ENTRY(IWFRCtrl)
    COM_INTERFACE_ENTRY2(IDispatch, IWFRCtrl)
    MOVIE_CONTROL_INTERFACE_ENTRIES()
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CWFRCtrl)
    CONNECTION_POINT_ENTRY(DIID__IWFRCtrlEvents)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    END_CONNECTION_POINT_MAP()

    // The player's events.
    OCOM_SINK_TABLE(CWFRCtrl)
    OCOM_DISP_METHOD(PlayerDispid::FSCommand, "FSCommand", OnPlayerFSCommand)
    OCOM_DISP_METHOD(PlayerDispid::OnReadyStateChange, "OnReadyStateChange", OnPlayerReadyStateChange)
    OCOM_END_DISPATCH_TABLE();

    CWFRCtrl();

    static ocom::ClassRegistration GetRegistration();
    static std::span<const movie::PropertyMapEntry> GetPropertyMap();

    void FinalRelease();

    // IWFRCtrl. With a player the getters answer what the player reports (0
    // or an empty string when it reports nothing); without one, the stored
    // value.
    STDMETHOD(get_ScaleMode)(LONG* pVal) override;
    STDMETHOD(put_ScaleMode)(LONG newVal) override;
    STDMETHOD(get_AlignMode)(BSTR* pVal) override;
    STDMETHOD(put_AlignMode)(BSTR newVal) override;
    STDMETHOD(get_SeamlessTabbing)(VARIANT_BOOL* pVal) override;
    STDMETHOD(put_SeamlessTabbing)(VARIANT_BOOL newVal) override;
    STDMETHOD(get_Quality)(LONG* pVal) override;
    STDMETHOD(put_Quality)(LONG newVal) override;
    STDMETHOD(get_FrameNum)(LONG* pVal) override;
    STDMETHOD(put_FrameNum)(LONG newVal) override;
    STDMETHOD(get_Movie)(BSTR* pVal) override;
    STDMETHOD(put_Movie)(BSTR newVal) override;
    STDMETHOD(Play)() override;
    STDMETHOD(get_BackgroundColor)(LONG* pVal) override;
    STDMETHOD(put_BackgroundColor)(LONG newVal) override;
    STDMETHOD(get_Playing)(VARIANT_BOOL* pVal) override;
    STDMETHOD(put_Playing)(VARIANT_BOOL newVal) override;

    // IOleObject::Close: the player's events are disconnected first.
    STDMETHOD(Close)(DWORD saveOption) override;

    // The player's events.
    HRESULT OnPlayerFSCommand(BSTR command, BSTR args);
    HRESULT OnPlayerReadyStateChange(LONG newState);

    // The control framework's hooks.
    LRESULT OnCreate();
    HRESULT OnDraw(movie::DrawInfo& di);

private:
    int CreateFlash(QPointer<QWidget>* host);
    HRESULT GetLong(const char* member, LONG stored, LONG* pVal);
    HRESULT GetBool(const char* member, VARIANT_BOOL stored, VARIANT_BOOL* pVal);
    HRESULT GetText(const char* member, const CComBSTR& stored, BSTR* pVal);
    // Stores the value, puts it into the player's member and tells who
    // listens; S_OK.
    HRESULT PutLong(LONG& field, LONG value, const char* member, DISPID dispid);
    HRESULT PutBool(VARIANT_BOOL& field, VARIANT_BOOL value, const char* member, DISPID dispid);
    HRESULT PutText(CComBSTR& field, BSTR value, const char* member, DISPID dispid);
    HRESULT Apply(const char* member, const VARIANT& value, DISPID dispid);

    LONG m_nQuality = QHigh;
    LONG m_nScaleMode = Best;
    VARIANT_BOOL m_bSeamlessTabbing = VARIANT_TRUE;
    VARIANT_BOOL m_bPlaying = VARIANT_FALSE;
    LONG m_nFrameNum = -1;
    LONG m_clrBackground = -1;
    CComBSTR m_bstrAlignMode{""};
    CComBSTR m_bstrMovie{""};
    QPointer<QWidget> m_hHostWnd;  // the hidden host while drawn without a window
    movie::CHostedPlayer m_player;
    CDispEventSink<CWFRCtrl, &DIID__IMoviePlayerEvents> m_playerSink{this};
};
