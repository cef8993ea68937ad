// The equalizer control of Tonepanel: registered by its module, created by
// ProgID, answering by name and by dispid, with and without its player; the
// movie's commands relayed, "drag" kept to move the window, the window cut
// to the movie's picture, and drawn before it has a window.
#include "control_test_support.h"
#include "platform/movie/movie_test_support.h"

#include "controls/tonepanel/equalizer.h"
#include "controls/tonepanel/window_region.h"

#include "TonepanelLib.h"
#include "movie/movie.h"
#include "movie/resource.h"

#include "support/qt_test_app.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <string>
#include <vector>

using controls::test::CChangeRecorder;
using controls::test::ControlTest;
using controls::test::ControlWindow;
using controls::test::PlayerWindow;
using orvane::test::CDispatchRecorder;
using orvane::test::DispatchCall;

// The equalizer movie, for the control built into the tests.
MOVIE_RESOURCE(202, "SWF", movie::kEqualizerMovie)

namespace {

constexpr char kClsidKey[] = "CLSID\\{FE7B7A38-2C47-43D5-B53E-FC554919999D}";
const QSize kPanel(267, 141);
// A point in the panel's title bar, where the drag test presses the mouse.
constexpr QPoint kTitle(90, 8);

// The dialog's stored state of the control.
CComPtr<IPropertyBag> TemplateState()
{
    // The extents are in hundredths of a millimetre: at 96 dpi, 7064 and 3731 come to 267 by 141
    // pixels, the size of kPanel.
    return movie::CreatePropertyBag({{"_cx", CComVariant(ULONG(7064))},
                                     {"_cy", CComVariant(ULONG(3731))},
                                     {"_transparent", CComVariant(false)},
                                     {"_scalemode", CComVariant(LONG(3))},
                                     {"_quality", CComVariant(LONG(1))},
                                     {"_seamlesstabbing", CComVariant(true)},
                                     {"_alignmode", CComVariant("LT")}});
}

// The movie's commands in the order they came, each as name, blank, arguments. The blank stays
// when there are no arguments, so a bare "show" reads "show ".
std::vector<std::string> Commands(const CDispatchRecorder& events)
{
    std::vector<std::string> sent;
    for (const DispatchCall& call : events.CallsOf(MovieEventDispid::OnFSCommand))
        sent.push_back(call.Text(0) + " " + call.Text(1));
    return sent;
}

std::string Var(IEqualizer* control, const char* name)
{
    CComVariant value;
    if (FAILED(control->GetVar(CComBSTR(name), &value)) || FAILED(value.ChangeType(VT_BSTR)))
        return "<none>";
    return ocom::FromBSTR(value.bstrVal);
}

// Adds a control started with the dialog's state and a recorder of its events. Tests that need a
// control without a host, or one not created by name, make their own and leave these members null.
class EqualizerControlTest : public ControlTest {
protected:
    // Hosts the control with the dialog's state and waits for the movie's "show".
    void HostStarted()
    {
        ASSERT_EQ(Host(kEqualizerProgId, kPanel, TemplateState()), S_OK);
        control = Hosted<IEqualizer>();
        ASSERT_TRUE(control);
        events = CDispatchRecorder::Create(DIID__IEqualizerEvents);
        ASSERT_EQ(events->Advise(control), S_OK);
        // The recorder can only connect once the control exists, so the test counts on the movie
        // sending its first command while the event loop runs here, after Advise.
        ASSERT_TRUE(orvane::test::qtRunUntil([&] { return !Commands(*events).empty(); }));
    }
    void TearDown() override
    {
        // The recorder is null in tests that never call HostStarted. It disconnects while the
        // control is still held, and the control's reference goes before the base class destroys
        // the window that hosts it.
        if (events)
            events->Unadvise();
        control.Release();
        ControlTest::TearDown();
    }

    CComPtr<IEqualizer> control;
    CComPtr<CDispatchRecorder> events;
};

}  // namespace

