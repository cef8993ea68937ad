// The movie player as the controls and late-bound containers use it: what
// it accepts as a movie, its by-name surface, its frames, where it draws the
// stage, and its window.
#include "movie_test_support.h"

#include "movie/hosted_player.h"
#include "movie/movie.h"
#include "movie/player.h"

#include "support/qt_test_app.h"
#include "support/dispatch_recorder.h"
#include "support/temp_dir.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using movie::test::BoundsOfAllBut;
using movie::test::Drawn;
using movie::test::LoadMovie;
using movie::test::MakePlayer;
using orvane::test::CDispatchRecorder;

namespace {

// Starts from -1, which is none of the states the tests compare with, so a getter that writes
// nothing fails in the caller too. EXPECT is used because ASSERT cannot stand in a function that
// returns a value.
LONG ReadyState(IMoviePlayer* player)
{
    LONG state = -1;
    EXPECT_EQ(player->get_ReadyState(&state), S_OK);
    return state;
}

// The path of the movie that plays, empty while none is loaded.
std::string MoviePath(IMoviePlayer* player)
{
    CComBSTR path;
    EXPECT_EQ(player->get_Movie(&path), S_OK);
    return path.ToUtf8();
}

LONG Frame(IMoviePlayer* player)
{
    // -99 and not -1, since -1 is the player's real answer while no movie is loaded.
    LONG frame = -99;
    EXPECT_EQ(player->get_FrameNum(&frame), S_OK);
    return frame;
}

std::string Variable(IMoviePlayer* player, const char* name)
{
    CComBSTR value;
    if (FAILED(player->GetVariable(CComBSTR(name), &value)))
        return "<none>";
    return value.ToUtf8();
}

class MoviePlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Qt application has to exist before the player, whose in-place window is a QWidget.
        // The fatal assertion below keeps a test body from running with a null player.
        orvane::test::qtTestApp();
        player = MakePlayer();
        ASSERT_TRUE(player);
    }

    // Declared before the player and so destroyed after it: the player is released while the
    // folder of its movies still exists.
    orvane::test::TempDir folder;
    CComPtr<IMoviePlayer> player;
};

}  // namespace

TEST_F(MoviePlayerTest, PlaysOnlyDescriptorsOfItsOwnMovies)
{
    struct Case {
        const char* name;
        std::string descriptor;
        bool plays;
    };
    // Starts as a valid descriptor, so what gets it refused is the 5000 characters that follow and
    // not its version or class.
    const std::string longDescriptor = std::string("ORVMOVIE 1\nclass=busy\n") + std::string(5000, '#');
    const Case cases[] = {
        {"equalizer", movie::kEqualizerMovie, true},
        {"busy", movie::kBusyMovie, true},
        {"spaces and CR LF", "ORVMOVIE 1\r\n class = busy \r\n", true},
        {"empty file", "", false},
        {"other version", "ORVMOVIE 2\nclass=busy\n", false},
        {"no magic", "class=busy\n", false},
        {"no class", "ORVMOVIE 1\n", false},
        {"unknown class", "ORVMOVIE 1\nclass=../../lib/busy\n", false},
        {"a program",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             "ORVMOVIE 1\nclass=busy\n",
         false},
        {"too long", longDescriptor, false},
    };
    for (const Case& c : cases) {
        // A new player for each case. A refused movie leaves the former one playing, so with a
        // shared player a refusal after "busy" would still show a complete state and a path.
        CComPtr<IMoviePlayer> fresh = MakePlayer();
        const HRESULT hr = LoadMovie(fresh, folder, c.descriptor);
        // The result, the ready state and the path have to agree: a refused descriptor leaves the
        // player loading and without a path.
        EXPECT_EQ(SUCCEEDED(hr), c.plays) << c.name;
        EXPECT_EQ(ReadyState(fresh), c.plays ? kReadyStateComplete : kReadyStateLoading) << c.name;
        EXPECT_EQ(MoviePath(fresh).empty(), !c.plays) << c.name;
    }
    // A path with no file behind it fails the put in the same way as a bad descriptor.
    EXPECT_EQ(player->put_Movie(CComBSTR(folder.file("missing").c_str())), E_FAIL);
}

