// The splash window (one at a time, gone after its time or at the first key
// or button, which does nothing else; the director told while it shows; its
// picture with the version) and the tip of the day (hints in turn across
// showings, comment lines skipped, a new hints file read from its start, the
// start-up choice written on OK only, files it cannot use).
#include "app/dunmere_app.h"
#include "app/splash_wnd.h"
#include "app/tip_dlg.h"

#include "qt_app.h"
#include "support/temp_dir.h"
#include "win32/registry.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using orvane::test::writeFile;

class Splash : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }
    void TearDown() override
    {
        // The splash and its permission are static and outlive a test, so both are reset here; the
        // next test may count on the splash being disabled. Deferred deletes wait for an event
        // loop, and none need run after this, so they are delivered by hand while app still
        // exists.
        CSplashWnd::HideSplash();
        CSplashWnd::EnableSplash(FALSE);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    CDunmereApp app;
};

TEST_F(Splash, OneAtATimeAndAKeyPressClosesItWithoutReachingAnything)
{
    CSplashWnd::ShowSplash(nullptr);
    EXPECT_EQ(CSplashWnd::GetSplash(), nullptr) << "not allowed yet";
    CSplashWnd::EnableSplash(TRUE);
    CSplashWnd::ShowSplash(nullptr);
    CSplashWnd* splash = CSplashWnd::GetSplash();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(429, 240));
    EXPECT_TRUE(app.GetMainDirector()->IsSplashVisible());
    CSplashWnd::ShowSplash(nullptr);
    EXPECT_EQ(CSplashWnd::GetSplash(), splash);

    // Input goes to this edit, not to the splash, so the splash closing proves that it notices
    // events meant for other widgets.
    QLineEdit edit;
    edit.show();
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(edit.text(), "") << "the key that closed the splash does nothing else";
    EXPECT_EQ(CSplashWnd::GetSplash(), nullptr);
    EXPECT_FALSE(app.GetMainDirector()->IsSplashVisible());
    // With the splash gone the same edit receives keys again; Key_A was swallowed, so the text is
    // "b" and not "ab".
    QTest::keyClick(&edit, Qt::Key_B);
    EXPECT_EQ(edit.text(), "b");

    CSplashWnd::ShowSplash(nullptr);
    ASSERT_NE(CSplashWnd::GetSplash(), nullptr);
    QTest::mouseClick(&edit, Qt::LeftButton);
    EXPECT_EQ(CSplashWnd::GetSplash(), nullptr);
}

TEST_F(Splash, WithoutInputItGoesAfterItsTime)
{
    CSplashWnd::EnableSplash(TRUE);
    // Started before the splash is shown, so the measured time cannot come out shorter than the
    // splash's own; the 50 ms below allow for a timer that fires slightly early.
    QElapsedTimer shown;
    shown.start();
    CSplashWnd::ShowSplash(nullptr);
    ASSERT_NE(CSplashWnd::GetSplash(), nullptr);
    EXPECT_TRUE(runUntil([] { return CSplashWnd::GetSplash() == nullptr; }, 60000));
    EXPECT_GE(shown.elapsed(), CSplashWnd::kTimerMs - 50);
    EXPECT_FALSE(app.GetMainDirector()->IsSplashVisible());
}

TEST_F(Splash, ThePictureIsShapedAndCarriesTheVersion)
{
    const QImage plain = CSplashWnd::RenderPicture("");
    const QImage versioned = CSplashWnd::RenderPicture("9.8.7");
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(plain.size(), QSize(429, 240));
    EXPECT_EQ(qAlpha(plain.pixel(0, 0)), 0) << "the corners are transparent";
    EXPECT_EQ(qAlpha(plain.pixel(214, 120)), 255);
    // Both pictures differ only in the version text, so each differing pixel belongs to it. For
    // 429 x 240 the lower right means x > 214 and y > 120; leftChanged counts the other three
    // quarters, not just the left half.
    int changed = 0, leftChanged = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixel(x, y) != versioned.pixel(x, y))
                ++(x > plain.width() / 2 && y > plain.height() / 2 ? changed : leftChanged);
    EXPECT_GT(changed, 20) << "the version is drawn in the lower right";
    EXPECT_EQ(leftChanged, 0);
}

class TipOfTheDay : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtApp();
        // The dialog is never given this path, so the hints file must lie in ORVANE_HOME under
        // this very name. The variable has to be set: a std::string cannot be built from null.
        m_path = std::string(std::getenv("ORVANE_HOME")) + "/" + kTipsFileName;
        // Drops the position, time stamp and start-up choice kept by an earlier test, so each test
        // begins as on a first start.
        RegDeleteKey(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Tip");
    }
    void TearDown() override { std::remove(m_path.c_str()); }
    // Makes a dialog without running it and returns its hint. The place in the file carries over
    // to the next dialog through the registry, with neither OK nor Cancel needed.
    std::string NextShowing()
    {
        CTipDlg tip(nullptr, &m_stream);
        return tip.GetTip();
    }

    std::string m_path;
    Profile::CRegistryStream m_stream;
};

