/*
 * Stands in front of a movie player that it creates as an aggregated inner object, passing
 * embedding, drawing and persistence calls on to it. FinalConstruct makes the player and
 * subscribes m_eventSink to its events, and Invoke turns the two event ids into the proxy's own
 * events while sending other ids to the player. When drawn before activation, the proxy attaches
 * itself to a hidden window so that the player has a host. Teardown starts by ending the
 * subscription, while the player can still be asked for its connection point.
 */
#include "lfr_ctrl.h"

#include "movie/ax_window.h"

namespace {

constexpr DWORD kProxyMiscStatus = OLEMISC_STATIC | OLEMISC_ACTIVATEWHENVISIBLE;

}  // namespace

// The filter sees the events of the player's window once DoVerb has subclassed it, and picks out
// right-button presses.
CLFRCtrl::CLFRCtrl() : m_wndPlayer(movie::IsRightButtonPress) {}

ocom::ClassRegistration CLFRCtrl::GetRegistration()
{
    return movie::ControlRegistration(
        {
            .clsid = CLSID_LFRCtrl,
            .description = "LFRCtrl Class",
            .progId = kLFRCtrlProgId,
            .versionIndependentProgId = kLFRCtrlIndependentProgId,
            .threadingModel = "Apartment",
            .typeLib = LIBID_VECTORSTAGELib,
            .version = "1.0",
        },
        103);
}

HRESULT CLFRCtrl::FinalConstruct()
{
    CComPtr<IClassFactory> factory;
    // COM lets an aggregated object be created only with a request for IUnknown. What comes back
    // is the inner unknown, the one player pointer the proxy may keep.
    if (FAILED(MoviePlayerGetClassObject(CLSID_MoviePlayer, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(GetControllingUnknown(), IID_IUnknown, reinterpret_cast<void**>(&m_spPlayer))))
        return E_FAIL;
    CComPtr<IConnectionPoint> point;
    if (FAILED(FindPlayerEvents(&point)) || FAILED(point->Advise(static_cast<IDispatch*>(&m_eventSink), &m_dwCookie)))
        return E_FAIL;
    // Must precede MakeOpaque, which reaches the player through PlayerDispatch and so through this
    // type information.
    m_spTypeInfo = movie::GetPlayerTypeInfo();
    MakeOpaque();
    return S_OK;
}

// The player is released last, because the steps before still query it: the subscription is ended
// through its connection point, and Close needs its IOleObject.
void CLFRCtrl::FinalRelease()
{
    UnadvisePlayer();
    m_wndPlayer.UnsubclassWindow();
    if (m_hDummyWnd)
        delete m_hDummyWnd.data();
    if (m_spPlayer) {
        if (CComQIPtr<IOleObject> player{m_spPlayer.p})
            player->Close(OLECLOSE_NOSAVE);
    }
    m_spTypeInfo = nullptr;
    m_spPlayer.Release();
}

// The aggregated player counts its references on the proxy, so the proxy
// holds none of its interfaces but the inner unknown for longer than a call.
HRESULT CLFRCtrl::FindPlayerEvents(IConnectionPoint** point)
{
    *point = nullptr;
    CComPtr<IConnectionPointContainer> container;
    if (!m_spPlayer || FAILED(m_spPlayer->QueryInterface(&container)))
        return E_NOINTERFACE;
    return container->FindConnectionPoint(DIID__IMoviePlayerEvents, point);
}

// A cookie of 0 means no subscription, so Close and FinalRelease can both call this and the second
// call does nothing.
void CLFRCtrl::UnadvisePlayer()
{
    CComPtr<IConnectionPoint> point;
    if (m_dwCookie && SUCCEEDED(FindPlayerEvents(&point)))
        point->Unadvise(m_dwCookie);
    m_dwCookie = 0;
}

// Built anew for each use, so that no player interface is kept between calls. The query goes to
// the inner unknown and therefore finds the player's IDispatch; asked on the proxy, it would find
// the proxy's own.
movie::CTypeInfoDispatch CLFRCtrl::PlayerDispatch()
{
    CComPtr<IDispatch> player;
    if (m_spPlayer)
        m_spPlayer->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&player));
    return movie::CTypeInfoDispatch(player, m_spTypeInfo);
}

// Called at construction and again from InitNew, since InitNew is the call that sets an object to
// its default state. A failure is ignored.
void CLFRCtrl::MakeOpaque()
{
    CComVariant opaque("Opaque");
    PlayerDispatch().PutPropertyByName(CComBSTR("WMode"), &opaque);
}

