// The player proxy of Vectorstage: the player's members reach it late
// bound only, its events come back as the proxy's own, showing starts the
// movie, and a container that never activates it still gets a picture.
#include "control_test_support.h"
#include "platform/movie/movie_test_support.h"

#include "VectorstageLib.h"
#include "movie/movie.h"

#include "support/qt_test_app.h"

#include <QApplication>

#include <functional>
#include <string>
#include <vector>

using controls::test::ControlTest;
using orvane::test::CDispatchRecorder;

namespace {

// Exercises the player proxy as a container or a script would: through late-bound calls, events,
// verbs and a plain draw. SetUp creates one proxy by class id, takes its IDispatch and connects a
// recorder to its event interface, so tests reach properties through Put and Get and read raised
// events from the recorder. A property access goes from name to dispid to Invoke, and its effect
// is then looked for in the ready state, the recorded calls, the window or the drawn pixels.
// TearDown disconnects the recorder before it closes the object and drops the references.
class LFRCtrlTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        ASSERT_EQ(proxy.CoCreateInstance(CLSID_LFRCtrl), S_OK);
        ASSERT_EQ(proxy.QueryInterface(&dispatch), S_OK);
        events = CDispatchRecorder::Create(DIID__ILFRCtrlEvents);
        ASSERT_EQ(events->Advise(proxy), S_OK);
    }
    void TearDown() override
    {
        // The sink goes first, so nothing that Close raises reaches the recorder. Close then runs
        // while the proxy is still held, which lets it take down a window before the last
        // references go.
        events->Unadvise();
        if (CComQIPtr<IOleObject> object{proxy.p})
            object->Close(OLECLOSE_NOSAVE);
        dispatch.Release();
        proxy.Release();
        ControlTest::TearDown();
    }

    DISPID IdOf(const char* name)
    {
        CComBSTR text(name);
        LPOLESTR names[] = {text};
        // A failed lookup is recorded without stopping the test, and the dispid handed on is then
        // whatever the call left, starting from DISPID_UNKNOWN.
        DISPID dispid = DISPID_UNKNOWN;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK) << name;
        return dispid;
    }
    HRESULT Put(const char* name, const VARIANT& value)
    {
        return ocom::DispatchInvoke(dispatch, IdOf(name), DISPATCH_PROPERTYPUT, nullptr, value);
    }
    CComVariant Get(const char* name)
    {
        CComVariant value;
        EXPECT_EQ(ocom::DispatchInvoke(dispatch, IdOf(name), DISPATCH_PROPERTYGET, &value), S_OK) << name;
        return value;
    }

    CComPtr<ILFRCtrl> proxy;
    CComPtr<IDispatch> dispatch;
    CComPtr<CDispatchRecorder> events;
};

}  // namespace