TEST_F(MoviePlayerTest, ARefusedMovieLeavesTheOneThatPlaysAndAnEmptyOneUnloads)
{
    ASSERT_EQ(LoadMovie(player, folder, movie::kBusyMovie), S_OK);
    // LoadMovie writes each descriptor to a new file name, so a player that had taken over the
    // refused path would answer with another text here.
    const std::string playing = MoviePath(player);
    EXPECT_EQ(LoadMovie(player, folder, "ORVMOVIE 1\nclass=none\n"), E_FAIL);
    EXPECT_EQ(MoviePath(player), playing);
    EXPECT_EQ(ReadyState(player), kReadyStateComplete);

    // An empty path is a request to unload and succeeds, unlike the path of a file that does not
    // exist. Afterwards the player answers as a new one does: loading, frame -1.
    EXPECT_EQ(player->put_Movie(CComBSTR("")), S_OK);
    EXPECT_EQ(ReadyState(player), kReadyStateLoading);
    EXPECT_EQ(Frame(player), -1);
}

TEST_F(MoviePlayerTest, TheMovieIsReadWithinThePutSoItsFileMayGoRightAfter)
{
    const std::string path = folder.file("equalizer.orvmovie");
    ASSERT_TRUE(orvane::test::writeFile(path, movie::kEqualizerMovie));
    CComPtr<CDispatchRecorder> events = CDispatchRecorder::Create(DIID__IMoviePlayerEvents);
    // Advised before the put, so that an event raised from within it would be in the record.
    ASSERT_EQ(events->Advise(player), S_OK);

    ASSERT_EQ(player->put_Movie(CComBSTR(path.c_str())), S_OK);
    std::filesystem::remove(path);
    // Nothing is raised from within the put: the movie starts from the loop.
    EXPECT_TRUE(events->Calls().empty());
    // Answered by the loaded movie although its file is gone and the event loop has not run yet.
    EXPECT_EQ(Variable(player, "windowCaption"), "Equalizer");

    // Two events are awaited and their order is part of the contract: a container hears that the
    // movie is complete before the movie's own "show" command reaches it.
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return events->Calls().size() >= 2; }));
    const auto& calls = events->Calls();
    EXPECT_EQ(calls[0].dispid, PlayerDispid::OnReadyStateChange);
    EXPECT_EQ(calls[0].Long(0), kReadyStateComplete);
    EXPECT_EQ(calls[1].dispid, PlayerDispid::FSCommand);
    EXPECT_EQ(calls[1].Text(0), "show");
    EXPECT_EQ(calls[1].Text(1), "");
    events->Unadvise();
}