TEST_F(EqualizerControlTest, RegistersAsAControlWithoutAThreadingModel)
{
    using ocom::test::ReadClassesValue;
    const std::string key = kClsidKey;
    EXPECT_EQ(ReadClassesValue(key), "Equalizer Class");
    EXPECT_EQ(ReadClassesValue(key + "\\InprocServer32"), TONEPANEL_MODULE);
    // An absent value reads as "<missing>". In COM, a server that names no threading model belongs
    // to the main single-threaded apartment.
    EXPECT_EQ(ReadClassesValue(key + "\\InprocServer32", "ThreadingModel"), "<missing>");
    EXPECT_EQ(ReadClassesValue(key + "\\ProgID"), "Tonepanel.Equalizer.1");
    EXPECT_EQ(ReadClassesValue(key + "\\VersionIndependentProgID"), "Tonepanel.Equalizer");
    EXPECT_EQ(ReadClassesValue(key + "\\TypeLib"), "{21101866-AF34-4243-BA2D-95C8093A47AF}");
    EXPECT_EQ(ReadClassesValue(key + "\\Version"), "1.0");
    EXPECT_EQ(ReadClassesValue(key + "\\ToolboxBitmap32"), std::string(TONEPANEL_MODULE) + ", 101");
    EXPECT_EQ(ReadClassesValue(key + "\\MiscStatus"), "0");
    // Subkey 1 is DVASPECT_CONTENT, so this number must equal the one GetMiscStatus returns for
    // that aspect below; the key's own value is the default for the other aspects.
    EXPECT_EQ(ReadClassesValue(key + "\\MiscStatus\\1"), "131473");
    for (const char* sub : {"\\Control", "\\Insertable", "\\Programmable"})
        EXPECT_TRUE(ocom::test::ClassesKeyExists(key + sub)) << sub;
    EXPECT_TRUE(ocom::test::ClassesKeyExists("Tonepanel.Equalizer.1\\Insertable"));
    EXPECT_EQ(ReadClassesValue("Tonepanel.Equalizer\\CurVer"), "Tonepanel.Equalizer.1");

    CComPtr<IOleObject> object;
    ASSERT_EQ(object.CoCreateInstance(CLSID_Equalizer), S_OK);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 131473u);
    LPOLESTR userType = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &userType), S_OK);
    EXPECT_EQ(ocom::WideToUtf8(userType), "Equalizer Class");
    // GetUserType hands over a string from the COM task allocator, which the caller frees.
    CoTaskMemFree(userType);
}

