/*
 * Keeps its own copy of each playback property and mirrors it into a hosted player once one
 * exists. Setters store the value, pass it on through Apply and report the change; getters ask the
 * player by member name and use the stored copy only while there is no player. The player is made
 * either in the control's own window (OnCreate) or, when a container draws first, in a hidden host
 * (OnDraw). Both go through CreateFlash, which hands the settings stored so far to the new player.
 */
#include "wfr_ctrl.h"

// A right button press never reaches the player; everything else does.
CWFRCtrl::CWFRCtrl() : m_player(movie::IsRightButtonPress) {}

ocom::ClassRegistration CWFRCtrl::GetRegistration()
{
    return movie::ControlRegistration(
        {
            .clsid = CLSID_WFRCtrl,
            .description = "WFRCtrl Class",
            .progId = kWFRCtrlProgId,
            .versionIndependentProgId = kWFRCtrlIndependentProgId,
            .threadingModel = "Apartment",
            .typeLib = LIBID_VECTORSTAGELib,
            .version = "1.0",
        },
        101);
}

std::span<const movie::PropertyMapEntry> CWFRCtrl::GetPropertyMap()
{
    // Static, because the returned span only refers to the array and is used after the call.
    static constexpr movie::PropertyMapEntry entries[] = {
        {"_cx", 0, VT_UI4},
        {"_cy", 0, VT_UI4},
        {"_scalemode", WFRCtrlDispid::ScaleMode, VT_I4},
        {"_alignmode", WFRCtrlDispid::AlignMode, VT_BSTR},
        {"_seamlesstabbing", WFRCtrlDispid::SeamlessTabbing, VT_BOOL},
        {"_quality", WFRCtrlDispid::Quality, VT_I4},
        {"_movie", WFRCtrlDispid::Movie, VT_BSTR},
        {"_backgroundcolor", WFRCtrlDispid::BackgroundColor, VT_I4},
        {"_Playing", WFRCtrlDispid::Playing, VT_BOOL},
    };
    return entries;
}

void CWFRCtrl::FinalRelease()
{
    CComControl<CWFRCtrl>::FinalRelease();
    m_player.DestroyFlash(&m_hHostWnd);
}

// A failed read or conversion is not reported: the caller gets S_OK and 0, not the stored value. A
// stored background of -1 therefore reads as 0 when a player is there but does not answer.
HRESULT CWFRCtrl::GetLong(const char* member, LONG stored, LONG* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = stored;
    if (!m_player.HasPlayer())
        return S_OK;
    *pVal = 0;
    CComVariant value;
    if (SUCCEEDED(m_player.Dispatch().GetPropertyByName(CComBSTR(member), &value)) &&
        SUCCEEDED(value.ChangeType(VT_I4)))
        *pVal = value.lVal;
    return S_OK;
}

HRESULT CWFRCtrl::GetBool(const char* member, VARIANT_BOOL stored, VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    // Goes through a LONG to share GetLong; VARIANT_TRUE widens to -1 and narrows back to the same
    // value.
    LONG value = 0;
    GetLong(member, stored, &value);
    *pVal = static_cast<VARIANT_BOOL>(value);
    return S_OK;
}

HRESULT CWFRCtrl::GetText(const char* member, const CComBSTR& stored, BSTR* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    // The caller owns the returned string, so the stored text is copied, and a null one becomes an
    // empty string.
    if (!m_player.HasPlayer()) {
        *pVal = stored.IsNull() ? ocom::ToBSTR("") : stored.Copy();
        return S_OK;
    }
    CComVariant value;
    if (SUCCEEDED(m_player.Dispatch().GetPropertyByName(CComBSTR(member), &value)) &&
        SUCCEEDED(value.ChangeType(VT_BSTR)) && value.bstrVal) {
        *pVal = SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal));
    } else {
        *pVal = ocom::ToBSTR("");
    }
    return S_OK;
}

// The player's result is dropped, so a setter succeeds even when the player refuses the value. The
// member is the player's name and the dispid is this control's own; they can differ, as with
// SAlign and AlignMode.
HRESULT CWFRCtrl::Apply(const char* member, const VARIANT& value, DISPID dispid)
{
    if (m_player.HasPlayer())
        m_player.Dispatch().PutPropertyByName(CComBSTR(member), &value);
    PropertyChanged(dispid);
    return S_OK;
}

HRESULT CWFRCtrl::PutLong(LONG& field, LONG value, const char* member, DISPID dispid)
{
    field = value;
    return Apply(member, CComVariant(value), dispid);
}

HRESULT CWFRCtrl::PutBool(VARIANT_BOOL& field, VARIANT_BOOL value, const char* member, DISPID dispid)
{
    field = value;
    CComVariant flag;
    // The 16-bit flag travels as a plain short, VARIANT_TRUE as -1.
    flag.vt = VT_I2;
    flag.iVal = value;
    return Apply(member, flag, dispid);
}

HRESULT CWFRCtrl::PutText(CComBSTR& field, BSTR value, const char* member, DISPID dispid)
{
    // The temporary copies the text before the field drops its old string; CreateFlash passes the
    // field's own string back in here.
    field = CComBSTR(value);
    return Apply(member, CComVariant(ocom::FromBSTR(field)), dispid);
}

STDMETHODIMP CWFRCtrl::get_ScaleMode(LONG* pVal) { return GetLong("ScaleMode", m_nScaleMode, pVal); }

