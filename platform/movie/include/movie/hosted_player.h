// What the movie controls share: the player a windowed control hosts (made,
// put into a host window, connected to the control's event sink, torn down)
// and CTypeInfoDispatch, the by-name driver a control reaches the player's
// members with. The player is compiled into this library, so nothing is
// written to disk or loaded to make one. UI thread only.
#pragma once

#include "movie/control.h"
#include "movie/player.h"

#include "com/ptr.h"
#include "com/variant.h"

#include <QPointer>
#include <QWidget>

namespace movie {

// A short-lived pair of the player and its type information, made for each
// call; calls go through the type information with the player's interface
// as the instance. Each returns the name lookup's failure, else the call's
// result.
class OMOVIE_API CTypeInfoDispatch {
public:
    CTypeInfoDispatch(IDispatch* player, const TypeInfo* typeInfo);

    HRESULT GetIDOfName(BSTR name, DISPID* memid) const;
    HRESULT PutPropertyByName(BSTR name, const VARIANT* value) const;
    HRESULT InvokePropertyPut(DISPID memid, const VARIANT* value) const;
    // result must be initialised; it is cleared first.
    HRESULT GetPropertyByName(BSTR name, VARIANT* result) const;
    HRESULT InvokePropertyGet(DISPID memid, VARIANT* result) const;
    HRESULT CallMethodByName(BSTR name, VARIANT* result) const;
    // A method with arguments in their natural order (borrowed).
    HRESULT InvokeMethod(DISPID memid, VARIANT* arguments, UINT count, VARIANT* result) const;

private:
    CComPtr<IDispatch> m_player;
    const TypeInfo* m_typeInfo;
};

// The hosted player of a windowed control: its fields and the common steps
// of making it (CreateFlash) and tearing it down (DestroyFlash).
class OMOVIE_API CHostedPlayer {
public:
    // playerWindowHook sees the player window's events first (see
    // CContainedWindow).
    explicit CHostedPlayer(CContainedWindow::Handler playerWindowHook);
    ~CHostedPlayer();
    CHostedPlayer(const CHostedPlayer&) = delete;
    CHostedPlayer& operator=(const CHostedPlayer&) = delete;

    // Makes a new player in the window at *host (a hidden popup, stored
    // there, when it holds none), tearing an earlier player down first, and
    // connects sink to its events. 0, or -1 when the host or the player
    // cannot be made.
    int CreateFlash(QPointer<QWidget>* host, IDispatch* sink);
    // Destroys the hidden popup at *popup when there is one, disconnects the
    // sink and releases the player.
    void DestroyFlash(QPointer<QWidget>* popup);
    // Disconnects the sink from the player's events, when connected.
    void Unadvise();

    bool HasPlayer() const { return m_spPlayer != nullptr; }
    // The player's window is there and alive.
    bool HasPlayerWindow() const { return m_wndPlayer.IsWindow(); }
    CTypeInfoDispatch Dispatch() const { return CTypeInfoDispatch(m_spPlayer, m_spTypeInfo); }

    CComPtr<IDispatch> m_spPlayer;
    const TypeInfo* m_spTypeInfo = nullptr;
    CContainedWindow m_wndPlayer;

private:
    void TearDown();

    QPointer<QWidget> m_host;  // where the player is attached
    CComPtr<IConnectionPoint> m_eventPoint;
    DWORD m_dwCookie = 0;
};

// A hidden popup to host a player in (no parent, zero size, never shown).
OMOVIE_API QWidget* CreateHiddenHost(const char* title = "");

}  // namespace movie
