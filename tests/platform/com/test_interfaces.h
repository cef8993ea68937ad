// The test server's type library: a dual ITestWidget with events, and a
// plain custom interface for the class that refuses aggregation. Test code
// only.
#pragma once

#include "com/connection_impl.h"
#include "com/dispatch_impl.h"

inline constexpr CLSID CLSID_TestWidget = ocom::MakeGuid("{3D1F2C40-6A5B-4E8C-9F10-2B7C4D5E6F01}");
inline constexpr CLSID CLSID_TestSolo = ocom::MakeGuid("{3D1F2C40-6A5B-4E8C-9F10-2B7C4D5E6F02}");
inline constexpr GUID LIBID_TestServerLib = ocom::MakeGuid("{3D1F2C40-6A5B-4E8C-9F10-2B7C4D5E6F03}");
inline constexpr CATID CATID_TestWidgets = ocom::MakeGuid("{3D1F2C40-6A5B-4E8C-9F10-2B7C4D5E6F04}");
inline constexpr IID IID_ITestWidget = ocom::MakeGuid("{3D1F2C40-6A5B-4E8C-9F10-2B7C4D5E6F10}");
inline constexpr IID DIID__ITestWidgetEvents = ocom::MakeGuid("{3D1F2C40-6A5B-4E8C-9F10-2B7C4D5E6F11}");
inline constexpr IID IID_ITestSolo = ocom::MakeGuid("{3D1F2C40-6A5B-4E8C-9F10-2B7C4D5E6F12}");

inline constexpr char kTestWidgetProgId[] = "OcomTest.Widget.1";
inline constexpr char kTestWidgetIndependentProgId[] = "OcomTest.Widget";

struct ITestWidget : public IDispatch {
    STDMETHOD(get_Value)(LONG* pVal) = 0;  // 1
    STDMETHOD(put_Value)(LONG newVal) = 0;
    // Counts calls in a global of the module: each loaded copy counts alone.
    STDMETHOD(Bump)(LONG* pVal) = 0;  // 2
    // A worker thread posts count ticks to the object's hidden window,
    // which raises OnTick for each and then OnDone.
    STDMETHOD(StartWork)(LONG count) = 0;  // 3
    // The thread that created the object.
    STDMETHOD(get_OwnerThread)(LONG* pVal) = 0;  // 4

protected:
    ~ITestWidget() = default;
};

// Events: 1 OnTick(long index, long workerThread), 2 OnDone(long count).
struct _ITestWidgetEvents : public IDispatch {
protected:
    ~_ITestWidgetEvents() = default;
};

namespace TestWidgetEventDispid {
inline constexpr DISPID OnTick = 1;
inline constexpr DISPID OnDone = 2;
}  // namespace TestWidgetEventDispid

struct ITestSolo : public IUnknown {
    STDMETHOD(Ping)(LONG* pVal) = 0;

protected:
    ~ITestSolo() = default;
};

OCOM_DECLARE_INTERFACE_ID(ITestWidget, IID_ITestWidget);
OCOM_DECLARE_INTERFACE_ID(_ITestWidgetEvents, DIID__ITestWidgetEvents);
OCOM_DECLARE_INTERFACE_ID(ITestSolo, IID_ITestSolo);

OCOM_DISPATCH_TABLE(ITestWidget)
OCOM_DISP_PROPERTY(1, "Value", get_Value, put_Value)
OCOM_DISP_METHOD_RETVAL(2, "Bump", Bump)
OCOM_DISP_METHOD(3, "StartWork", StartWork)
OCOM_DISP_PROPGET(4, "OwnerThread", get_OwnerThread)
OCOM_END_DISPATCH_TABLE();
