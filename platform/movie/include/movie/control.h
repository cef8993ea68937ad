// The windowed-control side of the control interfaces (com/ole.h), in
// the role of the control templates of a COM framework: a control gets a
// window of its own when its container activates it, draws through its
// OnDraw with or without that window, loads and saves the properties of its
// property map, and tells the sinks of IPropertyNotifySink when a property
// changed. A control class T derives from CComControl<T>, lists the
// interfaces in its COM map and may define
//   LRESULT OnCreate();          // the window exists; -1 refuses it
//   void OnSize(); void OnWindowPosChanged();
//   void OnFinalMessage();       // the window is gone
//   HRESULT OnDraw(DrawInfo& di);
//   static std::span<const PropertyMapEntry> GetPropertyMap();
// and must call CComControl<T>::FinalRelease from its own FinalRelease.
// UI thread only.
#pragma once

#include "movie/ole_control.h"
#include "movie/player.h"

#include "com/connection_impl.h"
#include "com/dispatch_impl.h"
#include "com/ptr.h"
#include "com/registration.h"
#include "com/variant.h"

#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <span>

namespace movie {

// Arguments of a control's OnDraw.
struct DrawInfo {
    DWORD aspect = DVASPECT_CONTENT;
    QPainter* painter = nullptr;
    RECT bounds{};
};

// What a control's own window tells its control.
class ControlWindowOwner {
public:
    virtual void OnWindowResized() = 0;
    virtual void OnWindowMoved() = 0;
    virtual void OnWindowPaint(QPainter& painter, const QRect& rect) = 0;
    // The window is being destroyed (the final message).
    virtual void OnWindowDestroyed() = 0;

protected:
    ~ControlWindowOwner() = default;
};

// A control's own window.
class OMOVIE_API CControlWindow : public QWidget {
public:
    CControlWindow(QWidget* parent, ControlWindowOwner* owner);
    // Tells the owner, unless detached.
    ~CControlWindow() override;
    void Detach() { m_owner = nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ControlWindowOwner* m_owner;
};

// A window of someone else whose events a control sees first (its
// alternate message map): the handler returns true for an event that must
// not reach the window.
class OMOVIE_API CContainedWindow : public QObject {
public:
    using Handler = std::function<bool(QEvent* event)>;

    explicit CContainedWindow(Handler handler);
    ~CContainedWindow() override;

