// A server module for the COM layer's tests: CTestWidget (aggregatable,
// events through a hidden window) and CTestSolo (refuses aggregation).
#include "test_interfaces.h"

#include "com/server.h"
#include "com/window.h"

#include "win32/thread.h"

#include <thread>

namespace {

// Module-wide: each loaded copy of the module has its own.
LONG bumpCount = 0;

// Tick messages carry the tick index in wParam and the worker's thread id in lParam; the done
// message carries only the count, in wParam.
constexpr UINT WM_TEST_TICK = WM_USER + 1;
constexpr UINT WM_TEST_DONE = WM_USER + 2;

template <class T>
class CProxy_ITestWidgetEvents : public IConnectionPointImpl<T, &DIID__ITestWidgetEvents> {
public:
    HRESULT Fire_OnTick(LONG index, LONG workerThread)
    {
        return this->FireEvent(TestWidgetEventDispid::OnTick, index, workerThread);
    }
    HRESULT Fire_OnDone(LONG count) { return this->FireEvent(TestWidgetEventDispid::OnDone, count); }
};

// The object's fields are touched only by its own methods and message handlers, never by the
// worker. The worker knows just the window handle and the count it was given, and everything it
// has to say comes back as a posted message, so events are raised from the window's handlers and
// not from the worker.
class CTestWidget : public CComObjectRootEx<CComSingleThreadModel>,
                    public CComCoClass<CTestWidget, &CLSID_TestWidget>,
                    public IDispatchImpl<CTestWidget, ITestWidget>,
                    public IConnectionPointContainerImpl<CTestWidget>,
                    public CProxy_ITestWidgetEvents<CTestWidget>,
                    public CWindowImpl<CTestWidget> {
public:
    static ocom::ClassRegistration GetRegistration()
    {
        return {
            .clsid = CLSID_TestWidget,
            .description = "TestWidget Class",
            .progId = kTestWidgetProgId,
            .versionIndependentProgId = kTestWidgetIndependentProgId,
            .threadingModel = "Apartment",
            .typeLib = LIBID_TestServerLib,
            .categories = {{.id = CATID_TestWidgets, .description = "Ocom Test Widgets"}},
            .extraEntries = {{.subkey = "ToolboxBitmap32", .data = "%MODULE%, 102"}},
        };
    }

    BEGIN_COM_MAP(CTestWidget)
    COM_INTERFACE_ENTRY(ITestWidget)
    COM_INTERFACE_ENTRY2(IDispatch, ITestWidget)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CTestWidget)
    CONNECTION_POINT_ENTRY(DIID__ITestWidgetEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CTestWidget)
    MESSAGE_HANDLER(WM_TEST_TICK, OnTick)
    MESSAGE_HANDLER(WM_TEST_DONE, OnDone)
    END_MSG_MAP()

    HRESULT FinalConstruct()
    {
        // The hidden window is created in the same call, so the thread recorded here is also the
        // one the window belongs to. Construction fails if there is no window, so StartWork can
        // rely on m_hWnd.
        ownerThread_ = static_cast<LONG>(GetCurrentThreadId());
        return Create() ? S_OK : E_FAIL;
    }
    void FinalRelease()
    {
        // The join comes first because a running worker still posts to the window. It also leaves
        // worker_ empty: destroying a joinable std::thread ends the process.
        JoinWorker();
        DestroyWindow();
    }

    STDMETHOD(get_Value)(LONG* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = value_;
        return S_OK;
    }
    STDMETHOD(put_Value)(LONG newVal) override
    {
        // A refused value leaves the stored one as it was.
        if (newVal < 0)
            return E_INVALIDARG;
        value_ = newVal;
        return S_OK;
    }
    STDMETHOD(Bump)(LONG* pVal) override
    {
        // The check comes before the increment, so a call with a null pointer is not counted. The
        // first good call in a module copy gives 1.
        if (!pVal)
            return E_POINTER;
        *pVal = ++bumpCount;
        return S_OK;
    }
    STDMETHOD(StartWork)(LONG count) override
    {
        if (count < 0)
            return E_INVALIDARG;
        // Assigning to a joinable std::thread would end the process. The wait covers the earlier
        // worker's posting only; its messages may still be queued when this returns.
        JoinWorker();
        // Copied to a local so that the lambda captures the handle by value and not the object.
        HWND window = m_hWnd;
        // A count of 2 posts tick 0, tick 1 and then done with 2. A count of 0 posts done alone.
        worker_ = std::thread([window, count] {
            LONG workerThread = static_cast<LONG>(GetCurrentThreadId());
            for (LONG i = 0; i < count; ++i)
                ::PostMessage(window, WM_TEST_TICK, static_cast<WPARAM>(i), workerThread);
            ::PostMessage(window, WM_TEST_DONE, static_cast<WPARAM>(count), 0);
        });
        return S_OK;
    }
    STDMETHOD(get_OwnerThread)(LONG* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = ownerThread_;
        return S_OK;
    }

private:
    LRESULT OnTick(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
    {
        // The second argument is the worker's id, not the current thread's, so a listener can
        // compare it with OwnerThread.
        Fire_OnTick(static_cast<LONG>(wParam), static_cast<LONG>(lParam));
        return 0;
    }
    LRESULT OnDone(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        Fire_OnDone(static_cast<LONG>(wParam));
        return 0;
    }
    // Does nothing before the first StartWork or after an earlier join, so it can be called at any
    // time.
    void JoinWorker()
    {
        if (worker_.joinable())
            worker_.join();
    }

    LONG value_ = 0;
    LONG ownerThread_ = 0;
    std::thread worker_;
};

class CTestSolo : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CTestSolo, &CLSID_TestSolo>,
                  public ITestSolo {
public:
    DECLARE_NOT_AGGREGATABLE(CTestSolo)

    // Registered without ProgIDs or a threading model.
    static ocom::ClassRegistration GetRegistration()
    {
        return {.clsid = CLSID_TestSolo, .description = "TestSolo Class", .programmable = false};
    }

    BEGIN_COM_MAP(CTestSolo)
    COM_INTERFACE_ENTRY(ITestSolo)
    END_COM_MAP()

    STDMETHOD(Ping)(LONG* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = 1;
        return S_OK;
    }
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_TestWidget, CTestWidget)
OBJECT_ENTRY_AUTO(CLSID_TestSolo, CTestSolo)
OCOM_SERVER_ENTRY_POINTS()
