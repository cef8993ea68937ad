// The movie render control of Vectorstage as the navigator uses it for its
// busy animation: created by its versioned ProgID, its properties set by
// name, the movie's file deleted right after; what the getters answer with
// and without a player; events relayed unchanged.
#include "control_test_support.h"
#include "platform/movie/movie_test_support.h"

#include "VectorstageLib.h"
#include "movie/movie.h"

#include "support/qt_test_app.h"

#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

using controls::test::CChangeRecorder;
using controls::test::ControlTest;
using controls::test::PlayerWindow;
using orvane::test::CDispatchRecorder;
using orvane::test::DispatchCall;

namespace {

// The class key as a path below the classes root; the registration test appends each subkey to it.
constexpr char kClsidKey[] = "CLSID\\{F92D1E23-56C8-4AC8-BC01-F340CF1BC8D5}";
// The system window colour as 0x00RRGGBB, as the navigator passes it.
constexpr LONG kWindowColour = 0x00F0F0F0;

// Sets a property through IDispatch by name, as a late-bound container does.
HRESULT PutByName(IDispatch* control, const char* name, const VARIANT& value)
{
    // The array handed to GetIDsOfNames only borrows this string, so the string has to stay alive
    // across the lookup.
    CComBSTR text(name);
    LPOLESTR names[] = {text};
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    // A name the control does not know returns the lookup's own error and nothing is invoked, so
    // an S_OK from here covers both steps.
    return FAILED(hr) ? hr : ocom::DispatchInvoke(control, dispid, DISPATCH_PROPERTYPUT, nullptr, value);
}

// Failures are not reported: the results of lookup and invoke are dropped, and the caller gets the
// variant as far as it was filled. Tests therefore have to compare the value itself.
CComVariant GetByName(IDispatch* control, const char* name)
{
    CComBSTR text(name);
    LPOLESTR names[] = {text};
    DISPID dispid = DISPID_UNKNOWN;
    CComVariant value;
    if (SUCCEEDED(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid)))
        ocom::DispatchInvoke(control, dispid, DISPATCH_PROPERTYGET, &value);
    return value;
}

// The marker keeps a property that gave no string apart from one that gave an empty string, which
// matters where a test expects "".
std::string Text(const CComVariant& value) { return value.vt == VT_BSTR ? ocom::FromBSTR(value.bstrVal) : "<no text>"; }

class WFRCtrlTest : public ControlTest {
protected:
    // Runs even when an ASSERT has left the test body early. The event sink is disconnected while
    // the control still exists, then the control reference goes, and only then does the base class
    // clean up.
    void TearDown() override
    {
        if (events)
            events->Unadvise();
        control.Release();
        ControlTest::TearDown();
    }

    // Null until a test assigns it, either from the hosted control or by creating one without a
    // window.
    CComPtr<IWFRCtrl> control;
    // Set only by the test that listens for events, hence the null check in TearDown.
    CComPtr<CDispatchRecorder> events;
};

}  // namespace