STDMETHODIMP CWFRCtrl::put_ScaleMode(LONG newVal)
{
    return PutLong(m_nScaleMode, newVal, "ScaleMode", WFRCtrlDispid::ScaleMode);
}

STDMETHODIMP CWFRCtrl::get_AlignMode(BSTR* pVal) { return GetText("SAlign", m_bstrAlignMode, pVal); }

STDMETHODIMP CWFRCtrl::put_AlignMode(BSTR newVal)
{
    return PutText(m_bstrAlignMode, newVal, "SAlign", WFRCtrlDispid::AlignMode);
}

STDMETHODIMP CWFRCtrl::get_SeamlessTabbing(VARIANT_BOOL* pVal)
{
    return GetBool("SeamlessTabbing", m_bSeamlessTabbing, pVal);
}

STDMETHODIMP CWFRCtrl::put_SeamlessTabbing(VARIANT_BOOL newVal)
{
    return PutBool(m_bSeamlessTabbing, newVal, "SeamlessTabbing", WFRCtrlDispid::SeamlessTabbing);
}

STDMETHODIMP CWFRCtrl::get_Quality(LONG* pVal) { return GetLong("Quality", m_nQuality, pVal); }

STDMETHODIMP CWFRCtrl::put_Quality(LONG newVal)
{
    return PutLong(m_nQuality, newVal, "Quality", WFRCtrlDispid::Quality);
}

STDMETHODIMP CWFRCtrl::get_FrameNum(LONG* pVal) { return GetLong("FrameNum", m_nFrameNum, pVal); }

STDMETHODIMP CWFRCtrl::put_FrameNum(LONG newVal)
{
    return PutLong(m_nFrameNum, newVal, "FrameNum", WFRCtrlDispid::FrameNum);
}

STDMETHODIMP CWFRCtrl::get_Movie(BSTR* pVal) { return GetText("Movie", m_bstrMovie, pVal); }

STDMETHODIMP CWFRCtrl::put_Movie(BSTR newVal) { return PutText(m_bstrMovie, newVal, "Movie", WFRCtrlDispid::Movie); }

STDMETHODIMP CWFRCtrl::Play()
{
    // Unlike the setters, a call without a player is not remembered for later.
    if (!m_player.HasPlayer())
        return E_FAIL;
    return m_player.Dispatch().CallMethodByName(CComBSTR("Play"), nullptr);
}

STDMETHODIMP CWFRCtrl::get_BackgroundColor(LONG* pVal) { return GetLong("BackgroundColor", m_clrBackground, pVal); }

STDMETHODIMP CWFRCtrl::put_BackgroundColor(LONG newVal)
{
    return PutLong(m_clrBackground, newVal, "BackgroundColor", WFRCtrlDispid::BackgroundColor);
}

STDMETHODIMP CWFRCtrl::get_Playing(VARIANT_BOOL* pVal) { return GetBool("Playing", m_bPlaying, pVal); }

STDMETHODIMP CWFRCtrl::put_Playing(VARIANT_BOOL newVal)
{
    return PutBool(m_bPlaying, newVal, "Playing", WFRCtrlDispid::Playing);
}

STDMETHODIMP CWFRCtrl::Close(DWORD saveOption)
{
    m_player.Unadvise();
    return CComControl<CWFRCtrl>::Close(saveOption);
}

HRESULT CWFRCtrl::OnPlayerFSCommand(BSTR command, BSTR args)
{
    Fire_OnFSCommand(command, args);
    return S_OK;
}

HRESULT CWFRCtrl::OnPlayerReadyStateChange(LONG newState)
{
    Fire_OnReadyStateChange(newState);
    return S_OK;
}

LRESULT CWFRCtrl::OnCreate()
{
    // A draw before the window existed left a player in the hidden host. That host goes, and the
    // player is made again in the control's own window; with the pointer null, OnDraw stops
    // setting the player's rectangle.
    if (m_hHostWnd) {
        delete m_hHostWnd.data();
        m_hHostWnd = nullptr;
    }
    return CreateFlash(&m_hWnd);
}

int CWFRCtrl::CreateFlash(QPointer<QWidget>* host)
{
    if (m_player.CreateFlash(host, &m_playerSink) == -1)
        return -1;
    // The stored values, each through its own setter.
    if (m_bstrMovie.Length() > 0)
        put_Movie(m_bstrMovie);
    // The player exists by now, so these reach it; each also announces a property change to
    // listeners, although the stored value stays the same.
    put_ScaleMode(m_nScaleMode);
    put_AlignMode(m_bstrAlignMode);
    put_SeamlessTabbing(m_bSeamlessTabbing);
    put_Quality(m_nQuality);
    put_BackgroundColor(m_clrBackground);
    return 0;
}

HRESULT CWFRCtrl::OnDraw(movie::DrawInfo& di)
{
    // Without a player window the first pass makes a player in the hidden host and the second
    // draws it. When creation fails nothing is drawn, and the container still gets S_OK.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_player.HasPlayerWindow()) {
            // Only a player in the hidden host takes its size from the drawing bounds.
            if (m_hHostWnd) {
                if (CComQIPtr<IOleInPlaceObject> inPlace{m_player.m_spPlayer.p})
                    inPlace->SetObjectRects(&di.bounds, &di.bounds);
            }
            if (CComQIPtr<IViewObject> view{m_player.m_spPlayer.p})
                view->Draw(di.aspect, di.painter, &di.bounds);
            return S_OK;
        }
        if (CreateFlash(&m_hHostWnd) == -1)
            break;
    }
    return S_OK;
}