STDMETHODIMP CLFRCtrl::GetTypeInfoCount(UINT* count)
{
    // No type information is offered, although names still resolve through GetIDsOfNames.
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CLFRCtrl::GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo)
{
    if (typeInfo)
        *typeInfo = nullptr;
    return E_NOTIMPL;
}

// The proxy's names and ids are the player's.
STDMETHODIMP CLFRCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids)
{
    // Taken from the shared type information rather than m_spTypeInfo, so names resolve whether or
    // not a player is held.
    return movie::GetPlayerTypeInfo()->GetIDsOfNames(names, count, dispids);
}

STDMETHODIMP CLFRCtrl::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT* argError)
{
    // These two ids are events to be fired again from the proxy, not calls for the player, so they
    // are answered before the player is looked at.
    if (dispid == PlayerDispid::FSCommand || dispid == PlayerDispid::OnReadyStateChange) {
        // A dispatch call lists its arguments last first.
        const UINT wanted = dispid == PlayerDispid::FSCommand ? 2 : 1;
        if (!params || params->cArgs != wanted || !params->rgvarg)
            return DISP_E_BADPARAMCOUNT;
        if (dispid == PlayerDispid::OnReadyStateChange) {
            CComVariant state;
            // The conversion writes to a local variant, leaving the caller's argument as it was.
            if (FAILED(VariantChangeType(&state, &params->rgvarg[0], 0, VT_I4)))
                return DISP_E_TYPEMISMATCH;
            Fire_OnReadyStateChange(state.lVal);
            return S_OK;
        }
        // FSCommand("drag", "12$30") arrives with "12$30" in rgvarg[0] and "drag" in rgvarg[1].
        CComVariant command, args;
        if (FAILED(VariantChangeType(&command, &params->rgvarg[1], 0, VT_BSTR)) ||
            FAILED(VariantChangeType(&args, &params->rgvarg[0], 0, VT_BSTR)))
            return DISP_E_TYPEMISMATCH;
        Fire_OnFSCommand(command.bstrVal, args.bstrVal);
        return S_OK;
    }
    if (!m_spPlayer || !m_spTypeInfo)
        return E_UNEXPECTED;
    return m_spTypeInfo->Invoke(m_spPlayer, dispid, flags, params, result, exception, argError);
}

STDMETHODIMP CLFRCtrl::Draw(DWORD aspect, QPainter* painter, LPCRECT bounds)
{
    if (!painter || !bounds)
        return E_INVALIDARG;
    // An activated player already has a window from its container. Otherwise one hidden host is
    // made at the first draw and kept for later ones.
    if (!m_bActivated && !m_hDummyWnd) {
        m_hDummyWnd = movie::CreateHiddenHost("Dummy Window");
        m_hDummyWnd->setGeometry(movie::FromRect(*bounds));
        movie::AtlAxAttachControl(GetControllingUnknown(), m_hDummyWnd);
    }
    // The hidden host gets its geometry once, so the player's rectangles are set at each draw to
    // follow bounds that have changed since.
    if (m_hDummyWnd)
        Forward<IOleInPlaceObject>([&](IOleInPlaceObject* player) { return player->SetObjectRects(bounds, bounds); });
    return Forward<IViewObject>([&](IViewObject* player) { return player->Draw(aspect, painter, bounds); });
}

STDMETHODIMP CLFRCtrl::GetWindow(QWidget** window)
{
    if (!window)
        return E_POINTER;
    *window = nullptr;
    // The output was cleared beforehand, so the caller has a null window if the player supplies
    // none.
    return Forward<IOleInPlaceObject>([&](IOleInPlaceObject* player) { return player->GetWindow(window); });
}

STDMETHODIMP CLFRCtrl::InPlaceDeactivate()
{
    return Forward<IOleInPlaceObject>([](IOleInPlaceObject* player) { return player->InPlaceDeactivate(); });
}

STDMETHODIMP CLFRCtrl::SetObjectRects(LPCRECT pos, LPCRECT clip)
{
    return Forward<IOleInPlaceObject>([&](IOleInPlaceObject* player) { return player->SetObjectRects(pos, clip); });
}

STDMETHODIMP CLFRCtrl::SetClientSite(IOleClientSite* site)
{
    return Forward<IOleObject>([&](IOleObject* player) { return player->SetClientSite(site); });
}

STDMETHODIMP CLFRCtrl::GetClientSite(IOleClientSite** site)
{
    if (!site)
        return E_POINTER;
    *site = nullptr;
    return Forward<IOleObject>([&](IOleObject* player) { return player->GetClientSite(site); });
}