TEST_F(MoviePlayerTest, ByNameCallsReachTheMembersThroughTheTypeInformation)
{
    ASSERT_EQ(LoadMovie(player, folder, movie::kBusyMovie), S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(player.QueryInterface(&dispatch), S_OK);
    // Resolves names with the type information and calls the player through the IDispatch it is
    // given.
    const movie::CTypeInfoDispatch byName(dispatch, movie::GetPlayerTypeInfo());

    struct Case {
        const char* name;
        DISPID memid;
        CComVariant put;  // VT_EMPTY: read only
        CComVariant expected;
    };
    // "movie" and "SALIGN" differ in case from the members Movie and SAlign, as the lookup must
    // ignore case. An empty expected value means that the read has to succeed but is compared
    // further down, as for SeamlessTabbing.
    const Case cases[] = {
        {"ReadyState", PlayerDispid::ReadyState, CComVariant(), CComVariant(LONG(4))},
        {"movie", PlayerDispid::Movie, CComVariant(), CComVariant(MoviePath(player).c_str())},
        {"ScaleMode", PlayerDispid::ScaleMode, CComVariant(LONG(8)), CComVariant(LONG(8))},
        {"SALIGN", PlayerDispid::SAlign, CComVariant("RB"), CComVariant("RB")},
        {"Quality", PlayerDispid::Quality, CComVariant(LONG(3)), CComVariant(LONG(3))},
        {"BackgroundColor", PlayerDispid::BackgroundColor, CComVariant(LONG(0x123456)), CComVariant(LONG(0x123456))},
        {"WMode", PlayerDispid::WMode, CComVariant("Opaque"), CComVariant("Opaque")},
        {"SeamlessTabbing", PlayerDispid::SeamlessTabbing, CComVariant(LONG(0)), CComVariant()},
        {"FrameNum", PlayerDispid::FrameNum, CComVariant(LONG(5)), CComVariant(LONG(5))},
    };
    for (const Case& c : cases) {
        DISPID memid = 0;
        ASSERT_EQ(byName.GetIDOfName(CComBSTR(c.name), &memid), S_OK) << c.name;
        EXPECT_EQ(memid, c.memid) << c.name;
        // The put comes before the read in the same round, so the value read back is the one just
        // written. FrameNum relies on this too: the busy movie is playing, and no turn of the
        // event loop lies between the two.
        if (c.put.vt != VT_EMPTY) {
            EXPECT_EQ(byName.PutPropertyByName(CComBSTR(c.name), &c.put), S_OK) << c.name;
        }
        CComVariant got;
        ASSERT_EQ(byName.GetPropertyByName(CComBSTR(c.name), &got), S_OK) << c.name;
        if (c.expected.vt != VT_EMPTY) {
            CComVariant expected(c.expected);
            // Brings the answer to the type of the expected value first, because bstrVal and lVal
            // share one union and may be read just for the type that vt names.
            ASSERT_EQ(got.ChangeType(expected.vt), S_OK) << c.name;
            if (expected.vt == VT_BSTR)
                EXPECT_EQ(ocom::FromBSTR(got.bstrVal), ocom::FromBSTR(expected.bstrVal)) << c.name;
            else
                EXPECT_EQ(got.lVal, expected.lVal) << c.name;
        }
    }
    // A VT_I4 1 stands for true, read back as VARIANT_TRUE.
    CComVariant one(LONG(1)), seamless;
    EXPECT_EQ(byName.PutPropertyByName(CComBSTR("SeamlessTabbing"), &one), S_OK);
    EXPECT_EQ(byName.GetPropertyByName(CComBSTR("SeamlessTabbing"), &seamless), S_OK);
    // The answer is a VT_I2 and not a VT_BOOL, and it holds VARIANT_TRUE, which is -1, rather than
    // the 1 that was put.
    EXPECT_EQ(seamless.vt, VT_I2);
    EXPECT_EQ(seamless.iVal, VARIANT_TRUE);

    DISPID memid = 0;
    // A name outside the type information gets the same error from a lookup and from a call.
    EXPECT_EQ(byName.GetIDOfName(CComBSTR("LoadMovie"), &memid), DISP_E_UNKNOWNNAME);
    CComVariant ignored;
    EXPECT_EQ(byName.CallMethodByName(CComBSTR("Rewind"), &ignored), DISP_E_UNKNOWNNAME);
    // The type information calls players only.
    CComPtr<CDispatchRecorder> notAPlayer = CDispatchRecorder::Create(DIID__IMoviePlayerEvents);
    // The recorder is an IDispatch as well, so what is refused here is an object that does not
    // offer the player's interface.
    EXPECT_EQ(movie::CTypeInfoDispatch(notAPlayer, movie::GetPlayerTypeInfo())
                  .GetPropertyByName(CComBSTR("ReadyState"), &ignored),
              E_NOINTERFACE);

    CComVariant name("windowCaption"), value;
    // Called by its number with one argument. The lookup cannot fail here, so E_FAIL is the
    // method's own result passed on.
    EXPECT_EQ(byName.InvokeMethod(PlayerDispid::GetVariable, &name, 1, &value), E_FAIL);  // the busy movie has none
}

TEST_F(MoviePlayerTest, FramesRunWhilePlayingAndStayWithinTheMovie)
{
    // Without a movie there is no frame to show or to go to: reading gives -1 and setting fails,
    // where a loaded movie would bring the number into its range.
    EXPECT_EQ(Frame(player), -1);
    EXPECT_EQ(player->put_FrameNum(2), E_FAIL);

    ASSERT_EQ(LoadMovie(player, folder, movie::kBusyMovie), S_OK);
    VARIANT_BOOL playing = VARIANT_FALSE;
    // Loading is enough to start the movie; Play has not been called.
    EXPECT_EQ(player->IsPlaying(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_TRUE);
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return Frame(player) > 1; }));

    EXPECT_EQ(player->put_Playing(VARIANT_FALSE), S_OK);
    const LONG stopped = Frame(player);
    // The condition is never true, so the event loop runs for the whole time limit, in which a
    // movie still playing would move on.
    orvane::test::qtRunUntil([] { return false; }, 300);
    EXPECT_EQ(Frame(player), stopped);

    // The number asked for and the frame then shown. The busy movie has frames 0 to 11, so 11 is
    // kept, 999 ends at 11 and -5 at 0, and each put still succeeds.
    const std::pair<LONG, LONG> jumps[] = {{5, 5}, {11, 11}, {999, 11}, {-5, 0}};
    for (auto [asked, shown] : jumps) {
        EXPECT_EQ(player->put_FrameNum(asked), S_OK) << asked;
        EXPECT_EQ(Frame(player), shown) << asked;
    }
    EXPECT_EQ(player->Play(), S_OK);
    // The last jump left the movie stopped on frame 0, so a different frame proves that Play set
    // it going again.
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return Frame(player) != 0; }));

    CComPtr<IMoviePlayer> still = MakePlayer();
    ASSERT_EQ(LoadMovie(still, folder, movie::kEqualizerMovie), S_OK);
    // The equalizer movie has the single frame 0: asking for 3 succeeds and is brought down to 0.
    EXPECT_EQ(still->put_FrameNum(3), S_OK);
    EXPECT_EQ(Frame(still), 0);
}

