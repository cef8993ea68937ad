// The movie player object and its window.
#include "player_table.h"
#include "stage.h"

#include "movie/control.h"
#include "movie/movie.h"
#include "movie/player.h"

#include "com/connection_impl.h"
#include "com/object.h"
#include "com/ptr.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace movie {
namespace {

constexpr char kWindowMode[] = "Window";
constexpr char kTransparentMode[] = "Transparent";
// Stands for "no colour set": OnPaint then takes the movie's own background. It can't clash with a
// real colour, since put_BackgroundColor keeps those within 0 to 0xFFFFFF.
constexpr LONG kDefaultColor = -1;
constexpr DWORD kPlayerMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
    OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
constexpr char kPlayerUserType[] = "Movie Player";

// Takes 0xRRGGBB, so 0xFF8000 becomes red 255, green 128, blue 0. A COLORREF has red and blue the
// other way round.
QColor ColorOf(LONG rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

bool EqualsNoCase(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) &&
        std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// What the window hands the player.
class PlayerEvents {
public:
    virtual void OnPaint(QPainter& painter, const QRect& bounds) = 0;
    virtual void OnMouse(QEvent::Type type, QPointF position, QPoint screen, bool buttonDown) = 0;
    virtual Qt::CursorShape OnCursor(QPointF position) = 0;
    // True when the movie used the key.
    virtual bool OnKey(int key, Qt::KeyboardModifiers modifiers) = 0;
    virtual void OnFocus(bool hasFocus, bool backward) = 0;

protected:
    ~PlayerEvents() = default;
};

// The player's own window. It may be told to go while one of its own event
// handlers runs (a container that closes the player from an FSCommand); it
// then goes once the handler has returned.
class PlayerWindow final : public QWidget {
public:
    PlayerWindow(QWidget* parent, PlayerEvents* player) : QWidget(parent), m_player(player)
    {
        setMouseTracking(true);
        // Qt then leaves the old pixels in place, as OnPaint fills the whole area. DoVerb and
        // put_WMode turn this off for the transparent mode, which fills nothing.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // The caller must not touch the pointer afterwards. The link to the player is cut first,
    // because hiding or deleting the window can raise further events, and those must not reach a
    // player that may be going too.
    void Destroy()
    {
        m_player = nullptr;
        if (m_eventDepth == 0) {
            delete this;
            return;
        }
        hide();
        // Without a parent, the window can't be deleted along with the container's widget while
        // its handler is still on the stack.
        setParent(nullptr);
        deleteLater();
    }

protected:
    // Tab and Shift+Tab go to the movie first, which moves its own focus.
    bool event(QEvent* event) override
    {
        // QWidget::event uses Tab to move the focus between widgets before keyPressEvent would see
        // it, so the movie has to be asked here. A key it declines goes on to Qt's own handling.
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && DeliverKey(key))
                return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!DeliverKey(event))
            QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        if (m_player)
            m_player->OnFocus(true, event->reason() == Qt::BacktabFocusReason);
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        if (m_player)
            m_player->OnFocus(false, false);
        QWidget::focusOutEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_player)
            return;
        QPainter painter(this);
        m_player->OnPaint(painter, rect());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            Deliver(QEvent::MouseButtonPress, event, true);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_player)
            return;
        setCursor(m_player->OnCursor(event->position()));
        // A move event has no button of its own, so the held state comes from buttons().
        Deliver(QEvent::MouseMove, event, (event->buttons() & Qt::LeftButton) != 0);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            Deliver(QEvent::MouseButtonRelease, event, false);
    }

private:
    // While OnKey runs, the raised depth makes Destroy postpone the deletion, so m_eventDepth is
    // still there to be lowered when a sink closes the player meanwhile. m_player may be null by
    // then and isn't used again.
    bool DeliverKey(QKeyEvent* event)
    {
        if (!m_player)
            return false;
        ++m_eventDepth;
        const bool used = m_player->OnKey(event->key(), event->modifiers());
        --m_eventDepth;
        return used;
    }
    void Deliver(QEvent::Type type, QMouseEvent* event, bool buttonDown)
    {
        if (!m_player)
            return;
        ++m_eventDepth;
        m_player->OnMouse(type, event->position(), event->globalPosition().toPoint(), buttonDown);
        --m_eventDepth;
    }

    PlayerEvents* m_player;
    // Key and mouse handlers now on the stack; at 0 Destroy deletes at once.
    int m_eventDepth = 0;
};

}  // namespace

