/*
 * Runs the equalizer movie in a hosted player and keeps the control's own copy of the settings
 * beside it. The movie is loaded by CreateFlash, either into the control's window from OnCreate or
 * into a hidden host when OnDraw is called with no player window. Except for the frame number, a
 * property put stores its value before trying the player, so values set early are handed over when
 * CreateFlash runs. Movie commands arrive through the event sink and end in a window drag or in an
 * event to the container. The player window's mouse events pass through OnPlayerWindowEvent first,
 * which carries on a drag the window system did not take.
 */
#include "equalizer.h"

#include "window_region.h"

#include "movie/resource.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <cstdio>

namespace {

// This number and the type below must match the MOVIE_RESOURCE entry in the module's source, since
// the pair is what CreateFlash extracts the movie by.
constexpr int kEqualizerMovieId = 202;
constexpr char kMovieType[] = "SWF";

// The window region of an all-cut picture: Qt takes an empty mask for none,
// so a mask outside the window cuts all of it.
const QRegion kNothingShown(-2, -2, 1, 1);

}  // namespace

CEqualizer::CEqualizer() : m_player([this](QEvent* event) { return OnPlayerWindowEvent(event); })
{
    m_sizeExtent = {7064, 3731};
}

ocom::ClassRegistration CEqualizer::GetRegistration()
{
    return movie::ControlRegistration(
        {
            .clsid = CLSID_Equalizer,
            .description = "Equalizer Class",
            .progId = kEqualizerProgId,
            .versionIndependentProgId = kEqualizerIndependentProgId,
            .threadingModel = "",
            .typeLib = LIBID_TONEPANELLib,
            .version = "1.0",
        },
        101);
}

std::span<const movie::PropertyMapEntry> CEqualizer::GetPropertyMap()
{
    // The returned span points into this array, so it has to be static; an automatic array would
    // be gone when the caller reads it.
    static constexpr movie::PropertyMapEntry entries[] = {
        {"_cx", 0, VT_UI4},
        {"_cy", 0, VT_UI4},
        {"_transparent", EqualizerDispid::Transparent, VT_BOOL},
        {"_scalemode", EqualizerDispid::ScaleMode, VT_I4},
        {"_quality", EqualizerDispid::Quality, VT_I4},
        {"_seamlesstabbing", EqualizerDispid::SeamlessTabbing, VT_BOOL},
        {"_alignmode", EqualizerDispid::AlignMode, VT_BSTR},
    };
    return entries;
}

// OnFinalMessage also destroys the player, so for a control that had a window this can be the
// second DestroyFlash call on the same object.
void CEqualizer::FinalRelease()
{
    CComControl<CEqualizer>::FinalRelease();
    m_player.DestroyFlash(&m_hHostWnd);
}