TEST_F(EqualizerControlTest, WithoutAPlayerPropertiesAreKeptAndTheMovieMembersFail)
{
    // A control that is created but neither hosted nor drawn has no player, so whatever the
    // properties return here was kept by the control itself.
    CComPtr<IEqualizer> fresh;
    ASSERT_EQ(fresh.CoCreateInstance(CLSID_Equalizer), S_OK);
    CComPtr<CChangeRecorder> changes = CChangeRecorder::Create();
    ASSERT_EQ(changes->Advise(fresh), S_OK);

    struct Case {
        const char* name;
        DISPID dispid;
        CComVariant value;
        CComVariant initial;
    };
    // The names are spelt in differing case on purpose, as the lookup must ignore it. The values
    // 99 and -7 must come back as they were put, neither refused nor clamped.
    const Case cases[] = {
        {"Transparent", EqualizerDispid::Transparent, CComVariant(true), CComVariant(false)},
        {"scalemode", EqualizerDispid::ScaleMode, CComVariant(LONG(99)), CComVariant(LONG(3))},
        {"AlignMode", EqualizerDispid::AlignMode, CComVariant("RB"), CComVariant("LT")},
        {"SeamlessTabbing", EqualizerDispid::SeamlessTabbing, CComVariant(false), CComVariant(true)},
        {"QUALITY", EqualizerDispid::Quality, CComVariant(LONG(-7)), CComVariant(LONG(1))},
    };
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(fresh.QueryInterface(&dispatch), S_OK);
    for (const Case& c : cases) {
        CComBSTR name(c.name);
        LPOLESTR names[] = {name};
        DISPID dispid = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK) << c.name;
        EXPECT_EQ(dispid, c.dispid) << c.name;
        // Two passes for each property: the first reads the initial value with nothing put, the
        // second puts the new value and reads it back. The address of the expected value tells the
        // passes apart.
        for (const CComVariant* expected : {&c.initial, &c.value}) {
            if (expected == &c.value) {
                ASSERT_EQ(ocom::DispatchInvoke(dispatch, dispid, DISPATCH_PROPERTYPUT, nullptr,
                                               static_cast<const VARIANT&>(c.value)),
                          S_OK)
                    << c.name;
            }
            CComVariant got;
            ASSERT_EQ(ocom::DispatchInvoke(dispatch, dispid, DISPATCH_PROPERTYGET, &got), S_OK) << c.name;
            CComVariant want(*expected);
            // The expected value takes the type the property returned, so the test fixes the value
            // but not the exact integer type.
            ASSERT_EQ(want.ChangeType(got.vt), S_OK) << c.name;
            if (got.vt == VT_BSTR)
                EXPECT_EQ(ocom::FromBSTR(got.bstrVal), ocom::FromBSTR(want.bstrVal)) << c.name;
            else
                EXPECT_EQ(got.lVal & 0xFFFF, want.lVal & 0xFFFF) << c.name;
        }
    }
    // One notice for each put, in the order of the cases; the reads in between raise none.
    EXPECT_EQ(changes->changed, (std::vector<DISPID>{1, 2, 3, 4, 5}));

    // FrameNum lives in the player only: a defined value without one, no put.
    LONG frame = 1234;
    // The variable starts at 1234, so -1 shows that the control wrote the answer and did not just
    // return S_OK.
    EXPECT_EQ(fresh->get_FrameNum(&frame), S_OK);
    EXPECT_EQ(frame, -1);
    EXPECT_EQ(fresh->put_FrameNum(3), E_FAIL);
    EXPECT_EQ(changes->changed.size(), 5u) << "no notice for a put that did nothing";
    CComVariant value;
    EXPECT_EQ(fresh->GetVar(CComBSTR("windowCaption"), &value), E_FAIL);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(fresh->SetVar(CComBSTR("Verb"), CComBSTR("<equalizer/>")), E_FAIL);

    EXPECT_EQ(fresh->get_Transparent(nullptr), E_INVALIDARG);
    EXPECT_EQ(fresh->get_AlignMode(nullptr), E_INVALIDARG);
    // The null check comes before the question of a player: with a valid pointer the same call
    // succeeds above.
    EXPECT_EQ(fresh->get_FrameNum(nullptr), E_INVALIDARG);
    changes->Unadvise();
}

TEST_F(EqualizerControlTest, HostedItPlaysThePanelNamesItsWindowAndRelaysTheMoviesEvents)
{
    HostStarted();
    EXPECT_EQ(Commands(*events), std::vector<std::string>{"show "});
    const auto ready = events->CallsOf(MovieEventDispid::OnReadyStateChange);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].Long(0), kReadyStateComplete);
    // The caption lands on the top-level window, two levels above the control's own, and matches
    // the movie's windowCaption variable read below.
    EXPECT_EQ(window->windowTitle(), "Equalizer");
    EXPECT_EQ(TempFiles(), 0u) << "the movie's file went as soon as the player had read it";

    EXPECT_EQ(Var(control, "windowCaption"), "Equalizer");
    EXPECT_EQ(Var(control, "windowTransparentColor"), "<none>");
    // The XML goes in through one variable, and the movie spreads it over others: onoff "1"
    // becomes enable "true", preamp becomes PreAmp, and the first band becomes the variable "60".
    EXPECT_EQ(control->SetVar(CComBSTR("Verb"),
                              CComBSTR("<equalizer onoff=\"1\" preamp=\"5\"><band value=\"-9\"/>"
                                       "</equalizer>")),
              S_OK);
    EXPECT_EQ(Var(control, "PreAmp"), "5");
    EXPECT_EQ(Var(control, "60"), "-9");
    EXPECT_EQ(Var(control, "enable"), "true");

    LONG frame = -9;
    EXPECT_EQ(control->get_FrameNum(&frame), S_OK);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(control->put_FrameNum(0), S_OK);

    QWidget* controlWindow = ControlWindow(control);
    ASSERT_TRUE(controlWindow);
    // The geometry is relative to the parent, so the control fills its host from the corner, and
    // the player fills the control in the same way.
    EXPECT_EQ(controlWindow->geometry(), QRect(QPoint(0, 0), kPanel));
    QWidget* player = PlayerWindow(control);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->geometry(), QRect(QPoint(0, 0), kPanel));
}