TEST_F(MoviePlayerTest, DrawsTheStageWhereScaleModeAndAlignmentPutIt)
{
    ASSERT_EQ(LoadMovie(player, folder, movie::kBusyMovie), S_OK);
    // Stopped, so that the pictures compared below show the same frame of the ring.
    ASSERT_EQ(player->put_Playing(VARIANT_FALSE), S_OK);
    const QColor red(255, 0, 0);
    ASSERT_EQ(player->put_BackgroundColor(0xFF0000), S_OK);  // 0x00RRGGBB
    const QSize area(200, 100);
    // The busy movie's 64 x 64 stage holds a ring of about 57 pixels.
    constexpr double kRing = 57;
    // The centre and size are those of the ring, in pixels of the area.
    struct Case {
        LONG scaleMode;
        const char* align;
        QPointF centre;
        double width, height;
    };
    // Mode 0 fits the stage into the area: the smaller of 200/64 and 100/64 makes it 100 x 100 and
    // the ring about 89 wide. "L" then puts the centre at x 50, none at 100 and "rb" at 150; the
    // height is used up, so "T" moves nothing. Mode 3 keeps 64 x 64, and mode 2 stretches each
    // side by itself, to a ring of about 178 x 89.
    const Case cases[] = {
        {0, "", {100, 50}, kRing * 100 / 64, kRing * 100 / 64},
        {0, "L", {50, 50}, kRing * 100 / 64, kRing * 100 / 64},
        {0, "rb", {150, 50}, kRing * 100 / 64, kRing * 100 / 64},
        {3, "LT", {32, 32}, kRing, kRing},
        {3, "", {100, 50}, kRing, kRing},
        {2, "LT", {100, 50}, kRing * 200 / 64, kRing * 100 / 64},
        {99, "", {100, 50}, kRing * 100 / 64, kRing * 100 / 64},  // unknown modes show all
        {-4, "T", {100, 50}, kRing * 100 / 64, kRing * 100 / 64},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(player->put_ScaleMode(c.scaleMode), S_OK);
        ASSERT_EQ(player->put_SAlign(CComBSTR(c.align)), S_OK);
        const QImage picture = Drawn(player, area);
        // The ring is round and leaves the corner free, so the corner shows the background even
        // where the stage fills the area.
        EXPECT_EQ(QColor(picture.pixel(0, 0)), red) << c.scaleMode << c.align;
        const QRect ring = BoundsOfAllBut(picture, red);
        EXPECT_NEAR(QRectF(ring).center().x(), c.centre.x(), 3) << c.scaleMode << c.align;
        EXPECT_NEAR(QRectF(ring).center().y(), c.centre.y(), 3) << c.scaleMode << c.align;
        EXPECT_NEAR(ring.width(), c.width, 4) << c.scaleMode << c.align;
        EXPECT_NEAR(ring.height(), c.height, 4) << c.scaleMode << c.align;
    }
    // No border fills the area and cuts the stage: a 200 x 200 stage whose
    // lower half falls outside.
    ASSERT_EQ(player->put_ScaleMode(1), S_OK);
    ASSERT_EQ(player->put_SAlign(CComBSTR("LT")), S_OK);
    const QRect cut = BoundsOfAllBut(Drawn(player, area), red);
    EXPECT_NEAR(QRectF(cut).center().x(), 100, 3);
    // The larger factor, 200/64, makes the ring about 178 high around y 100, so it starts near 11
    // and would end near 189. The area cuts it at its last row, 99.
    EXPECT_EQ(cut.bottom(), area.height() - 1);
    EXPECT_NEAR(cut.top(), 100 - kRing * 200 / 64 / 2, 4);
}