// COM calls from the container, events from PlayerWindow and the ticks of two timers all end up in
// one Movie. put_Movie loads it, m_startTimer starts it from the event loop, and m_frameTimer then
// steps its frames through ShowFrame. Input, start, frame changes and SetVariable go through
// CallIn, because a sink of FSCommand can load another movie or drop the last reference in the
// middle of them. The window is made by DoVerb and ends with Close, InPlaceDeactivate or
// FinalRelease; Draw paints without one.
class CMoviePlayer : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDispatchImpl<CMoviePlayer, IMoviePlayer>,
                     public IOleObject,
                     public IOleInPlaceObject,
                     public IViewObject,
                     public IPersistPropertyBag,
                     public IConnectionPointContainerImpl<CMoviePlayer>,
                     public IConnectionPointImpl<CMoviePlayer, &DIID__IMoviePlayerEvents>,
                     public MovieSite,
                     private PlayerEvents {
public:
    DECLARE_AGGREGATABLE(CMoviePlayer)

    BEGIN_COM_MAP(CMoviePlayer)
    COM_INTERFACE_ENTRY(IMoviePlayer)
    COM_INTERFACE_ENTRY2(IDispatch, IMoviePlayer)
    MOVIE_CONTROL_INTERFACE_ENTRIES()
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CMoviePlayer)
    CONNECTION_POINT_ENTRY(DIID__IMoviePlayerEvents)
    END_CONNECTION_POINT_MAP()

    CMoviePlayer()
    {
        m_frameTimer.callOnTimeout([this] { NextFrame(); });
        m_startTimer.setSingleShot(true);
        m_startTimer.callOnTimeout([this] { StartMovie(); });
    }

    // The timers stop first, so that neither can call into a half-released object; the window goes
    // before the movie it draws.
    void FinalRelease()
    {
        m_frameTimer.stop();
        m_startTimer.stop();
        DestroyWindow();
        m_site.Release();
        m_movie.reset();
        m_retired.clear();
    }

    // IMoviePlayer
    STDMETHOD(get_ReadyState)(LONG* state) override
    {
        if (!state)
            return E_POINTER;
        *state = m_movie ? kReadyStateComplete : kReadyStateLoading;
        return S_OK;
    }
    STDMETHOD(get_Movie)(BSTR* path) override { return CopyText(m_moviePath, path); }
    // Opens the new movie before touching the old one, so a path that fails leaves the current
    // movie, its path and its playing state as they were. An empty path unloads the movie. A
    // loaded movie starts out playing, at frame 0.
    STDMETHOD(put_Movie)(BSTR path) override
    {
        std::string text = ocom::FromBSTR(path);
        std::unique_ptr<Movie> movie;
        if (!text.empty()) {
            movie = OpenMovie(text, this);
            if (!movie)
                return E_FAIL;
        }
        // A sink can get here from inside a call into the old movie, so that movie goes to Retire
        // instead of being destroyed by the assignment below.
        Retire(std::move(m_movie));
        m_movie = std::move(movie);
        m_moviePath = text;
        UpdateFocusPolicy();
        m_frame = 0;
        m_frameTimer.stop();
        m_playing = m_movie != nullptr;
        if (m_movie)
            m_startTimer.start(0);  // the first frame is entered from the event loop
        Invalidate();
        return S_OK;
    }
    STDMETHOD(get_FrameNum)(LONG* frame) override
    {
        if (!frame)
            return E_POINTER;
        *frame = m_movie ? m_frame : -1;
        return S_OK;
    }
    STDMETHOD(put_FrameNum)(LONG frame) override
    {
        if (!m_movie)
            return E_FAIL;
        // Out-of-range frames are clamped: with 10 frames, 25 shows frame 9 and -3 shows frame 0.
        ShowFrame(std::clamp<LONG>(frame, 0, m_movie->FrameCount() - 1));
        return S_OK;
    }
    STDMETHOD(get_Playing)(VARIANT_BOOL* playing) override { return IsPlaying(playing); }
    STDMETHOD(put_Playing)(VARIANT_BOOL playing) override
    {
        // Without a movie the flag stays false, yet the call succeeds. Before StartMovie has run,
        // the flag is just remembered and no timer starts.
        m_playing = playing != VARIANT_FALSE && m_movie;
        RunFrameTimer();
        return S_OK;
    }
    STDMETHOD(get_Quality)(LONG* quality) override { return CopyLong(m_quality, quality); }
    STDMETHOD(put_Quality)(LONG quality) override
    {
        m_quality = quality;
        Invalidate();
        return S_OK;
    }
    STDMETHOD(get_ScaleMode)(LONG* mode) override { return CopyLong(m_scaleMode, mode); }
    STDMETHOD(put_ScaleMode)(LONG mode) override
    {
        m_scaleMode = mode;
        Invalidate();
        return S_OK;
    }
    STDMETHOD(get_SAlign)(BSTR* align) override { return CopyText(m_align, align); }
    STDMETHOD(put_SAlign)(BSTR align) override
    {
        m_align = ocom::FromBSTR(align);
        Invalidate();
        return S_OK;
    }
    STDMETHOD(get_BackgroundColor)(LONG* color) override { return CopyLong(m_background, color); }
    STDMETHOD(put_BackgroundColor)(LONG color) override
    {
        // Any negative value means the default colour; otherwise the top byte is dropped, so
        // 0x01336699 is kept as 0x336699.
        m_background = color < 0 ? kDefaultColor : (color & 0xFFFFFF);
        Invalidate();
        return S_OK;
    }
    STDMETHOD(get_WMode)(BSTR* mode) override { return CopyText(m_windowMode, mode); }
    STDMETHOD(put_WMode)(BSTR mode) override
    {
        m_windowMode = ocom::FromBSTR(mode);
        // An existing window was set up for the old mode: transparent painting needs Qt to prepare
        // the area first, opaque painting doesn't.
        if (m_window)
            m_window->setAttribute(Qt::WA_OpaquePaintEvent, !IsTransparent());
        Invalidate();
        return S_OK;
    }
    STDMETHOD(Play)() override { return put_Playing(VARIANT_TRUE); }
    STDMETHOD(IsPlaying)(VARIANT_BOOL* playing) override
    {
        if (!playing)
            return E_POINTER;
        *playing = m_playing ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHOD(SetVariable)(BSTR name, BSTR value) override
    {
        if (!m_movie)
            return E_FAIL;
        CallIn([&](Movie& movie) { movie.SetVariable(ocom::FromBSTR(name), ocom::FromBSTR(value)); });
        return S_OK;
    }
    STDMETHOD(GetVariable)(BSTR name, BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        std::string text;
        if (!m_movie || !m_movie->GetVariable(ocom::FromBSTR(name), &text))
            return E_FAIL;
        *value = ocom::ToBSTR(text);
        return S_OK;
    }
    STDMETHOD(get_SeamlessTabbing)(VARIANT_BOOL* seamless) override
    {
        if (!seamless)
            return E_POINTER;
        *seamless = m_seamlessTabbing ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHOD(put_SeamlessTabbing)(VARIANT_BOOL seamless) override
    {
        m_seamlessTabbing = seamless != VARIANT_FALSE;
        return S_OK;
    }

    // IOleObject
    STDMETHOD(SetClientSite)(IOleClientSite* site) override
    {
        m_site = site;
        return S_OK;
    }
    STDMETHOD(GetClientSite)(IOleClientSite** site) override { return m_site.CopyTo(site); }
    // The showing verbs are treated alike: create the window on first use, move it under another
    // parent if one is given, place it and show it. The parent is required for the first call and
    // may be null later. Without posRect the window takes the movie's stage size.
    STDMETHOD(DoVerb)(LONG verb, QWidget* parent, LPCRECT posRect) override
    {
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_UIACTIVATE:
        case OLEIVERB_INPLACEACTIVATE: break;
        case OLEIVERB_HIDE:
            if (m_window)
                m_window->hide();
            return S_OK;
        default: return OLEOBJ_E_INVALIDVERB;
        }
        if (!m_window) {
            if (!parent)
                return E_INVALIDARG;
            m_window = new PlayerWindow(parent, this);
            m_window->setAttribute(Qt::WA_OpaquePaintEvent, !IsTransparent());
            UpdateFocusPolicy();
        } else if (parent && m_window->parentWidget() != parent) {
            m_window->setParent(parent);
        }
        if (posRect)
            m_window->setGeometry(FromRect(*posRect));
        else if (m_movie)
            m_window->resize(m_movie->StageSize());
        // Needed after a change of parent too, since QWidget::setParent hides the widget.
        m_window->show();
        return S_OK;
    }
    STDMETHOD(Close)(DWORD) override
    {
        DestroyWindow();
        m_site.Release();
        return S_OK;
    }
    STDMETHOD(GetUserClassID)(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_MoviePlayer;
        return S_OK;
    }
    // The form is ignored, so the short and the full name are the same. The caller frees the text
    // with CoTaskMemFree.
    STDMETHOD(GetUserType)(DWORD, LPOLESTR* userType) override
    {
        if (!userType)
            return E_POINTER;
        std::u16string text = ocom::Utf8ToWide(kPlayerUserType);
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = 0;
        *userType = copy;
        return S_OK;
    }
    STDMETHOD(SetExtent)(DWORD aspect, SIZEL* size) override
    {
        if (!size)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        m_extent = *size;
        return S_OK;
    }
    STDMETHOD(GetExtent)(DWORD aspect, SIZEL* size) override
    {
        if (!size)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        *size = m_extent;
        // An extent of 0 by 0 means none was set, so the stage size is reported, converted from
        // pixels. An extent with just one side 0 is returned as it is.
        if (m_movie && m_extent.cx == 0 && m_extent.cy == 0)
            *size = {PixelsToHimetric(m_movie->StageSize().width()), PixelsToHimetric(m_movie->StageSize().height())};
        return S_OK;
    }
    STDMETHOD(GetMiscStatus)(DWORD, DWORD* status) override
    {
        if (!status)
            return E_POINTER;
        *status = kPlayerMiscStatus;
        return S_OK;
    }

    // IOleInPlaceObject
    STDMETHOD(GetWindow)(QWidget** window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_window.data();
        return *window ? S_OK : E_FAIL;
    }
    // Unlike Close, this keeps the client site; the movie stays loaded in both cases, so DoVerb
    // can show it again.
    STDMETHOD(InPlaceDeactivate)() override
    {
        DestroyWindow();
        return S_OK;
    }
    STDMETHOD(SetObjectRects)(LPCRECT pos, LPCRECT) override
    {
        if (!pos)
            return E_POINTER;
        if (m_window)
            m_window->setGeometry(FromRect(*pos));
        return S_OK;
    }

    // IViewObject
    STDMETHOD(Draw)(DWORD, QPainter* painter, LPCRECT bounds) override
    {
        if (!painter || !bounds)
            return E_INVALIDARG;
        OnPaint(*painter, FromRect(*bounds));
        return S_OK;
    }

    // IPersistPropertyBag
    STDMETHOD(GetClassID)(CLSID* clsid) override { return GetUserClassID(clsid); }
    STDMETHOD(InitNew)() override
    {
        put_Movie(nullptr);
        m_quality = 1;
        m_scaleMode = 0;
        m_align.clear();
        m_background = kDefaultColor;
        m_windowMode = kWindowMode;
        m_seamlessTabbing = true;
        return S_OK;
    }
    // Walks the dispatch table, so a writable property added there is loaded with no change here.
    // One that the bag lacks keeps its present value, and one whose setter fails is passed over:
    // Load still returns S_OK.
    STDMETHOD(Load)(IPropertyBag* bag) override
    {
        if (!bag)
            return E_POINTER;
        CComPtr<IDispatch> self;
        // This asks the object's own interface map. When the player is aggregated, a plain
        // QueryInterface would go to the outer object, whose IDispatch may be another one.
        _InternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
        for (const ocom::DispEntry& entry : ocom::DispatchTraits<IMoviePlayer>::entries()) {
            if (entry.kind != DISPATCH_PROPERTYPUT)
                continue;
            CComVariant value;
            CComBSTR name(entry.name);
            if (SUCCEEDED(bag->Read(name, &value)))
                ocom::DispatchInvoke(self, entry.id, DISPATCH_PROPERTYPUT, nullptr, static_cast<VARIANT&>(value));
        }
        return S_OK;
    }
    // The counterpart of Load. FrameNum is left out, so a restored movie begins at frame 0. A
    // property that can't be read is skipped, but a failed write ends the save, with the earlier
    // ones already in the bag.
    STDMETHOD(Save)(IPropertyBag* bag, BOOL, BOOL) override
    {
        if (!bag)
            return E_POINTER;
        CComPtr<IDispatch> self;
        _InternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
        for (const ocom::DispEntry& entry : ocom::DispatchTraits<IMoviePlayer>::entries()) {
            if (entry.kind != DISPATCH_PROPERTYPUT || entry.id == PlayerDispid::FrameNum)
                continue;
            CComVariant value;
            if (FAILED(ocom::DispatchInvoke(self, entry.id, DISPATCH_PROPERTYGET, &value)))
                continue;
            CComBSTR name(entry.name);
            HRESULT hr = bag->Write(name, &value);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    // MovieSite
    void FSCommand(const std::string& command, const std::string& args) override
    {
        CComPtr<IUnknown> keep(GetControllingUnknown());  // a sink may drop the last outside reference
        CComBSTR commandText(command), argsText(args);
        FireEvent(PlayerDispid::FSCommand, static_cast<BSTR>(commandText), static_cast<BSTR>(argsText));
    }
    void Invalidate() override
    {
        if (m_window)
            m_window->update();
    }
    QPoint StageToScreen(QPointF stage) const override
    {
        // Without a movie or a window the result is the point (0, 0). Otherwise the transform is
        // the one used for painting, so the point matches what is on the screen.
        if (!m_movie || !m_window)
            return {};
        const QTransform toWindow =
            StageTransform(m_movie->StageSize(), m_window->rect(), StageScaleOf(m_scaleMode), m_align);
        return m_window->mapToGlobal(toWindow.map(stage).toPoint());
    }

private:
    // PlayerEvents
    void OnPaint(QPainter& painter, const QRect& bounds) override
    {
        // Draw passes in the container's painter, so whatever is changed here has to be put back
        // by restore.
        painter.save();
        painter.setClipRect(bounds);
        const QColor background = m_background != kDefaultColor ? ColorOf(m_background)
            : m_movie                                           ? m_movie->Background()
                                                                : QColor(Qt::white);
        if (!IsTransparent())
            painter.fillRect(bounds, background);
        if (m_movie) {
            // Qualities 0 and 2 draw without smoothing, all other values with it.
            const bool smooth = m_quality != 0 && m_quality != 2;
            painter.setRenderHint(QPainter::Antialiasing, smooth);
            painter.setRenderHint(QPainter::TextAntialiasing, smooth);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            // Passing true multiplies the stage transform onto the painter's current one, so an
            // offset or scale set by the container still holds. The clip was set before this, in
            // the coordinates of bounds.
            painter.setTransform(StageTransform(m_movie->StageSize(), bounds, StageScaleOf(m_scaleMode), m_align),
                                 true);
            m_movie->Paint(painter);
        }
        painter.restore();
    }
    void OnMouse(QEvent::Type type, QPointF position, QPoint screen, bool buttonDown) override
    {
        QPointF stage;
        if (!ToStage(position, &stage))
            return;
        CallIn([&](Movie& movie) {
            switch (type) {
            case QEvent::MouseButtonPress: movie.MousePress(stage, screen); break;
            case QEvent::MouseMove: movie.MouseMove(stage, screen, buttonDown); break;
            case QEvent::MouseButtonRelease: movie.MouseRelease(stage, screen); break;
            default: break;
            }
        });
    }
    bool OnKey(int key, Qt::KeyboardModifiers modifiers) override
    {
        bool used = false;
        CallIn([&](Movie& movie) { used = movie.KeyPress(key, modifiers); });
        return used;
    }
    void OnFocus(bool hasFocus, bool backward) override
    {
        CallIn([&](Movie& movie) { movie.FocusChanged(hasFocus, backward); });
    }
    Qt::CursorShape OnCursor(QPointF position) override
    {
        QPointF stage;
        return m_movie && ToStage(position, &stage) ? m_movie->CursorAt(stage) : Qt::ArrowCursor;
    }

    // Inverts the transform used for painting, so a click lands on what is drawn there. With a
    // window of zero width the show-all scale is 0, which has no inverse; the result is then false
    // and OnMouse drops the event.
    bool ToStage(QPointF position, QPointF* stage) const
    {
        if (!m_movie || !m_window)
            return false;
        bool invertible = false;
        QTransform toStage = StageTransform(m_movie->StageSize(), m_window->rect(), StageScaleOf(m_scaleMode), m_align)
                                 .inverted(&invertible);
        if (!invertible)
            return false;
        *stage = toStage.map(position);
        return true;
    }

    // Runs f on the movie. A movie replaced or released while f runs (from
    // a sink of its commands) is kept until f has returned.
    template <class F>
    void CallIn(F&& f)
    {
        if (!m_movie)
            return;
        // A local, so it is released after m_retired has been cleared; if a sink dropped the last
        // outside reference, the player goes when its members are no longer needed here.
        CComPtr<IUnknown> keep(GetControllingUnknown());
        // m_movie may change while f runs, but Retire keeps the old object alive, so this pointer
        // stays valid.
        Movie* movie = m_movie.get();
        ++m_callDepth;
        f(*movie);
        // Calls can nest, for example when a sink calls SetVariable from an FSCommand. From depth
        // 2 the inner return brings the count to 1 and keeps the retired movies, which the outer
        // call may still be running; at 0 they go.
        if (--m_callDepth == 0)
            m_retired.clear();
    }
    // With no call running, the movie is destroyed with the parameter on return.
    void Retire(std::unique_ptr<Movie> movie)
    {
        if (movie && m_callDepth > 0)
            m_retired.push_back(std::move(movie));
    }

    // Tells the container that the movie is ready, then starts it. A sink of the event may unload
    // the movie, so CallIn looks at m_movie afresh.
    void StartMovie()
    {
        if (!m_movie)
            return;
        CComPtr<IUnknown> keep(GetControllingUnknown());
        FireEvent(PlayerDispid::OnReadyStateChange, kReadyStateComplete);
        CallIn([](Movie& movie) { movie.Start(); });
        // A single-shot timer is already inactive when its handler runs, so the isActive test in
        // RunFrameTimer lets the frames begin here.
        RunFrameTimer();
    }
    // Brings the frame timer in line with m_playing. A movie of one frame needs no timer, and one
    // that hasn't started must wait for StartMovie. The interval is in whole milliseconds: 12
    // frames a second give 83, and a rate of 0 is taken as 1, which gives 1000 and avoids a
    // division by zero.
    void RunFrameTimer()
    {
        if (m_playing && m_movie && m_movie->FrameCount() > 1 && !m_startTimer.isActive())
            m_frameTimer.start(1000 / std::max(1, m_movie->FramesPerSecond()));
        else
            m_frameTimer.stop();
    }
    void NextFrame()
    {
        // After the last frame comes the first: with 10 frames, (9 + 1) % 10 is 0.
        if (m_movie)
            ShowFrame((m_frame + 1) % m_movie->FrameCount());
    }
    void ShowFrame(LONG frame)
    {
        // Set before the call, so a sink that reads FrameNum from a command of this frame gets the
        // new number.
        m_frame = frame;
        CallIn([frame](Movie& movie) { movie.ShowFrame(frame); });
        Invalidate();
    }

    // A movie that takes the keyboard gets it through the window.
    void UpdateFocusPolicy()
    {
        // Depends on both the movie and the window, so put_Movie and DoVerb each call this; either
        // may come first.
        if (m_window)
            m_window->setFocusPolicy(m_movie && m_movie->TakesFocus() ? Qt::StrongFocus : Qt::NoFocus);
    }
    void DestroyWindow()
    {
        if (auto* window = static_cast<PlayerWindow*>(m_window.data()))
            window->Destroy();
        // Destroy may postpone the deletion, and until then the QPointer wouldn't clear by itself.
        m_window = nullptr;
    }
    bool IsTransparent() const { return EqualsNoCase(m_windowMode, kTransparentMode); }

    static HRESULT CopyLong(LONG value, LONG* target)
    {
        if (!target)
            return E_POINTER;
        *target = value;
        return S_OK;
    }
    static HRESULT CopyText(const std::string& value, BSTR* target)
    {
        if (!target)
            return E_POINTER;
        *target = ocom::ToBSTR(value);
        return *target ? S_OK : E_OUTOFMEMORY;
    }

    std::unique_ptr<Movie> m_movie;
    std::vector<std::unique_ptr<Movie>> m_retired;
    int m_callDepth = 0;
    std::string m_moviePath;
    LONG m_frame = 0;
    bool m_playing = false;
    LONG m_quality = 1;
    LONG m_scaleMode = 0;
    std::string m_align;
    LONG m_background = kDefaultColor;
    std::string m_windowMode = kWindowMode;
    bool m_seamlessTabbing = true;
    SIZEL m_extent{0, 0};
    CComPtr<IOleClientSite> m_site;
    // A QPointer, because the container's widget, as the parent, may delete the window first.
    QPointer<QWidget> m_window;
    QTimer m_frameTimer;
    QTimer m_startTimer;
};

}  // namespace movie

HRESULT MoviePlayerGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_MoviePlayer))
        return CLASS_E_CLASSNOTAVAILABLE;
    CComObject<CComClassFactory>* factory = nullptr;
    HRESULT hr = CComObject<CComClassFactory>::CreateInstance(&factory);
    if (FAILED(hr))
        return hr;
    factory->SetCreator(&ocom::CreateComInstance<movie::CMoviePlayer>);
    // This reference keeps the factory alive over QueryInterface. If that fails, the Release below
    // frees the factory; if it succeeds, the caller's reference remains.
    factory->AddRef();
    hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}
