// The web browser control's automation interface (IWebBrowser2) and its
// event interface (DWebBrowserEvents2), as far as the program uses them.
// The control itself is made by CreateWebBrowserControl (browser_control.h);
// a frame of a page answers IWebBrowser2 as well, for its document only.
#pragma once

#include "com/dispatch_impl.h"

inline constexpr CLSID CLSID_WebBrowser = ocom::MakeGuid("{8856F961-340A-11D0-A96B-00C04FD705A2}");
inline constexpr IID IID_IWebBrowser2 = ocom::MakeGuid("{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
inline constexpr IID DIID_DWebBrowserEvents2 = ocom::MakeGuid("{34A715A0-6587-11D0-924A-0020AFC7AC4D}");

struct IWebBrowser2 : public IDispatch {
    STDMETHOD(GoBack)() = 0;  // 100
    STDMETHOD(GoForward)() = 0;  // 101
    // The optional arguments may be null and are not used. A "javascript:"
    // address is refused (E_ACCESSDENIED): it would run in the shown page.
    STDMETHOD(Navigate)
    (BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData, VARIANT* Headers) = 0;  // 104
    STDMETHOD(Stop)() = 0;  // 106
    // The document last completed (an IHTMLDocument2), or null before the first.
    STDMETHOD(get_Document)(IDispatch** ppDisp) = 0;  // 203

protected:
    ~IWebBrowser2() = default;
};

// The control's events (a dispinterface). Arguments, in natural order:
//   102 StatusTextChange(BSTR Text)
//   104 DownloadComplete()
//   106 DownloadBegin()
//   113 TitleChange(BSTR Text)
//   250 BeforeNavigate2(IDispatch* pDisp, VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName,
//                       VARIANT* PostData, VARIANT* Headers, VARIANT_BOOL* Cancel)
//   251 NewWindow2(IDispatch** ppDisp, VARIANT_BOOL* Cancel)
//   259 DocumentComplete(IDispatch* pDisp, VARIANT* URL)
//   263 WindowClosing(VARIANT_BOOL IsChildWindow, VARIANT_BOOL* Cancel)
// pDisp is the control itself for the page, or an object of the frame for
// a frame inside it. The VARIANT* arguments come as VT_BYREF|VT_VARIANT
// (URL a VT_BSTR inside), VARIANT_BOOL* as VT_BYREF|VT_BOOL and IDispatch**
// as VT_BYREF|VT_DISPATCH. A NewWindow2 sink that puts an AddRef'd control
// into *ppDisp gets the new window's page in that control; without one the
// window is not opened. DocumentComplete fires once the document can be
// read: the control's for the page, and one per frame as each frame's
// load ends. WindowClosing is raised from the event loop, never inside the
// page's own call, so a sink may release the control.
struct DWebBrowserEvents2 : public IDispatch {
protected:
    ~DWebBrowserEvents2() = default;
};

#define DISPID_STATUSTEXTCHANGE 102
#define DISPID_DOWNLOADCOMPLETE 104
#define DISPID_DOWNLOADBEGIN 106
#define DISPID_TITLECHANGE 113
#define DISPID_BEFORENAVIGATE2 250
#define DISPID_NEWWINDOW2 251
#define DISPID_DOCUMENTCOMPLETE 259
#define DISPID_WINDOWCLOSING 263

OCOM_DECLARE_INTERFACE_ID(IWebBrowser2, IID_IWebBrowser2);
OCOM_DECLARE_INTERFACE_ID(DWebBrowserEvents2, DIID_DWebBrowserEvents2);

OCOM_DISPATCH_TABLE(IWebBrowser2)
OCOM_DISP_METHOD(100, "GoBack", GoBack)
OCOM_DISP_METHOD(101, "GoForward", GoForward)
OCOM_DISP_METHOD(104, "Navigate", Navigate)
OCOM_DISP_METHOD(106, "Stop", Stop)
OCOM_DISP_PROPGET(203, "Document", get_Document)
OCOM_END_DISPATCH_TABLE();