TEST_F(TipOfTheDay, HintsComeInTurnAcrossShowingsAndStartAgain)
{
    // Lines that are empty or begin with a semicolon, a blank or a tab are passed over, which
    // leaves three hints; the fourth showing wraps round to the first.
    ASSERT_TRUE(writeFile(m_path,
                          "; comment\nFirst hint.\n\n  indented, skipped\nSecond – ünïcödé hint.\n\t"
                          "tabbed\n;another\nThird hint.\n"));
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(NextShowing());
    EXPECT_EQ(seen, (std::vector<std::string>{"First hint.", "Second – ünïcödé hint.", "Third hint.", "First hint."}));

    // The next button goes on from there within one showing.
    CTipDlg tip(nullptr, &m_stream);
    EXPECT_EQ(tip.GetTip(), "Second – ünïcödé hint.");
    tip.m_pNext->click();
    EXPECT_EQ(tip.GetTip(), "Third hint.");
}

TEST_F(TipOfTheDay, ANewHintsFileIsReadFromItsStart)
{
    ASSERT_TRUE(writeFile(m_path, "One.\nTwo.\nThree.\n"));
    EXPECT_EQ(NextShowing(), "One.");
    EXPECT_EQ(NextShowing(), "Two.");
    // The file kept is another one (another time): its first hint.
    m_stream.BeginWrite("Tip");
    // A stored time that differs from the file's voids the stored position; otherwise this third
    // showing would give "Three."
    m_stream.WriteString("TimeStamp", "Mon Jan  1 00:00:00 2001");
    m_stream.EndWrite();
    EXPECT_EQ(NextShowing(), "One.");
}

TEST_F(TipOfTheDay, TheStartUpChoiceIsWrittenOnOkOnly)
{
    ASSERT_TRUE(writeFile(m_path, "A hint.\n"));
    {
        CTipDlg tip(nullptr, &m_stream);
        EXPECT_TRUE(tip.GetStartup());
        EXPECT_TRUE(tip.m_pStartup->isChecked());
        tip.m_pStartup->setChecked(false);
        tip.OnCancel();
    }
    m_stream.BeginRead("Tip");
    // The default of -1 tells a missing value from a stored 0 or 1.
    EXPECT_EQ(m_stream.ReadInt("StartUp", -1), -1) << "cancel writes nothing";
    m_stream.EndRead();
    {
        CTipDlg tip(nullptr, &m_stream);
        tip.m_pStartup->setChecked(false);
        tip.OnOK();
    }
    m_stream.BeginRead("Tip");
    // The stored value is the reverse of the check box: unchecked is kept as 1, and a missing
    // value counts as checked.
    EXPECT_EQ(m_stream.ReadInt("StartUp", -1), 1);
    m_stream.EndRead();
    CTipDlg next(nullptr, &m_stream);
    EXPECT_FALSE(next.GetStartup());
}

TEST_F(TipOfTheDay, FilesItCannotUseShowNothingAndNeverHang)
{
    // No hints file has been written yet. DoModal() must return by itself here, as nobody would
    // close a dialog.
    CTipDlg missing(nullptr, &m_stream);
    EXPECT_EQ(missing.GetTip(), kNoTipsFileText);
    EXPECT_FALSE(missing.m_pNext->isEnabled());
    EXPECT_EQ(missing.DoModal(), 1) << "no dialog, only a beep";
    EXPECT_FALSE(missing.isVisible());

    // A file without a single usable hint must end the search with an empty text, not wrap round
    // for ever.
    ASSERT_TRUE(writeFile(m_path, "; only\n;comments\n\n"));
    EXPECT_EQ(NextShowing(), "");
    ASSERT_TRUE(writeFile(m_path, ""));
    EXPECT_EQ(NextShowing(), "");

    // A line longer than one read goes on as the next hint.
    const std::string longLine(CTipDlg::kMaxLine + 200, 'x');
    ASSERT_TRUE(writeFile(m_path, longLine + "\nShort.\n"));
    // Replacing the stored time forces a read from the first line; the position left by the files
    // written just before would not fit this one.
    m_stream.BeginWrite("Tip");
    m_stream.WriteString("TimeStamp", "");
    m_stream.EndWrite();
    // One read yields at most kMaxLine - 1 characters. Of the kMaxLine + 200 written, 201 remain
    // for the second showing, and the third reaches the next line.
    EXPECT_EQ(NextShowing().size(), static_cast<size_t>(CTipDlg::kMaxLine - 1));
    EXPECT_EQ(NextShowing(), std::string(201, 'x'));
    EXPECT_EQ(NextShowing(), "Short.");
}

}  // namespace