TEST_F(EqualizerControlTest, ScaleModeAndAlignmentReachThePlayerUnchecked)
{
    HostStarted();
    // The panel's title bar is blue; around the stage the player shows grey.
    const auto titleAt = [&](QPoint point) {
        // Grey has equal red and blue, a difference of 0, so a lead of more than 40 for blue marks
        // the title bar.
        const QColor colour(movie::test::Drawn(control, QSize(400, 200)).pixel(point));
        return colour.blue() - colour.red() > 40;
    };
    // The drawing is 400 by 200 and the panel 267 by 141. Unscaled at the top left, the panel ends
    // at x 266, so 200 lies on it and 340 beside it.
    EXPECT_TRUE(titleAt({200, 8}));
    EXPECT_FALSE(titleAt({340, 8})) << "no scale, at the top left";
    ASSERT_EQ(control->put_ScaleMode(ExactFit), S_OK);
    // Stretched to fill, x 340 falls on the panel's column 227 and y 20 on its row 14, both still
    // in the title bar.
    EXPECT_TRUE(titleAt({340, 8}));
    EXPECT_TRUE(titleAt({200, 20})) << "stretched downwards too";
    ASSERT_EQ(control->put_ScaleMode(42), S_OK);  // no such mode: the player shows all
    LONG mode = 0;
    EXPECT_EQ(control->get_ScaleMode(&mode), S_OK);
    EXPECT_EQ(mode, 42);
    // Showing all keeps the proportions: the height limits the scale to 200/141, about 1.42, which
    // makes the panel about 379 wide. At the left edge it covers 370 but not 392.
    EXPECT_TRUE(titleAt({370, 8}));
    EXPECT_FALSE(titleAt({392, 8}));
    ASSERT_EQ(control->put_AlignMode(CComBSTR("R")), S_OK);
    // Aligned to the right, the spare 21 pixels or so move to the left side, so 392 is now on the
    // panel and 8 is off it.
    EXPECT_TRUE(titleAt({392, 8}));
    EXPECT_FALSE(titleAt({8, 8}));
}

TEST_F(EqualizerControlTest, DragMovesTheWindowThatHoldsTheControlAndIsNotRelayed)
{
    HostStarted();
    // Drops the "show" and the ready state from the start, so that the empty list at the end
    // speaks for the drag alone.
    events->Clear();
    QWidget* player = PlayerWindow(control);
    ASSERT_TRUE(player);
    const QPoint before = window->pos();
    // The offscreen platform moves no window for us: the control follows the pointer.
    QTest::mousePress(player, Qt::LeftButton, {}, kTitle);
    QTest::mouseMove(player, kTitle + QPoint(40, 25));
    QTest::mouseRelease(player, Qt::LeftButton, {}, kTitle + QPoint(40, 25));
    // The top-level window moves by exactly the pointer's travel.
    EXPECT_EQ(window->pos(), before + QPoint(40, 25));
    EXPECT_TRUE(events->Calls().empty());
}

TEST_F(EqualizerControlTest, TransparentCutsTheWindowToTheMoviesPicture)
{
    HostStarted();
    QWidget* controlWindow = ControlWindow(control);
    ASSERT_TRUE(controlWindow);
    EXPECT_TRUE(controlWindow->mask().isEmpty());

    ASSERT_EQ(control->put_Transparent(VARIANT_TRUE), S_OK);
    QImage picture(kPanel, QImage::Format_RGB32);
    // The expected region comes from the player's own picture, through the same function and key
    // choice, so the test follows the movie if its drawing changes.
    PlayerWindow(control)->render(&picture);
    const QRegion expected = tonepanel::RegionFromBitmap(picture, tonepanel::kKeyFromPicture);
    EXPECT_EQ(controlWindow->mask(), expected);
    EXPECT_FALSE(controlWindow->mask().contains(QPoint(1, 1))) << "the key colour is cut";
    EXPECT_TRUE(controlWindow->mask().contains(QPoint(0, 0))) << "the frame differs from the key";
    EXPECT_TRUE(controlWindow->mask().contains(QPoint(133, 80)));

    ASSERT_EQ(control->put_Transparent(VARIANT_FALSE), S_OK);
    EXPECT_TRUE(controlWindow->mask().isEmpty());
    // A resize with transparency off must not bring the mask back.
    controlWindow->resize(kPanel - QSize(10, 10));
    EXPECT_TRUE(controlWindow->mask().isEmpty());
}