STDMETHODIMP CEqualizer::get_Transparent(VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = m_bTransparent ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CEqualizer::put_Transparent(VARIANT_BOOL newVal)
{
    // Any nonzero value counts as true, so a put of 1 reads back as VARIANT_TRUE, which is -1.
    // Without a player window the region update returns at once, and the stored flag takes effect
    // at the next size or position change.
    m_bTransparent = newVal != 0 ? TRUE : FALSE;
    UpdateWindowRegion(m_bTransparent, TRUE);
    PropertyChanged(EqualizerDispid::Transparent);
    return S_OK;
}

STDMETHODIMP CEqualizer::get_ScaleMode(LONG* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = m_nScaleMode;
    return S_OK;
}

STDMETHODIMP CEqualizer::put_ScaleMode(LONG newVal)
{
    m_nScaleMode = newVal;
    // The result is dropped on purpose: without a player it is E_FAIL, yet the put has succeeded
    // because CreateFlash applies the stored value later. The other stored player settings work
    // the same way.
    ApplyScaleMode();
    PropertyChanged(EqualizerDispid::ScaleMode);
    return S_OK;
}

STDMETHODIMP CEqualizer::get_AlignMode(BSTR* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = m_bstrAlignMode.Copy();
    return S_OK;
}

STDMETHODIMP CEqualizer::put_AlignMode(BSTR newVal)
{
    // The control keeps its own copy, since the caller still owns newVal; get_AlignMode likewise
    // gives out a fresh copy that its caller must free.
    m_bstrAlignMode = CComBSTR(newVal);
    ApplyAlignMode();
    PropertyChanged(EqualizerDispid::AlignMode);
    return S_OK;
}

STDMETHODIMP CEqualizer::get_SeamlessTabbing(VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = m_bSeamlessTabbing ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CEqualizer::put_SeamlessTabbing(VARIANT_BOOL newVal)
{
    m_bSeamlessTabbing = newVal != 0 ? TRUE : FALSE;
    ApplySeamlessTabbing();
    PropertyChanged(EqualizerDispid::SeamlessTabbing);
    return S_OK;
}

STDMETHODIMP CEqualizer::get_Quality(LONG* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = m_nQuality;
    return S_OK;
}

STDMETHODIMP CEqualizer::put_Quality(LONG newVal)
{
    m_nQuality = newVal;
    ApplyQuality();
    PropertyChanged(EqualizerDispid::Quality);
    return S_OK;
}

STDMETHODIMP CEqualizer::get_FrameNum(LONG* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = -1;
    // The -1 stored above also stays in place when the read or the conversion below fails.
    if (!m_player.HasPlayer())
        return S_OK;
    CComVariant value;
    HRESULT hr = m_player.Dispatch().GetPropertyByName(CComBSTR("FrameNum"), &value);
    if (FAILED(hr))
        return hr;
    hr = value.ChangeType(VT_I4);
    if (FAILED(hr))
        return hr;
    *pVal = value.lVal;
    return S_OK;
}

STDMETHODIMP CEqualizer::put_FrameNum(LONG newVal)
{
    // The frame number lives in the player alone. With no player there is nowhere to keep it, so
    // this put fails where the others succeed.
    if (!m_player.HasPlayer())
        return E_FAIL;
    CComVariant value(newVal);
    HRESULT hr = m_player.Dispatch().PutPropertyByName(CComBSTR("FrameNum"), &value);
    PropertyChanged(EqualizerDispid::FrameNum);
    return hr;
}

STDMETHODIMP CEqualizer::GetVar(BSTR bVarName, VARIANT* pVal)
{
    if (!pVal)
        return E_POINTER;
    // Done before the player test so that the caller gets an empty variant even on failure.
    // VariantInit does not free earlier contents, so pVal must not hold anything that needs
    // clearing.
    VariantInit(pVal);
    if (!m_player.HasPlayer())
        return E_FAIL;
    // A plain VARIANT, not a CComVariant: the destructor of the latter would free bVarName, which
    // belongs to the caller.
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = bVarName;  // borrowed
    return m_player.Dispatch().InvokeMethod(PlayerDispid::GetVariable, &name, 1, pVal);
}

STDMETHODIMP CEqualizer::SetVar(BSTR bValName, BSTR bValue)
{
    if (!m_player.HasPlayer())
        return E_FAIL;
    // Both variants borrow the caller's strings, so they must not be cleared here.
    VARIANT arguments[2];
    for (VARIANT& argument : arguments) {
        VariantInit(&argument);
        argument.vt = VT_BSTR;
    }
    arguments[0].bstrVal = bValName;  // borrowed
    arguments[1].bstrVal = bValue;
    return m_player.Dispatch().InvokeMethod(PlayerDispid::SetVariable, arguments, 2, nullptr);
}

HRESULT CEqualizer::PutPlayerLong(const char* name, LONG value)
{
    if (!m_player.HasPlayer())
        return E_FAIL;
    CComVariant variant(value);
    return m_player.Dispatch().PutPropertyByName(CComBSTR(name), &variant);
}

HRESULT CEqualizer::ApplyScaleMode() { return PutPlayerLong("ScaleMode", m_nScaleMode); }

HRESULT CEqualizer::ApplyQuality() { return PutPlayerLong("Quality", m_nQuality); }

HRESULT CEqualizer::ApplySeamlessTabbing() { return PutPlayerLong("SeamlessTabbing", m_bSeamlessTabbing ? 1 : 0); }

HRESULT CEqualizer::ApplyAlignMode()
{
    if (!m_player.HasPlayer())
        return E_FAIL;
    CComVariant align(static_cast<const OLECHAR*>(m_bstrAlignMode.m_str));
    // A null alignment string would give a BSTR variant with a null pointer; it is replaced so
    // that the player gets a real string.
    if (align.vt == VT_BSTR && !align.bstrVal)
        align = CComVariant("");
    return m_player.Dispatch().PutPropertyByName(CComBSTR("SAlign"), &align);
}

HRESULT CEqualizer::OnPlayerFSCommand(BSTR command, BSTR args)
{
    const std::string text = ocom::FromBSTR(command);
    // Setting bit 0x20 folds ASCII capitals to small letters, 'D' (0x44) becoming 'd' (0x64), so
    // "Drag" and "DRAG" match too. The length test comes first and keeps the four index reads in
    // range. A drag is handled here and is not relayed to the container.
    if (text.size() == 4 && (text[0] | 0x20) == 'd' && (text[1] | 0x20) == 'r' && (text[2] | 0x20) == 'a' &&
        (text[3] | 0x20) == 'g') {
        int x = 0, y = 0;
        tonepanel::ParseDragArgs(ocom::FromBSTR(args), &x, &y);
        StartDrag(x, y);
        return S_OK;
    }
    Fire_OnFSCommand(command, args);
    return S_OK;
}

HRESULT CEqualizer::OnPlayerReadyStateChange(LONG newState)
{
    Fire_OnReadyStateChange(newState);
    return S_OK;
}

// Null when the control has no window or is itself the top-level window, so neither a drag nor the
// movie's caption is applied to the control's own window.
QWidget* CEqualizer::ParentWindow() const
{
    QWidget* window = m_hWnd ? m_hWnd->window() : nullptr;
    return window != m_hWnd ? window : nullptr;
}

// The window that holds the control moves as if its caption were dragged:
// the window system moves it while the button is down; where it cannot, the
// control follows the pointer itself.
void CEqualizer::StartDrag(int x, int y)
{
    QWidget* window = ParentWindow();
    if (!window)
        return;
    // When the window system accepts the move, m_bDragging stays false and the player goes on
    // receiving its mouse events as usual.
    if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove())
        return;
    // The fallback adds the pointer's travel to the window's first position, so x and y are taken
    // as global coordinates. With the window at (100, 100) and a drag begun at (500, 400), a
    // pointer at (510, 395) puts the window at (110, 95).
    m_bDragging = true;
    m_dragStart = QPoint(x, y);
    m_windowStart = window->pos();
}

// The player window's events, before the player sees them.
bool CEqualizer::OnPlayerWindowEvent(QEvent* event)
{
    // True means the event is consumed. These are tested before the drag state, so they are kept
    // from the player whether or not a drag is running.
    if (event->type() == QEvent::ContextMenu || movie::IsRightButtonPress(event))
        return true;
    if (m_bDragging && event->type() == QEvent::MouseMove) {
        if (QWidget* window = ParentWindow()) {
            const QPoint pointer = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            window->move(m_windowStart + pointer - m_dragStart);
        }
        return true;
    }
    // The release of any button ends the drag, and it is consumed like the moves before it.
    if (m_bDragging && event->type() == QEvent::MouseButtonRelease) {
        m_bDragging = false;
        return true;
    }
    return false;
}

LRESULT CEqualizer::OnCreate()
{
    // An earlier windowless draw may have left a hidden host with a player in it. It goes first,
    // so that the player is created afresh in the control's real window.
    if (m_hHostWnd) {
        delete m_hHostWnd.data();
        m_hHostWnd = nullptr;
    }
    return CreateFlash(&m_hWnd);
}

// Returns -1 only when the player itself cannot be created. A movie that cannot be extracted still
// gives 0, because the player window is there and OnDraw can use it.
int CEqualizer::CreateFlash(QPointer<QWidget>* host)
{
    if (m_player.CreateFlash(host, &m_playerSink) == -1)
        return -1;

    if (!movie::ExtractResourceToTempFile(kEqualizerMovieId, kMovieType, &m_szMoviePath))
        return 0;
    CComVariant path(m_szMoviePath.c_str());
    m_player.Dispatch().InvokePropertyPut(PlayerDispid::Movie, &path);
    // The file goes as soon as the put returns, so the player must have finished reading it by
    // then.
    std::remove(m_szMoviePath.c_str());

    // The movie's variables can be asked for only now that it is loaded. Both are optional: one
    // that cannot be read or converted is passed over.
    CComVariant caption;
    if (SUCCEEDED(GetVar(CComBSTR("windowCaption"), &caption)) && SUCCEEDED(caption.ChangeType(VT_BSTR))) {
        if (QWidget* parent = ParentWindow())
            parent->setWindowTitle(QString::fromStdString(ocom::FromBSTR(caption.bstrVal)));
    }
    // Without this variable m_clrKey keeps its value, at first 0xFFFFFFFF. That equals
    // kKeyFromPicture, so the key is then taken from the picture itself.
    CComVariant key;
    if (SUCCEEDED(GetVar(CComBSTR("windowTransparentColor"), &key)) && SUCCEEDED(key.ChangeType(VT_UI4)))
        m_clrKey = key.ulVal;

    ApplyQuality();
    ApplyScaleMode();
    ApplyAlignMode();
    ApplySeamlessTabbing();
    return 0;
}

// The mask is built from the picture's pixels at one size, so a new size needs a new one.
void CEqualizer::OnSize() { UpdateWindowRegion(m_bTransparent, TRUE); }

void CEqualizer::OnWindowPosChanged() { UpdateWindowRegion(m_bTransparent, TRUE); }

void CEqualizer::OnFinalMessage()
{
    m_bDragging = false;
    m_player.DestroyFlash(&m_hHostWnd);
}

HRESULT CEqualizer::OnDraw(movie::DrawInfo& di)
{
    // The first pass may find no player window and create one in the hidden host; the second then
    // draws it. If creation fails, nothing is painted and the result is still S_OK.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_player.HasPlayerWindow()) {
            // The hidden host takes the size of the bounds but not their place: left 10 and right
            // 277 give a width of 267 at x 0.
            if (m_hHostWnd)
                m_hHostWnd->setGeometry(0, 0, di.bounds.right - di.bounds.left, di.bounds.bottom - di.bounds.top);
            if (CComQIPtr<IViewObject> view{m_player.m_spPlayer.p})
                view->Draw(di.aspect, di.painter, &di.bounds);
            return S_OK;
        }
        if (CreateFlash(&m_hHostWnd) == -1)
            break;
    }
    return S_OK;
}

void CEqualizer::UpdateWindowRegion(BOOL transparent, BOOL redraw)
{
    if (!m_hWnd || !m_player.HasPlayerWindow())
        return;
    if (!transparent) {
        m_hWnd->clearMask();
        m_hRgn = QRegion();
    } else {
        QImage picture;
        // A failed capture leaves the present mask and m_hRgn untouched and skips the repaint.
        if (!CapturePlayerBitmap(&picture))
            return;
        m_hRgn = tonepanel::RegionFromBitmap(picture, m_clrKey);
        m_hWnd->setMask(m_hRgn.isEmpty() ? kNothingShown : m_hRgn);
    }
    if (redraw)
        m_hWnd->update();
}

bool CEqualizer::CapturePlayerBitmap(QImage* picture) const
{
    QWidget* player = m_player.m_wndPlayer.GetWindow();
    if (!player || !m_hWnd)
        return false;
    QImage image(player->size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels. Black fills whatever the player leaves unpainted, so
    // those places are compared with the key as black.
    image.fill(Qt::black);
    player->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    *picture = std::move(image);
    return true;
}