TEST_F(LFRCtrlTest, ThePlayersMembersAnswerLateBoundOnly)
{
    using Call = std::function<HRESULT(ILFRCtrl*)>;
    const std::vector<std::pair<const char*, Call>> vtable = {
        {"get_ReadyState",
         [](ILFRCtrl* p) {
             LONG v;
             return p->get_ReadyState(&v);
         }},
        {"put_Movie", [](ILFRCtrl* p) { return p->put_Movie(nullptr); }},
        {"put_ScaleMode", [](ILFRCtrl* p) { return p->put_ScaleMode(1); }},
        {"Play", [](ILFRCtrl* p) { return p->Play(); }},
        {"IsPlaying",
         [](ILFRCtrl* p) {
             VARIANT_BOOL v;
             return p->IsPlaying(&v);
         }},
        {"SetVariable", [](ILFRCtrl* p) { return p->SetVariable(nullptr, nullptr); }},
        {"get_SeamlessTabbing",
         [](ILFRCtrl* p) {
             VARIANT_BOOL v;
             return p->get_SeamlessTabbing(&v);
         }},
    };
    // Each call must fail with E_NOTIMPL on the vtable, even with null arguments, while names such
    // as Movie work through IDispatch below.
    for (const auto& [name, call] : vtable)
        EXPECT_EQ(call(proxy), E_NOTIMPL) << name;

    EXPECT_EQ(IdOf("ReadyState"), PlayerDispid::ReadyState);
    EXPECT_EQ(IdOf("seamlesstabbing"), PlayerDispid::SeamlessTabbing);
    EXPECT_EQ(IdOf("Movie"), PlayerDispid::Movie);
    EXPECT_EQ(Get("ReadyState").lVal, kReadyStateLoading);
    EXPECT_EQ(ocom::FromBSTR(Get("WMode").bstrVal), "Opaque") << "a new proxy makes its player opaque";

    const std::string path = WriteMovie(movie::kBusyMovie);
    EXPECT_EQ(Put("Movie", CComVariant(path.c_str())), S_OK);
    // Loading finishes inside the property put: the state went from loading to complete with no
    // event loop run in between.
    EXPECT_EQ(Get("ReadyState").lVal, kReadyStateComplete);
    // Window is written so that InitNew has something to undo; without it the last check would
    // pass on the value left from creation.
    EXPECT_EQ(Put("WMode", CComVariant("Window")), S_OK);
    CComQIPtr<IPersistPropertyBag> persist(proxy.p);
    ASSERT_EQ(persist->InitNew(), S_OK);
    EXPECT_EQ(ocom::FromBSTR(Get("WMode").bstrVal), "Opaque") << "and so does a new state";
}

TEST_F(LFRCtrlTest, TheTwoEventIdsRaiseTheProxysOwnEventsWithTheirArgumentsInCallOrder)
{
    CComVariant args("the args"), command("cmd");
    VARIANTARG lastFirst[] = {args, command};  // a dispatch call lists its arguments last first
    DISPPARAMS params{lastFirst, nullptr, 2, 0};
    EXPECT_EQ(
        dispatch->Invoke(PlayerDispid::FSCommand, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
        S_OK);
    CComVariant state(LONG(3));
    DISPPARAMS one{&state, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(PlayerDispid::OnReadyStateChange, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr,
                               nullptr),
              S_OK);
    // FSCommand needs two arguments, so a single one is refused with DISP_E_BADPARAMCOUNT. No
    // event may come of it, which the count of two below confirms.
    EXPECT_EQ(dispatch->Invoke(PlayerDispid::FSCommand, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    ASSERT_EQ(events->Calls().size(), 2u);
    EXPECT_EQ(events->Calls()[0].dispid, MovieEventDispid::OnFSCommand);
    // The array held "the args" at 0 and "cmd" at 1; read from the end, "cmd" becomes argument 0
    // of the event.
    EXPECT_EQ(events->Calls()[0].Text(0), "cmd");
    EXPECT_EQ(events->Calls()[0].Text(1), "the args");
    EXPECT_EQ(events->Calls()[1].dispid, MovieEventDispid::OnReadyStateChange);
    EXPECT_EQ(events->Calls()[1].Long(0), 3);

    // The player's own events arrive the same way.
    events->Clear();
    EXPECT_EQ(Put("Movie", CComVariant(WriteMovie(movie::kEqualizerMovie).c_str())), S_OK);
    // These events may come later than the put that causes them, so the test runs the event loop
    // until two have arrived. The first reports the ready state, the second is the movie's own
    // command.
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return events->Calls().size() >= 2; }));
    EXPECT_EQ(events->Calls()[0].dispid, MovieEventDispid::OnReadyStateChange);
    EXPECT_EQ(events->Calls()[1].Text(0), "show");
}