TEST_F(EqualizerControlTest, DrawnBeforeItHasAWindowItPlaysInAHiddenHostUntilItGetsOne)
{
    CComPtr<IEqualizer> fresh;
    ASSERT_EQ(fresh.CoCreateInstance(CLSID_Equalizer), S_OK);
    auto hiddenHosts = [] {
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            count += top->isHidden() && (top->windowFlags() & Qt::Tool) == Qt::Tool ? 1 : 0;
        return count;
    };
    // Counted first because other hidden tool windows may already exist; only the difference
    // matters.
    const int before = hiddenHosts();
    const QImage picture = movie::test::Drawn(fresh, kPanel, Qt::magenta);
    EXPECT_NE(QColor(picture.pixel(133, 70)), QColor(Qt::magenta)) << "the panel was drawn";
    EXPECT_EQ(hiddenHosts(), before + 1);

    // Host would create a new control by name, but this test needs the one already drawn. The
    // window and host go into the fixture's members, so TearDown clears them away as usual.
    window = std::make_unique<QWidget>();
    window->resize(kPanel);
    host = new movie::CAxWindow(window.get());
    host->resize(kPanel);
    window->show();
    ASSERT_EQ(host->AttachControl(fresh), S_OK);
    EXPECT_EQ(hiddenHosts(), before) << "the window's own player replaced the hidden one";
    EXPECT_TRUE(PlayerWindow(fresh));
}

TEST_F(EqualizerControlTest, EveryCommandButDragReachesTheContainerUnchanged)
{
    // Made from the class itself because the test calls the player's event handlers directly, with
    // no movie running. The smart pointer keeps the object alive for the whole test.
    CComObject<CEqualizer>* equalizer = nullptr;
    ASSERT_EQ(CComObject<CEqualizer>::CreateInstance(&equalizer), S_OK);
    CComPtr<IEqualizer> keep(equalizer);
    CComPtr<CDispatchRecorder> relayed = CDispatchRecorder::Create(DIID__IEqualizerEvents);
    ASSERT_EQ(relayed->Advise(keep), S_OK);
    struct Case {
        const char* command;
        const char* args;
        bool relays;
    };
    // The name is compared as a whole and without regard to case: "DRAG" is held back, while
    // "drags" and even an empty command pass through.
    const Case cases[] = {
        {"drag", "15$7", false}, {"DRAG", "1$2", false}, {"Drag", "", false},  {"", "", true},
        {"drags", "1$2", true},  {"quit", "x y", true},  {"60", "-3.5", true},
    };
    for (const Case& c : cases) {
        // Cleared on each round, so the count is 0 or 1 for this command alone.
        relayed->Clear();
        EXPECT_EQ(equalizer->OnPlayerFSCommand(CComBSTR(c.command), CComBSTR(c.args)), S_OK) << c.command;
        ASSERT_EQ(relayed->Calls().size(), c.relays ? 1u : 0u) << c.command;
        if (c.relays) {
            EXPECT_EQ(relayed->Calls()[0].dispid, MovieEventDispid::OnFSCommand);
            EXPECT_EQ(relayed->Calls()[0].Text(0), c.command);
            EXPECT_EQ(relayed->Calls()[0].Text(1), c.args);
        }
    }
    relayed->Clear();
    // The ready state has no exception like "drag": its number is passed on as it came.
    EXPECT_EQ(equalizer->OnPlayerReadyStateChange(3), S_OK);
    ASSERT_EQ(relayed->Calls().size(), 1u);
    EXPECT_EQ(relayed->Calls()[0].dispid, MovieEventDispid::OnReadyStateChange);
    EXPECT_EQ(relayed->Calls()[0].Long(0), 3);
    relayed->Unadvise();
}