TEST_F(MoviePlayerTest, BackgroundWindowModeAndQualityShowInThePicture)
{
    ASSERT_EQ(LoadMovie(player, folder, movie::kBusyMovie), S_OK);
    ASSERT_EQ(player->put_Playing(VARIANT_FALSE), S_OK);
    // The size of the stage itself: nothing is scaled, and pixel (1, 1) lies outside the ring, on
    // the background.
    const QSize area(64, 64);
    EXPECT_EQ(QColor(Drawn(player, area).pixel(1, 1)), QColor(Qt::white)) << "the movie's own background";
    ASSERT_EQ(player->put_BackgroundColor(0x00336699), S_OK);
    EXPECT_EQ(QColor(Drawn(player, area).pixel(1, 1)), QColor(0x33, 0x66, 0x99));
    // -1 is no colour but takes the set one back, and the movie's own white returns.
    ASSERT_EQ(player->put_BackgroundColor(-1), S_OK);
    EXPECT_EQ(QColor(Drawn(player, area).pixel(1, 1)), QColor(Qt::white));
    ASSERT_EQ(player->put_WMode(CComBSTR("transparent")), S_OK);
    // Magenta is what Drawn fills the picture with, so finding it means that the movie left this
    // pixel alone.
    EXPECT_EQ(QColor(Drawn(player, area).pixel(1, 1)), QColor(Qt::magenta)) << "nothing behind the movie is painted";
    ASSERT_EQ(player->put_WMode(CComBSTR("Window")), S_OK);

    // Counts the different colours in a picture at this quality. Each call sets the quality before
    // it draws, so the order in which a comparison evaluates its two calls does not matter.
    auto colours = [&](LONG quality) {
        EXPECT_EQ(player->put_Quality(quality), S_OK);
        const QImage picture = Drawn(player, area);
        std::set<QRgb> seen;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                seen.insert(picture.pixel(x, y));
        return seen.size();
    };
    EXPECT_GT(colours(1), colours(0) + 10) << "smoothed edges have shades of their own";
    EXPECT_EQ(colours(2), colours(0));
    // An unknown quality draws like 1, the smoothed one.
    EXPECT_EQ(colours(77), colours(1));
}

TEST_F(MoviePlayerTest, InPlaceActivationMakesAChildWindowThatCloseTakesAway)
{
    ASSERT_EQ(LoadMovie(player, folder, movie::kBusyMovie), S_OK);
    CComQIPtr<IOleObject> object(player.p);
    CComQIPtr<IOleInPlaceObject> inPlace(player.p);
    ASSERT_TRUE(object && inPlace);
    QWidget parent;
    parent.resize(300, 200);
    const RECT place{10, 20, 110, 70};
    // Activation needs a parent window. The refusal leaves the object usable, as the next call
    // shows.
    EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &place), E_INVALIDARG);
    ASSERT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, &parent, &place), S_OK);
    QWidget* window = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&window), S_OK);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->parentWidget(), &parent);
    // A RECT holds edges and a QRect a size: 10, 20, 110, 70 becomes 100 x 50 at (10, 20).
    EXPECT_EQ(window->geometry(), QRect(10, 20, 100, 50));
    const RECT moved{0, 0, 64, 64};
    EXPECT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 64, 64));

    EXPECT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
    QWidget* none = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    // The event loop has not run since Close, so the window must be gone at once; one waiting for
    // deleteLater would still be found among the children.
    EXPECT_TRUE(parent.findChildren<QWidget*>().isEmpty());
    // The parent and the place are valid here, so the error is about the verb alone.
    EXPECT_EQ(object->DoVerb(42, &parent, &place), OLEOBJ_E_INVALIDVERB);
}