TEST_F(WFRCtrlTest, RegistersAsAnApartmentControlOfTheVectorstageLibrary)
{
    using ocom::test::ReadClassesValue;
    const std::string key = kClsidKey;
    EXPECT_EQ(ReadClassesValue(key), "WFRCtrl Class");
    EXPECT_EQ(ReadClassesValue(key + "\\InprocServer32"), VECTORSTAGE_MODULE);
    EXPECT_EQ(ReadClassesValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(ReadClassesValue(key + "\\TypeLib"), "{81EA1324-92D7-4651-91B0-BEBEE1A36889}");
    EXPECT_EQ(ReadClassesValue(key + "\\ToolboxBitmap32"), std::string(VECTORSTAGE_MODULE) + ", 101");
    EXPECT_EQ(ReadClassesValue(key + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(ReadClassesValue("Vectorstage.WFRCtrl.1\\CLSID"), "{F92D1E23-56C8-4AC8-BC01-F340CF1BC8D5}");
    // The name without a version leads to the versioned one through CurVer, and the versioned one
    // leads to the class id checked above.
    EXPECT_EQ(ReadClassesValue("Vectorstage.WFRCtrl\\CurVer"), "Vectorstage.WFRCtrl.1");
    EXPECT_TRUE(ocom::test::ClassesKeyExists(key + "\\Control"));
}

TEST_F(WFRCtrlTest, TheBusyAnimationAsTheNavigatorShowsIt)
{
    // Hosting comes first, so every property below is set on a control that already has its
    // window.
    ASSERT_EQ(Host(kWFRCtrlProgId, QSize(80, 80)), S_OK);
    control = Hosted<IWFRCtrl>();
    ASSERT_TRUE(control);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(control.QueryInterface(&dispatch), S_OK);

    const std::string path = WriteMovie(movie::kBusyMovie);
    EXPECT_EQ(PutByName(dispatch, "Movie", CComVariant(path.c_str())), S_OK);
    EXPECT_EQ(PutByName(dispatch, "ScaleMode", CComVariant(LONG(NoBorder))), S_OK);
    EXPECT_EQ(PutByName(dispatch, "AlignMode", CComVariant("LT")), S_OK);
    EXPECT_EQ(PutByName(dispatch, "Quality", CComVariant(LONG(QAutoHigh))), S_OK);
    EXPECT_EQ(PutByName(dispatch, "BackgroundColor", CComVariant(kWindowColour)), S_OK);
    // Everything after this runs with the file gone, so the getters, the turning frames and the
    // drawing cannot depend on reading it again.
    std::filesystem::remove(path);

    // The getters answer what the player reports.
    EXPECT_EQ(Text(GetByName(dispatch, "Movie")), path);
    EXPECT_EQ(GetByName(dispatch, "ScaleMode").lVal, NoBorder);
    EXPECT_EQ(Text(GetByName(dispatch, "AlignMode")), "LT");
    EXPECT_EQ(GetByName(dispatch, "Quality").lVal, QAutoHigh);
    EXPECT_EQ(GetByName(dispatch, "BackgroundColor").lVal, kWindowColour);
    EXPECT_EQ(GetByName(dispatch, "Playing").boolVal, VARIANT_TRUE);
    // Only a change from this number is waited for, not a larger one, because a looping movie may
    // jump back to an earlier frame while the test watches.
    const LONG first = GetByName(dispatch, "FrameNum").lVal;
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return GetByName(dispatch, "FrameNum").lVal != first; }))
        << "the ring turns";

    // The corner pixel must show the background colour set above. The ring is then found as the
    // bounds of all that has another colour, so a wrong background would spoil both checks.
    const QImage picture = movie::test::Drawn(control, QSize(80, 80));
    EXPECT_EQ(QColor(picture.pixel(1, 1)), QColor(0xF0, 0xF0, 0xF0));
    const QRect ring = movie::test::BoundsOfAllBut(picture, QColor(0xF0, 0xF0, 0xF0));
    EXPECT_NEAR(QRectF(ring).center().x(), 40, 3) << "no border fills the square";
    // Scaled by 80/64, a width of 57 becomes 71.25, so with the tolerance of 4 the whole-number
    // widths from 68 to 75 pass.
    EXPECT_NEAR(ring.width(), 57.0 * 80 / 64, 4);
}

