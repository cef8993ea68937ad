// The container side of the control interfaces (com/ole.h): a window
// that hosts one in-process control over its whole area, as a dialog or a
// view puts a control into its layout, and the property bag a container
// hands a control its stored properties in. UI thread only.
#pragma once

#include "movie/ole_control.h"

#include "com/ptr.h"
#include "com/variant.h"

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace movie {

// Makes control the hosted control of a container on host: in-place active
// over host's whole area and following its size, closed and released when
// host goes or when it is detached. A control host already had is detached
// first.
OMOVIE_API HRESULT AtlAxAttachControl(IUnknown* control, QWidget* host);
// Closes and releases the control attached to host; S_FALSE when none.
OMOVIE_API HRESULT AtlAxDetachControl(QWidget* host);
// The control attached to host, AddRef'd; null and S_FALSE when none.
OMOVIE_API HRESULT AtlAxGetControl(QWidget* host, IUnknown** control);

// A window that hosts one control.
class OMOVIE_API CAxWindow : public QWidget {
public:
    explicit CAxWindow(QWidget* parent = nullptr);
    // Closes and releases the control.
    ~CAxWindow() override;

    // Creates the control by ProgID or by CLSID in braces, gives it the
    // stored properties of bag (a new state when bag is null) and hosts it.
    HRESULT CreateControl(const std::string& name, IPropertyBag* bag = nullptr);
    HRESULT AttachControl(IUnknown* control);
    // Asks the hosted control for iid; E_FAIL without a control.
    HRESULT QueryControl(REFIID iid, void** object) const;
    template <class Q>
    HRESULT QueryControl(Q** object) const
    {
        return QueryControl(ocom::IidOf<Q>(), reinterpret_cast<void**>(object));
    }
    void DestroyControl();
};

// A property bag over named values; reads convert to the type asked for.
// A new bag with one reference for the caller.
OMOVIE_API CComPtr<IPropertyBag> CreatePropertyBag(const std::vector<std::pair<std::string, CComVariant>>& values = {});

}  // namespace movie
