// Hosting of controls in windows, and the property bag.
#include "movie/ax_window.h"

#include "movie/control.h"

#include "com/guid.h"
#include "com/object.h"
#include "com/runtime.h"

#include <QEvent>

#include <algorithm>
#include <cctype>
#include <map>

namespace movie {
namespace {

// Binds one in-process control to a QWidget through a hidden child object, and keeps named
// property values in memory for controls to load from. Attaching creates the child, which holds
// the control's reference, activates it over the host and passes on resizes; deleting the child
// closes the control. Nothing else records the binding, so lookups search the host's direct
// children for this name, which no other child may use. CAxWindow wraps these functions with the
// window itself as host.
constexpr char kHostName[] = "orvane-control-host";

// The container on a host window: keeps the control in place over the
// host's area and closes it when the host goes or the control is detached.
class CAxHost final : public QObject {
public:
    CAxHost(QWidget* host, IOleObject* control) : QObject(host), m_host(host), m_control(control)
    {
        setObjectName(kHostName);
        host->installEventFilter(this);
    }
    // Runs on detach and also when Qt deletes the children of a dying host. Close comes before the
    // reference is dropped, so a CComControl loses its window even if somebody else still holds
    // the object.
    ~CAxHost() override
    {
        if (m_host)
            m_host->removeEventFilter(this);
        if (m_control)
            m_control->Close(OLECLOSE_NOSAVE);
    }

    HRESULT Activate()
    {
        // RECT edges are exclusive: a 300 by 200 host gives {0, 0, 300, 200}, although
        // QRect::right() is 299.
        RECT place = ToRect(m_host->rect());
        return m_control->DoVerb(OLEIVERB_INPLACEACTIVATE, m_host, &place);
    }
    IOleObject* Control() const { return m_control; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_host && event->type() == QEvent::Resize) {
            CComQIPtr<IOleInPlaceObject> inPlace(m_control.p);
            RECT place = ToRect(m_host->rect());
            if (inPlace)
                inPlace->SetObjectRects(&place, &place);
        }
        // False lets the host handle its own resize as well.
        return false;
    }

private:
    QWidget* m_host;
    CComPtr<IOleObject> m_control;
};

CAxHost* HostOf(QWidget* host)
{
    return host ? host->findChild<CAxHost*>(kHostName, Qt::FindDirectChildrenOnly) : nullptr;
}

class CPropertyBag : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyBag {
public:
    BEGIN_COM_MAP(CPropertyBag)
    COM_INTERFACE_ENTRY(IPropertyBag)
    END_COM_MAP()

    void Put(const std::string& name, const VARIANT& value) { m_values[Key(name)] = CComVariant(value); }

    STDMETHOD(Read)(LPCOLESTR name, VARIANT* value) override
    {
        if (!name || !value)
            return E_POINTER;
        auto found = m_values.find(Key(ocom::WideToUtf8(name)));
        if (found == m_values.end())
            return E_INVALIDARG;
        // The caller's vt selects the type: VT_EMPTY takes the value as stored, while VT_I4 turns
        // a stored string "2540" into the number. Conversion works on a copy, so the bag keeps its
        // string, and a failed one leaves the caller's variant untouched.
        const VARTYPE wanted = value->vt;
        CComVariant copy(found->second);
        if (wanted != VT_EMPTY && FAILED(copy.ChangeType(wanted)))
            return DISP_E_TYPEMISMATCH;
        VariantClear(value);
        return copy.Detach(value);
    }
    STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) override
    {
        if (!name || !value)
            return E_POINTER;
        Put(ocom::WideToUtf8(name), *value);
        return S_OK;
    }

private:
    // Folds case, so "_CX" and "_cx" are one entry and a later write replaces the earlier value.
    static std::string Key(std::string name)
    {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name;
    }

    std::map<std::string, CComVariant> m_values;
};

}  // namespace

HRESULT AtlAxAttachControl(IUnknown* control, QWidget* host)
{
    if (!control || !host)
        return E_INVALIDARG;
    CComQIPtr<IOleObject> oleObject(control);
    if (!oleObject)
        return E_NOINTERFACE;
    // Comes after the interface check, so an unsuitable control leaves the current one in place.
    // If activation fails later, the host ends up with no control.
    AtlAxDetachControl(host);
    auto* binding = new CAxHost(host, oleObject);
    HRESULT hr = binding->Activate();
    if (FAILED(hr))
        delete binding;
    return hr;
}

HRESULT AtlAxDetachControl(QWidget* host)
{
    CAxHost* binding = HostOf(host);
    if (!binding)
        return S_FALSE;
    delete binding;
    return S_OK;
}

HRESULT AtlAxGetControl(QWidget* host, IUnknown** control)
{
    if (!control)
        return E_POINTER;
    *control = nullptr;
    CAxHost* binding = HostOf(host);
    if (!binding)
        return S_FALSE;
    return binding->Control()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(control));
}

CAxWindow::CAxWindow(QWidget* parent) : QWidget(parent) {}

CAxWindow::~CAxWindow() { DestroyControl(); }

HRESULT CAxWindow::CreateControl(const std::string& name, IPropertyBag* bag)
{
    CLSID clsid{};
    if (!ocom::GuidFromString(name, &clsid)) {
        HRESULT hr = ocom::CLSIDFromProgID(name, &clsid);
        if (FAILED(hr))
            return hr;
    }
    CComPtr<IUnknown> control;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&control));
    if (FAILED(hr))
        return hr;
    // Properties are loaded before activation, so they are set when the window is created. A
    // failed load returns before the host's current control is detached. A control without this
    // interface is hosted and the bag ignored.
    if (CComQIPtr<IPersistPropertyBag> persist{control.p}) {
        hr = bag ? persist->Load(bag) : persist->InitNew();
        if (FAILED(hr))
            return hr;
    }
    return AttachControl(control);
}

HRESULT CAxWindow::AttachControl(IUnknown* control) { return AtlAxAttachControl(control, this); }

HRESULT CAxWindow::QueryControl(REFIID iid, void** object) const
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    CAxHost* binding = HostOf(const_cast<CAxWindow*>(this));
    return binding ? binding->Control()->QueryInterface(iid, object) : E_FAIL;
}

void CAxWindow::DestroyControl() { AtlAxDetachControl(this); }

CComPtr<IPropertyBag> CreatePropertyBag(const std::vector<std::pair<std::string, CComVariant>>& values)
{
    CComObject<CPropertyBag>* bag = nullptr;
    if (FAILED(CComObject<CPropertyBag>::CreateInstance(&bag)))
        return nullptr;
    for (const auto& [name, value] : values)
        bag->Put(name, value);
    // This pointer takes the reference that the caller receives.
    return CComPtr<IPropertyBag>(bag);
}

}  // namespace movie