TEST_F(WFRCtrlTest, WithoutAPlayerGettersAnswerTheStoredValuesAndPlayFails)
{
    // Created directly and never attached to a host, so there is no player and the control has
    // only its own stored values to answer with.
    ASSERT_EQ(control.CoCreateInstance(CLSID_WFRCtrl), S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(control.QueryInterface(&dispatch), S_OK);
    CComPtr<CChangeRecorder> changes = CChangeRecorder::Create();
    // Connected before the first property is set, so the list compared below holds every change
    // from the start.
    ASSERT_EQ(changes->Advise(control), S_OK);

    // The defaults of a new control.
    EXPECT_EQ(GetByName(dispatch, "ScaleMode").lVal, Best);
    EXPECT_EQ(GetByName(dispatch, "Quality").lVal, QHigh);
    EXPECT_EQ(GetByName(dispatch, "FrameNum").lVal, -1);
    EXPECT_EQ(GetByName(dispatch, "BackgroundColor").lVal, -1);
    // VARIANT_TRUE is -1 in 16 bits; iVal and boolVal share those bits in the variant, so either
    // member can be compared.
    EXPECT_EQ(GetByName(dispatch, "SeamlessTabbing").iVal, VARIANT_TRUE);
    EXPECT_EQ(GetByName(dispatch, "Playing").iVal, VARIANT_FALSE);
    EXPECT_EQ(Text(GetByName(dispatch, "Movie")), "");
    EXPECT_EQ(Text(GetByName(dispatch, "AlignMode")), "");

    // Without a player the number is stored as given, with no check against the known scale modes:
    // 1234 is accepted and read back.
    EXPECT_EQ(PutByName(dispatch, "ScaleMode", CComVariant(LONG(1234))), S_OK);
    EXPECT_EQ(PutByName(dispatch, "AlignMode", CComVariant("RB")), S_OK);
    EXPECT_EQ(PutByName(dispatch, "FrameNum", CComVariant(LONG(4))), S_OK);
    EXPECT_EQ(GetByName(dispatch, "ScaleMode").lVal, 1234);
    EXPECT_EQ(Text(GetByName(dispatch, "AlignMode")), "RB");
    EXPECT_EQ(GetByName(dispatch, "FrameNum").lVal, 4);
    // The whole list is compared, so each put must notify exactly once and in call order, and the
    // reads in between must not notify at all.
    EXPECT_EQ(changes->changed,
              (std::vector<DISPID>{WFRCtrlDispid::ScaleMode, WFRCtrlDispid::AlignMode, WFRCtrlDispid::FrameNum}));

    EXPECT_EQ(control->Play(), E_FAIL);
    // A null result pointer is answered with an error code instead of being written through.
    EXPECT_EQ(control->get_Movie(nullptr), E_INVALIDARG);
    EXPECT_EQ(control->get_Playing(nullptr), E_INVALIDARG);
    // The recorder is local to this test while the control lives until TearDown, so the connection
    // is cut here.
    changes->Unadvise();
}

TEST_F(WFRCtrlTest, AMovieSetBeforeTheWindowPlaysWhenTheWindowIsMade)
{
    // The control gets its movie and scale mode before it has a window; both must be held and take
    // effect once it is attached.
    ASSERT_EQ(control.CoCreateInstance(CLSID_WFRCtrl), S_OK);
    events = CDispatchRecorder::Create(DIID__IWFRCtrlEvents);
    // Listening starts before the movie is set, so no early event can be missed and the count of
    // ready events below is exact.
    ASSERT_EQ(events->Advise(control), S_OK);
    const std::string path = WriteMovie(movie::kEqualizerMovie);
    ASSERT_EQ(control->put_Movie(CComBSTR(path.c_str())), S_OK);
    ASSERT_EQ(control->put_ScaleMode(ExactFit), S_OK);

    window = std::make_unique<QWidget>();
    window->resize(300, 160);
    host = new movie::CAxWindow(window.get());
    host->resize(300, 160);
    window->show();
    // Attaching gives the control its window. The file is deleted right after, so the movie must
    // have been read by the time this call returns.
    ASSERT_EQ(host->AttachControl(control), S_OK);
    std::filesystem::remove(path);
    LONG mode = 0;
    EXPECT_EQ(control->get_ScaleMode(&mode), S_OK);
    EXPECT_EQ(mode, ExactFit);

    // Every command comes back unchanged, "drag" too.
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return !events->CallsOf(MovieEventDispid::OnFSCommand).empty(); }));
    // Exactly one ready event is allowed by the time the first command has arrived; a second one
    // would mean the load was reported twice.
    ASSERT_EQ(events->CallsOf(MovieEventDispid::OnReadyStateChange).size(), 1u);
    EXPECT_EQ(events->CallsOf(MovieEventDispid::OnReadyStateChange)[0].Long(0), kReadyStateComplete);
    QWidget* player = PlayerWindow(control);
    ASSERT_TRUE(player);
    // The click reaches the player directly, and the commands are counted straight after the
    // release without running the event loop, so "drag" has to be relayed synchronously.
    QTest::mousePress(player, Qt::LeftButton, {}, QPoint(100, 6));
    QTest::mouseRelease(player, Qt::LeftButton, {}, QPoint(100, 6));
    const auto commands = events->CallsOf(MovieEventDispid::OnFSCommand);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].Text(0), "show");
    EXPECT_EQ(commands[1].Text(0), "drag");
    const QPoint screen = player->mapToGlobal(QPoint(100, 6));
    // The arguments are screen coordinates joined by '$'. With the player's top left corner at
    // (200, 150), the point (100, 6) gives "300$156".
    EXPECT_EQ(commands[1].Text(1), std::to_string(screen.x()) + "$" + std::to_string(screen.y()));

    // Closed, it hears the player no more.
    CComQIPtr<IOleObject> object(control.p);
    ASSERT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
    // Events recorded up to and including the close do not count; only what follows the new movie
    // does.
    events->Clear();
    ASSERT_EQ(control->put_Movie(CComBSTR(WriteMovie(movie::kEqualizerMovie, "again.orvmovie").c_str())), S_OK);
    // The condition never holds, so the event loop runs for the full limit and gives a late event
    // time to show up.
    orvane::test::qtRunUntil([] { return false; }, 100);
    EXPECT_TRUE(events->Calls().empty());
}