    BOOL SubclassWindow(QWidget* window);
    QWidget* UnsubclassWindow();
    // Null once the window is gone.
    QWidget* GetWindow() const { return m_window.data(); }
    bool IsWindow() const { return !m_window.isNull(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    Handler m_handler;
};

// One stored property: "_cx" and "_cy" are the extent, every other name is
// read and written through the control's IDispatch property of dispid.
struct PropertyMapEntry {
    const char* name;
    DISPID dispid;
    VARTYPE vt;
};

// The registration of a control class: what base names, and the keys that
// make it a control: "Control" and "Insertable" (under its ProgID too), its
// toolbox picture in the module and its drawing status bits (131473).
OMOVIE_API ocom::ClassRegistration ControlRegistration(ocom::ClassRegistration base, int toolboxBitmap);

// A press of the right mouse button, which the movie controls keep from
// their players.
OMOVIE_API bool IsRightButtonPress(const QEvent* event);

// The control interfaces of CComControl (and of the player), for a COM map.
#define MOVIE_CONTROL_INTERFACE_ENTRIES()                                                                              \
    COM_INTERFACE_ENTRY(IOleObject)                                                                                    \
    COM_INTERFACE_ENTRY(IOleInPlaceObject)                                                                             \
    COM_INTERFACE_ENTRY(IOleWindow)                                                                                    \
    COM_INTERFACE_ENTRY(IViewObject)                                                                                   \
    COM_INTERFACE_ENTRY(IPersistPropertyBag)                                                                           \
    COM_INTERFACE_ENTRY(IPersist)                                                                                      \
    COM_INTERFACE_ENTRY(IConnectionPointContainer)

// HIMETRIC (0.01 mm) and pixels at the screen's 96 dots per inch.
inline LONG HimetricToPixels(LONG himetric)
{
    return static_cast<LONG>((static_cast<long long>(himetric) * 96 + 1270) / 2540);
}
inline LONG PixelsToHimetric(LONG pixels)
{
    return static_cast<LONG>((static_cast<long long>(pixels) * 2540 + 48) / 96);
}

// A RECT from a Qt rectangle and back.
inline RECT ToRect(const QRect& rect) { return RECT{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1}; }
inline QRect FromRect(const RECT& rect)
{
    return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

template <class T>
class CComControl : public IOleObject,
                    public IOleInPlaceObject,
                    public IViewObject,
                    public IPersistPropertyBag,
                    public IConnectionPointImpl<T, &IID_IPropertyNotifySink>,
                    public ControlWindowOwner {
public:
    CComControl() = default;
    ~CComControl()
    {
        // A T that forgot FinalRelease: the window goes without its final message.
        if (auto* window = dynamic_cast<CControlWindow*>(m_hWnd.data())) {
            window->Detach();
            delete window;
        }
    }

    void FinalRelease()
    {
        InPlaceDeactivate();
        m_spClientSite.Release();
    }

    // Framework defaults that T may hide.
    LRESULT OnCreate() { return 0; }
    void OnSize() {}
    void OnWindowPosChanged() {}
    void OnFinalMessage() {}
    HRESULT OnDraw(DrawInfo&) { return S_OK; }
    static std::span<const PropertyMapEntry> GetPropertyMap() { return {}; }

    // IOleObject
    STDMETHOD(SetClientSite)(IOleClientSite* site) override
    {
        m_spClientSite = site;
        return S_OK;
    }
    STDMETHOD(GetClientSite)(IOleClientSite** site) override { return m_spClientSite.CopyTo(site); }
    STDMETHOD(DoVerb)(LONG verb, QWidget* parent, LPCRECT posRect) override
    {
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_UIACTIVATE:
        case OLEIVERB_INPLACEACTIVATE: return InPlaceActivate(parent, posRect);
        case OLEIVERB_HIDE:
            if (m_hWnd)
                m_hWnd->hide();
            return S_OK;
        default: return OLEOBJ_E_INVALIDVERB;
        }
    }
    STDMETHOD(Close)(DWORD) override
    {
        InPlaceDeactivate();
        m_spClientSite.Release();
        return S_OK;
    }
    STDMETHOD(GetUserClassID)(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = T::GetObjectCLSID();
        return S_OK;
    }
    STDMETHOD(GetUserType)(DWORD form, LPOLESTR* userType) override
    {
        return OleRegGetUserType(T::GetObjectCLSID(), form, userType);
    }
    STDMETHOD(SetExtent)(DWORD aspect, SIZEL* size) override
    {
        if (!size)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        m_sizeExtent = *size;
        return S_OK;
    }
    STDMETHOD(GetExtent)(DWORD aspect, SIZEL* size) override
    {
        if (!size)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        *size = m_sizeExtent;
        return S_OK;
    }
    STDMETHOD(GetMiscStatus)(DWORD aspect, DWORD* status) override
    {
        return OleRegGetMiscStatus(T::GetObjectCLSID(), aspect, status);
    }

    // IOleInPlaceObject
    STDMETHOD(GetWindow)(QWidget** window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_hWnd.data();
        return *window ? S_OK : E_FAIL;
    }
    STDMETHOD(InPlaceDeactivate)() override
    {
        if (QWidget* window = m_hWnd.data())
            delete window;  // its final message clears m_hWnd
        m_hWnd = nullptr;
        return S_OK;
    }
    STDMETHOD(SetObjectRects)(LPCRECT pos, LPCRECT) override
    {
        if (!pos)
            return E_POINTER;
        if (m_hWnd)
            m_hWnd->setGeometry(FromRect(*pos));
        return S_OK;
    }

    // IViewObject
    STDMETHOD(Draw)(DWORD aspect, QPainter* painter, LPCRECT bounds) override
    {
        if (!painter || !bounds)
            return E_INVALIDARG;
        DrawInfo di{aspect, painter, *bounds};
        return static_cast<T*>(this)->OnDraw(di);
    }

    // IPersistPropertyBag
    STDMETHOD(GetClassID)(CLSID* clsid) override { return GetUserClassID(clsid); }
    STDMETHOD(InitNew)() override
    {
        m_bRequiresSave = FALSE;
        return S_OK;
    }
    // Names the bag lacks keep their values; a put that fails ends the load.
    STDMETHOD(Load)(IPropertyBag* bag) override
    {
        if (!bag)
            return E_POINTER;
        CComPtr<IDispatch> self = OwnDispatch();
        for (const PropertyMapEntry& entry : T::GetPropertyMap()) {
            CComVariant value;
            CComBSTR name(entry.name);
            if (FAILED(bag->Read(name, &value)))
                continue;
            if (FAILED(value.ChangeType(entry.vt)))
                return E_INVALIDARG;
            HRESULT hr = S_OK;
            if (IsExtent(entry.name, 'x'))
                m_sizeExtent.cx = value.lVal;
            else if (IsExtent(entry.name, 'y'))
                m_sizeExtent.cy = value.lVal;
            else
                hr = ocom::DispatchInvoke(self, entry.dispid, DISPATCH_PROPERTYPUT, nullptr,
                                          static_cast<VARIANT&>(value));
            if (FAILED(hr))
                return hr;
        }
        m_bRequiresSave = FALSE;
        return S_OK;
    }
    STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL) override
    {
        if (!bag)
            return E_POINTER;
        CComPtr<IDispatch> self = OwnDispatch();
        for (const PropertyMapEntry& entry : T::GetPropertyMap()) {
            CComVariant value;
            HRESULT hr = S_OK;
            if (IsExtent(entry.name, 'x'))
                value = CComVariant(static_cast<LONG>(m_sizeExtent.cx));
            else if (IsExtent(entry.name, 'y'))
                value = CComVariant(static_cast<LONG>(m_sizeExtent.cy));
            else
                hr = ocom::DispatchInvoke(self, entry.dispid, DISPATCH_PROPERTYGET, &value);
            if (FAILED(hr))
                return hr;
            CComBSTR name(entry.name);
            hr = bag->Write(name, &value);
            if (FAILED(hr))
                return hr;
        }
        if (clearDirty)
            m_bRequiresSave = FALSE;
        return S_OK;
    }

    // What a setter does once it stored a value: the control is dirty, the
    // sinks hear of it and the window is drawn again.
    void PropertyChanged(DISPID dispid)
    {
        SetDirty(TRUE);
        FireOnChanged(dispid);
        FireViewChange();
    }
    void SetDirty(BOOL dirty) { m_bRequiresSave = dirty; }
    BOOL GetDirty() const { return m_bRequiresSave; }
    // Tells every IPropertyNotifySink, in the order they connected.
    HRESULT FireOnChanged(DISPID dispid)
    {
        for (const CComPtr<IUnknown>& sink : this->m_connectionPoint.Sinks())
            static_cast<IPropertyNotifySink*>(sink.p)->OnChanged(dispid);
        return S_OK;
    }
    // Asks for a redraw of the control's window.
    void FireViewChange()
    {
        if (m_hWnd)
            m_hWnd->update();
    }

    // ControlWindowOwner
    void OnWindowResized() override { static_cast<T*>(this)->OnSize(); }
    void OnWindowMoved() override { static_cast<T*>(this)->OnWindowPosChanged(); }
    void OnWindowPaint(QPainter& painter, const QRect& rect) override
    {
        DrawInfo di{DVASPECT_CONTENT, &painter, ToRect(rect)};
        static_cast<T*>(this)->OnDraw(di);
    }
    void OnWindowDestroyed() override
    {
        m_hWnd = nullptr;
        static_cast<T*>(this)->OnFinalMessage();
    }

    QPointer<QWidget> m_hWnd;  // the control's own window while in place
    CComPtr<IOleClientSite> m_spClientSite;
    SIZEL m_sizeExtent{2540, 2540};
    BOOL m_bRequiresSave = FALSE;

private:
    HRESULT InPlaceActivate(QWidget* parent, LPCRECT posRect)
    {
        QRect place = posRect ? FromRect(*posRect)
                              : QRect(0, 0, HimetricToPixels(m_sizeExtent.cx), HimetricToPixels(m_sizeExtent.cy));
        if (m_hWnd) {
            if (parent && m_hWnd->parentWidget() != parent)
                m_hWnd->setParent(parent);
            m_hWnd->setGeometry(place);
            m_hWnd->show();
            return S_OK;
        }
        if (!parent)
            return E_INVALIDARG;
        auto* window = new CControlWindow(parent, this);
        window->setGeometry(place);
        m_hWnd = window;
        if (static_cast<T*>(this)->OnCreate() == -1) {
            InPlaceDeactivate();
            return E_FAIL;
        }
        if (m_hWnd)
            m_hWnd->show();
        return m_hWnd ? S_OK : E_FAIL;
    }

    CComPtr<IDispatch> OwnDispatch()
    {
        CComPtr<IDispatch> self;
        static_cast<T*>(this)->_InternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
        return self;
    }

    static bool IsExtent(const char* name, char axis)
    {
        return name[0] == '_' && name[1] == 'c' && name[2] == axis && name[3] == '\0';
    }
};

}  // namespace movie