STDMETHODIMP CLFRCtrl::DoVerb(LONG verb, QWidget* parent, LPCRECT posRect)
{
    const bool shows = verb == OLEIVERB_SHOW || verb == OLEIVERB_INPLACEACTIVATE;
    // Set before the verb is forwarded, so that a draw arriving during activation does not create
    // a hidden host.
    if (shows)
        m_bActivated = true;
    HRESULT hr = Forward<IOleObject>([&](IOleObject* player) { return player->DoVerb(verb, parent, posRect); });
    if (shows && m_spPlayer) {
        CComVariant playing;
        movie::CTypeInfoDispatch player = PlayerDispatch();
        // A player that cannot say whether it is playing is treated as stopped and told to play.
        if (FAILED(player.CallMethodByName(CComBSTR("IsPlaying"), &playing)) || FAILED(playing.ChangeType(VT_BOOL)) ||
            playing.boolVal == VARIANT_FALSE)
            player.CallMethodByName(CComBSTR("Play"), nullptr);
    }
    // The player's window may not exist until a verb has run, so it is looked for after each one
    // until it has been subclassed. The result returned is that of the verb alone.
    if (!m_wndPlayer.IsWindow()) {
        QWidget* window = nullptr;
        if (SUCCEEDED(GetWindow(&window)) && window)
            m_wndPlayer.SubclassWindow(window);
    }
    return hr;
}

STDMETHODIMP CLFRCtrl::Close(DWORD saveOption)
{
    // Ending the subscription first keeps events fired while the player closes from reaching the
    // container.
    UnadvisePlayer();
    HRESULT hr = Forward<IOleObject>([&](IOleObject* player) { return player->Close(saveOption); });
    // The hidden window's container holds the proxy: let it go.
    if (QWidget* dummy = m_hDummyWnd.data()) {
        // Cleared before the delete because destroying the window drops its container's reference
        // to the proxy. If that was the last one, FinalRelease runs inside the delete and must not
        // find the window again. For the same reason only the local hr is used afterwards.
        m_hDummyWnd = nullptr;
        delete dummy;
    }
    return hr;
}

// Gives the proxy's class, not the player's, so a container that stores the id creates the proxy
// again.
STDMETHODIMP CLFRCtrl::GetUserClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_LFRCtrl;
    return S_OK;
}

STDMETHODIMP CLFRCtrl::GetUserType(DWORD form, LPOLESTR* userType)
{
    return OleRegGetUserType(CLSID_LFRCtrl, form, userType);
}

STDMETHODIMP CLFRCtrl::SetExtent(DWORD aspect, SIZEL* size)
{
    return Forward<IOleObject>([&](IOleObject* player) { return player->SetExtent(aspect, size); });
}

STDMETHODIMP CLFRCtrl::GetExtent(DWORD aspect, SIZEL* size)
{
    return Forward<IOleObject>([&](IOleObject* player) { return player->GetExtent(aspect, size); });
}

STDMETHODIMP CLFRCtrl::GetMiscStatus(DWORD aspect, DWORD* status)
{
    if (!status)
        return E_POINTER;
    *status = 0;
    // The player's result is ignored: if it fails, the status starts from 0 and the proxy's own
    // flags are still reported.
    Forward<IOleObject>([&](IOleObject* player) { return player->GetMiscStatus(aspect, status); });
    *status |= kProxyMiscStatus;
    return S_OK;
}

STDMETHODIMP CLFRCtrl::GetClassID(CLSID* clsid) { return GetUserClassID(clsid); }

STDMETHODIMP CLFRCtrl::InitNew()
{
    // The outcome does not matter to the caller, who gets S_OK even if the player has no property
    // bag interface.
    Forward<IPersistPropertyBag>([](IPersistPropertyBag* player) { return player->InitNew(); });
    MakeOpaque();
    return S_OK;
}

STDMETHODIMP CLFRCtrl::Load(IPropertyBag* bag)
{
    // Load and Save deal with the player's properties alone; the proxy adds none of its own.
    return Forward<IPersistPropertyBag>([&](IPersistPropertyBag* player) { return player->Load(bag); });
}

STDMETHODIMP CLFRCtrl::Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll)
{
    return Forward<IPersistPropertyBag>(
        [&](IPersistPropertyBag* player) { return player->Save(bag, clearDirty, saveAll); });
}

STDMETHODIMP CLFRCtrl::CEventSink::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // The events interface is a dispatch interface, so one IDispatch pointer serves all three ids.
    // Other ids are refused rather than passed to the proxy, whose IDispatch is a different
    // object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IMoviePlayerEvents)) {
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CLFRCtrl::CEventSink::GetTypeInfoCount(UINT* count)
{
    // Like the proxy, the sink offers no type information.
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CLFRCtrl::CEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo)
{
    if (typeInfo)
        *typeInfo = nullptr;
    return E_NOTIMPL;
}