TEST_F(LFRCtrlTest, ShowingStartsAStoppedMovieAndKeepsAPlayingOnePlaying)
{
    EXPECT_EQ(Put("Movie", CComVariant(WriteMovie(movie::kBusyMovie).c_str())), S_OK);
    EXPECT_EQ(Put("Playing", CComVariant(false)), S_OK);
    EXPECT_EQ(Get("Playing").boolVal, VARIANT_FALSE);

    QWidget parent;
    parent.resize(64, 64);
    parent.show();
    CComQIPtr<IOleObject> object(proxy.p);
    const RECT place{0, 0, 64, 64};
    // OLEIVERB_SHOW has to start the movie that was stopped above; the activation after it finds
    // it playing and must leave it so.
    ASSERT_EQ(object->DoVerb(OLEIVERB_SHOW, &parent, &place), S_OK);
    EXPECT_EQ(Get("Playing").boolVal, VARIANT_TRUE);
    ASSERT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, &parent, &place), S_OK);
    EXPECT_EQ(Get("Playing").boolVal, VARIANT_TRUE);
    QWidget* window = controls::test::ControlWindow(proxy);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->parentWidget(), &parent);
    ASSERT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_FALSE(controls::test::ControlWindow(proxy));
}

TEST_F(LFRCtrlTest, ItIsThePlayerUnderItsOwnClass)
{
    CComQIPtr<IOleObject> object(proxy.p);
    CLSID clsid{};
    EXPECT_EQ(object->GetUserClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_LFRCtrl);
    EXPECT_EQ(CComQIPtr<IPersistPropertyBag>(proxy.p)->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_LFRCtrl);
    LPOLESTR userType = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &userType), S_OK);
    EXPECT_EQ(ocom::WideToUtf8(userType), "LFRCtrl Class");
    CoTaskMemFree(userType);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    // Masking with both bits and comparing to both requires each to be set; a plain non-zero test
    // would pass with one.
    EXPECT_EQ(status & (OLEMISC_STATIC | OLEMISC_ACTIVATEWHENVISIBLE), OLEMISC_STATIC | OLEMISC_ACTIVATEWHENVISIBLE);
    EXPECT_EQ(status & OLEMISC_INSIDEOUT, OLEMISC_INSIDEOUT) << "and the player's own bits";

    // What the proxy does not answer itself, the aggregated player does, as
    // part of the same object.
    CComPtr<IMoviePlayer> player;
    ASSERT_EQ(proxy.QueryInterface(&player), S_OK);
    // Equality here is COM identity: both interfaces must lead to the same IUnknown, as
    // aggregation demands.
    EXPECT_TRUE(player.IsEqualObject(proxy));
    EXPECT_EQ(ocom::test::ReadClassesValue("CLSID\\{74664B50-78EC-487A-95AA-2DBF8B452AA2}\\ToolboxBitmap32"),
              std::string(VECTORSTAGE_MODULE) + ", 103");
}

TEST_F(LFRCtrlTest, DrawnWithoutActivationItPlaysInAHiddenWindowUntilClosed)
{
    EXPECT_EQ(Put("Movie", CComVariant(WriteMovie(movie::kBusyMovie).c_str())), S_OK);
    // The colour reads as 0xRRGGBB: 0x0000FF has just its low byte set, and the pixel checked
    // below is pure blue.
    EXPECT_EQ(Put("BackgroundColor", CComVariant(LONG(0x0000FF))), S_OK);
    const auto dummies = [] {
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            count += top->windowTitle() == "Dummy Window" ? 1 : 0;
        return count;
    };
    const QImage picture = movie::test::Drawn(proxy, QSize(64, 64));
    EXPECT_EQ(QColor(picture.pixel(1, 1)), QColor(0, 0, 255));
    EXPECT_EQ(dummies(), 1);
    movie::test::Drawn(proxy, QSize(64, 64));
    EXPECT_EQ(dummies(), 1) << "one hidden window for every draw";
    // Close must take the hidden window with it; otherwise it would stay among the application's
    // top-level widgets after the test.
    ASSERT_EQ(CComQIPtr<IOleObject>(proxy.p)->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(dummies(), 0);
}
