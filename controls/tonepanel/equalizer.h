// The equalizer control: a windowed control whose whole face is the
// equalizer movie played by a hosted player. It relays the movie's commands
// and ready state to its container as its own events, moves the window
// that holds it on the movie's "drag", lets the container read and set the
// movie's variables, and with Transparent on cuts its window to the movie's
// picture. Its container is the equalizer dialog. UI thread only.
#pragma once

#include "TonepanelLib.h"

#include "movie/control.h"
#include "movie/hosted_player.h"

#include "com/dispevent.h"
#include "com/object.h"
#include "com/registration.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <span>
#include <string>

class CEqualizer : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CEqualizer, &CLSID_Equalizer>,
                   public IDispatchImpl<CEqualizer, IEqualizer>,
                   public movie::CComControl<CEqualizer>,
                   public IConnectionPointContainerImpl<CEqualizer>,
                   public CProxy_IEqualizerEvents<CEqualizer> {
public:
    BEGIN_COM_MAP(CEqualizer)
    COM_INTERFACE_ENTRY(IEqualizer)
    COM_INTERFACE_ENTRY2(IDispatch, IEqualizer)
    MOVIE_CONTROL_INTERFACE_ENTRIES()
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CEqualizer)
    CONNECTION_POINT_ENTRY(DIID__IEqualizerEvents)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    END_CONNECTION_POINT_MAP()

    // The player's events.
    OCOM_SINK_TABLE(CEqualizer)
    OCOM_DISP_METHOD(PlayerDispid::FSCommand, "FSCommand", OnPlayerFSCommand)
    OCOM_DISP_METHOD(PlayerDispid::OnReadyStateChange, "OnReadyStateChange", OnPlayerReadyStateChange)
    OCOM_END_DISPATCH_TABLE();

    CEqualizer();

    static ocom::ClassRegistration GetRegistration();
    static std::span<const movie::PropertyMapEntry> GetPropertyMap();

    void FinalRelease();

    // IEqualizer
    STDMETHOD(get_Transparent)(VARIANT_BOOL* pVal) override;
    STDMETHOD(put_Transparent)(VARIANT_BOOL newVal) override;
    STDMETHOD(get_ScaleMode)(LONG* pVal) override;
    STDMETHOD(put_ScaleMode)(LONG newVal) override;
    STDMETHOD(get_AlignMode)(BSTR* pVal) override;
    STDMETHOD(put_AlignMode)(BSTR newVal) override;
    STDMETHOD(get_SeamlessTabbing)(VARIANT_BOOL* pVal) override;
    STDMETHOD(put_SeamlessTabbing)(VARIANT_BOOL newVal) override;
    STDMETHOD(get_Quality)(LONG* pVal) override;
    STDMETHOD(put_Quality)(LONG newVal) override;
    // Without a player: -1, the frame of no movie.
    STDMETHOD(get_FrameNum)(LONG* pVal) override;
    STDMETHOD(put_FrameNum)(LONG newVal) override;
    STDMETHOD(GetVar)(BSTR bVarName, VARIANT* pVal) override;
    STDMETHOD(SetVar)(BSTR bValName, BSTR bValue) override;

    // The player's events.
    HRESULT OnPlayerFSCommand(BSTR command, BSTR args);
    HRESULT OnPlayerReadyStateChange(LONG newState);

    // The control framework's hooks.
    LRESULT OnCreate();
    void OnSize();
    void OnWindowPosChanged();
    void OnFinalMessage();
    HRESULT OnDraw(movie::DrawInfo& di);

private:
    int CreateFlash(QPointer<QWidget>* host);
    HRESULT ApplyScaleMode();
    HRESULT ApplyQuality();
    HRESULT ApplyAlignMode();
    HRESULT ApplySeamlessTabbing();
    HRESULT PutPlayerLong(const char* name, LONG value);

    void UpdateWindowRegion(BOOL transparent, BOOL redraw);
    bool CapturePlayerBitmap(QImage* picture) const;
    // The window that holds the control: its container's top-level window.
    QWidget* ParentWindow() const;
    void StartDrag(int x, int y);
    bool OnPlayerWindowEvent(QEvent* event);

    BOOL m_bTransparent = FALSE;
    LONG m_nScaleMode = NoScale;
    CComBSTR m_bstrAlignMode{"LT"};
    BOOL m_bSeamlessTabbing = TRUE;
    LONG m_nQuality = QHigh;
    DWORD m_clrKey = 0xFFFFFFFFu;
    QRegion m_hRgn;
    std::string m_szMoviePath;
    QPointer<QWidget> m_hHostWnd;  // the hidden host while drawn without a window
    movie::CHostedPlayer m_player;
    CDispEventSink<CEqualizer, &DIID__IMoviePlayerEvents> m_playerSink{this};

    // A drag the window system does not move: followed by hand.
    bool m_bDragging = false;
    QPoint m_dragStart;
    QPoint m_windowStart;
};
