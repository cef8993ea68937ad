// The equalizer dialog over the rippers manager with a test double as its
// MP3 ripper: the panel's commands reach the double's equalizer as the
// command table says, the dialog shows the state of eq.xml, applies presets
// from EQPresets.xml, and keeps its placement and eq.xml when it goes.
#include "equalizer_test_support.h"

#include "platform/movie/equalizer_panel.h"

#include "app/main_director.h"

#include "capturehub_test_support.h"

#include "support/com_test_support.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QCursor>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using equalizer::test::OpenDialog;
using equalizer::test::PanelOf;
using equalizer::test::ProgramFile;
using equalizer::test::RunUntil;
using equalizer::test::StateOf;

namespace {

// The double's log is filtered by this prefix, so Calls sees the equalizer's entries alone.
constexpr char kCalls[] = "Equalizer.";

// Builds presets whose numbers give away their index: preset i has PreAmp -i, band 60 at i and
// band 16000 at -i.5, so preset 3 yields -3, 3 and -3.5. extraBand is put after these three in
// each preset, so its commands are expected last.
std::string PresetsXml(int count, const std::string& extraBand = "")
{
    std::string xml = "<?xml version=\"1.0\"?>\n<presets>\n";
    for (int i = 0; i < count; ++i) {
        xml += "  <preset name=\"Preset " + std::to_string(i) + "\"><band name=\"PreAmp\" value=\"" +
            std::to_string(-i) + "\"/><band name=\"60\" value=\"" + std::to_string(i) +
            "\"/><band name=\"16000\" value=\"-" + std::to_string(i) + ".5\"/>" + extraBand + "</preset>\n";
    }
    return xml + "</presets>\n";
}

class EqualizerDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The fixture's own apartment exists only while a test runs, so the registrations for the
        // suite need one of their own.
        ocom::test::Apartment apartment;
        ASSERT_EQ(equalizer::test::RegisterPanel(), S_OK);
        ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
        ASSERT_EQ(capturehub::test::RegisterRipperDoubles(true, false), S_OK);
    }
    void SetUp() override
    {
        equalizer::test::StartQt();
        // A file left by the test before would decide what this test's dialog shows or offers, so
        // each test starts with neither.
        fs::remove(ProgramFile("eq.xml"));
        fs::remove(ProgramFile("EQPresets.xml"));
        ASSERT_EQ(capturehub::test::CreateRippersManager(&manager), S_OK);
        // The lookup gives the latest double, so it has to follow the making of the manager that
        // brings the double with it.
        ripper = capturehub::test::LatestDouble(kForklineDouble);
        ASSERT_TRUE(ripper);
        placement.rcNormalPosition = {200, 200, 456, 328};
    }
    void TearDown() override
    {
        // The dialog goes before the manager shuts down, because on its way out it still asks the
        // equalizer to write eq.xml. The pointer is already null where the test closed the dialog
        // itself.
        if (dialog)
            delete dialog.data();
        // The condition never holds, so this runs the loop for the full 20 ms and lets queued
        // events arrive while the manager is still alive.
        RunUntil([] { return false; }, 20);
        ripper.Release();
        if (manager)
            manager->ShutDown();
        manager.Release();
    }

    // What reached the double's equalizer since the last look.
    std::vector<std::string> Calls()
    {
        // Reading also empties the log, so each look returns only what is new. Tests call this
        // without using the result to drop the calls made while the dialog opened.
        std::vector<std::string> calls = capturehub::test::CallsOf(ripper, kCalls);
        ripper->ClearCalls();
        return calls;
    }

    // Runs action while the preset menu is up; menuWork gets the menu.
    void WithPresetMenu(const std::function<void(QMenu*)>& menuWork)
    {
        bool seen = false;
        // The timer is set before the command because OnFSCommand does not return until the menu
        // has closed; the work runs inside the menu's own loop. menuWork therefore has to close
        // the menu, by a choice or by Escape. If no menu comes up within 3 seconds, seen stays
        // false and the check below fails.
        QTimer::singleShot(0, [&] {
            RunUntil([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            seen = menu != nullptr;
            if (menu)
                menuWork(menu);
        });
        dialog->OnFSCommand("presets", "");
        EXPECT_TRUE(seen) << "the preset menu came up";
    }

    // Declared first, so it is destroyed last and the COM pointers below are released while the
    // apartment still stands.
    ocom::test::Apartment apartment;
    CComPtr<IRippersManager> manager;
    CComPtr<IRipperDouble> ripper;
    // The dialog keeps a pointer to this and writes its last place into it when it goes, so it
    // must outlive the dialog.
    WINDOWPLACEMENT placement{};
    QPointer<CEqualizerDlg> dialog;
};

// Picks an entry as a keyboard user would, which also closes the menu. The index must be one the
// menu has.
void Choose(QMenu* menu, int index)
{
    menu->setActiveAction(menu->actions().at(index));
    QTest::keyClick(menu, Qt::Key_Return);
}

}  // namespace

TEST_F(EqualizerDlgTest, CommandsReachTheEqualizerAsTheCommandTableSays)
{
    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->HasEqualizer());
    Calls();
    struct Case {
        const char* command;
        const char* args;
        std::vector<std::string> calls;
    };
    // SetBand logs the value first and then the band's place, counted from 0 at band 60, so 310 is
    // 2 and 16000 is 9. Command names match in any case and blanks around a number are dropped.
    // For enable only the word true, in any case, switches on; even 1 switches off. The value 1e39
    // lies past the largest float, about 3.4e38.
    const Case cases[] = {
        {"60", "-3.5", {"Equalizer.SetBand|-3.5|0"}},
        {"16000", "25", {"Equalizer.SetBand|25|9"}},
        {"310", " 12 ", {"Equalizer.SetBand|12|2"}},
        {"1000", "7", {"Equalizer.SetBand|7|4"}},
        {"PreAmp", "-7", {"Equalizer.put_Preamp|-7"}},
        {"preamp", "1.25", {"Equalizer.put_Preamp|1.25"}},
        {"enable", "TRUE", {"Equalizer.put_Enable|1"}},
        {"Enable", "true", {"Equalizer.put_Enable|1"}},
        {"enable", "1", {"Equalizer.put_Enable|0"}},
        {"enable", "yes", {"Equalizer.put_Enable|0"}},
        // No number, no call: letters, nothing, a comma for a point, and
        // numbers no float holds.
        {"60", "letters", {}},
        {"60", "", {}},
        {"60", "2,5", {}},
        {"170", "nan", {}},
        {"170", "inf", {}},
        {"PreAmp", "1e39", {}},
        // Not in the table.
        {"59", "3", {}},
        {"", "", {}},
        {"drag", "1$2", {}},
        {"quit2", "", {}},
    };
    for (const Case& c : cases) {
        dialog->OnFSCommand(c.command, c.args);
        EXPECT_EQ(Calls(), c.calls) << c.command << " " << c.args;
    }
    // None of the commands closed the dialog: quit2 is not taken for quit, as names must match
    // whole.
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(EqualizerDlgTest, TheUserWorksTheEqualizerThroughThePanel)
{
    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    QWidget* panel = PanelOf(dialog);
    ASSERT_TRUE(panel);
    Calls();
    QTest::mouseClick(panel, Qt::LeftButton, {}, movie::test::kPanelPower);
    // Slider 0 is the preamp, so the bands start at slider 1: slider 3 is band 310, which the
    // equalizer knows as band 2.
    movie::test::DragPanelSlider(panel, 3, -20);
    movie::test::DragPanelSlider(panel, 0, 8);
    EXPECT_EQ(
        Calls(),
        (std::vector<std::string>{"Equalizer.put_Enable|1", "Equalizer.SetBand|-20|2", "Equalizer.put_Preamp|8"}));
    // Single moves reach the equalizer only: eq.xml is written when the dialog goes.
    EXPECT_FALSE(fs::exists(ProgramFile("eq.xml")));
}

TEST_F(EqualizerDlgTest, ShowHandsThePanelEqXmlOrShowsItWithout)
{
    struct Case {
        const char* name;
        std::string file;  // "" for no file
        equalizer::test::PanelState state;
    };
    // The order is that of StateOf: enable, the preamp, then the ten bands from 60 to 16000.
    const equalizer::test::PanelState flat = {"false", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};
    // The broken file has a readable onoff and preamp before the break, yet nothing of it may
    // show. In the whole file the values all differ, so two bands swapped would be noticed, and
    // onoff 1 has to appear as true.
    const Case cases[] = {
        {"no eq.xml", "", flat},
        {"a broken eq.xml", "<equalizer onoff=\"1\" preamp=\"3\"><band", flat},
        {"eq.xml as the equalizer writes it",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<equalizer onoff=\"1\" preamp=\"-4\"><band name=\"60\" "
         "value=\"9\"/><band name=\"170\" value=\"-9\"/><band name=\"310\" value=\"25\"/><band name=\"600\" "
         "value=\"-25\"/><band name=\"1000\" value=\"2\"/><band name=\"3000\" value=\"-2\"/><band name=\"6000\" "
         "value=\"0\"/><band name=\"12000\" value=\"11\"/><band name=\"14000\" value=\"12\"/><band name=\"16000\" "
         "value=\"13\"/></equalizer>\n",
         {"true", "-4", "9", "-9", "25", "-25", "2", "-2", "0", "11", "12", "13"}},
    };
    for (const Case& c : cases) {
        fs::remove(ProgramFile("eq.xml"));
        if (!c.file.empty()) {
            ASSERT_TRUE(orvane::test::writeFile(ProgramFile("eq.xml"), c.file));
        }
        dialog = OpenDialog(manager, &placement);
        ASSERT_TRUE(dialog) << c.name;
        EXPECT_EQ(StateOf(dialog), c.state) << c.name;
        // The next round needs a new dialog, since eq.xml is handed to the panel when the dialog
        // is shown.
        delete dialog.data();
    }
}

TEST_F(EqualizerDlgTest, GoingItKeepsItsPlacementAndHasTheEqualizerWriteEqXml)
{
    const std::vector<std::pair<const char*, std::function<void(CEqualizerDlg*)>>> ways = {
        {"the panel's quit", [](CEqualizerDlg* d) { d->OnFSCommand("QUIT", ""); }},
        {"Escape",
         [](CEqualizerDlg* d) {
             // Sent straight to the dialog, so the test does not depend on which window has the
             // focus.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(d, &escape);
         }},
        {"the director's toggle", [](CEqualizerDlg* d) { d->close(); }},
        {"the director going", [](CEqualizerDlg* d) { delete d; }},
    };
    for (const auto& [name, close] : ways) {
        // The dialog of the round before has written its own place in here, so each round starts
        // from the same rectangle.
        placement.rcNormalPosition = {200, 200, 456, 328};
        dialog = OpenDialog(manager, &placement);
        ASSERT_TRUE(dialog) << name;
        // Moved away from 200, 200, so that the placement checked below can only come from where
        // the dialog stood at the end.
        dialog->move(321, 123);
        Calls();
        close(dialog);
        // Some of these ways may delete the dialog only once the loop runs again, so the placement
        // and the calls are looked at after it is gone.
        ASSERT_TRUE(RunUntil([&] { return dialog.isNull(); })) << name;
        EXPECT_EQ(placement.rcNormalPosition.left, 321) << name;
        EXPECT_EQ(placement.rcNormalPosition.top, 123) << name;
        // The size kept is the dialog's own, 267 by 141, and not the 256 by 128 of the rectangle
        // it was opened with.
        EXPECT_EQ(placement.rcNormalPosition.right - placement.rcNormalPosition.left, 267) << name;
        EXPECT_EQ(placement.rcNormalPosition.bottom - placement.rcNormalPosition.top, 141) << name;
        // Exactly one write for each way out: a second Serialize would fail here too.
        EXPECT_EQ(Calls(), std::vector<std::string>{"Equalizer.Serialize|" + ProgramFile("eq.xml")}) << name;
    }
}

TEST_F(EqualizerDlgTest, AChosenPresetIsAppliedInOrderWrittenAndShown)
{
    // Forty presets are two more than the 38 command ids, 1024 to 1061, that the dialog answers,
    // so both sides of that limit can be tried.
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"), PresetsXml(40)));
    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    Calls();
    std::vector<UINT> ids;
    WithPresetMenu([&](QMenu* menu) {
        // The ids are copied while the menu is up, because its actions need not outlive it.
        for (QAction* action : menu->actions())
            ids.push_back(GetCommandId(action));
        EXPECT_EQ(menu->actions().at(3)->text(), "Preset 3");
        Choose(menu, 3);
    });
    ASSERT_EQ(ids.size(), 40u);
    EXPECT_EQ(ids.front(), 1024u);
    EXPECT_EQ(ids.back(), 1063u);
    // The bands follow the order of the file, and the write comes last so that eq.xml holds the
    // whole preset.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"Equalizer.put_Preamp|-3", "Equalizer.SetBand|3|0", "Equalizer.SetBand|-3.5|9",
                                        "Equalizer.Serialize|" + ProgramFile("eq.xml")}));
    EXPECT_TRUE(dialog->isVisible());

    // The director answers the ids it routes here; the dialog takes them.
    for (UINT id : {1024u, 1061u})
        EXPECT_TRUE(dialog->OnCmdMsg(id, CN_COMMAND, nullptr, nullptr)) << id;
    // The menu itself lists ids up to 1063, but as a routed command 1062 is already refused.
    EXPECT_FALSE(dialog->OnCmdMsg(1062, CN_COMMAND, nullptr, nullptr));
}

TEST_F(EqualizerDlgTest, APresetCommandRoutedByTheDirectorAppliesThatPreset)
{
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"), PresetsXml(40)));
    CMainDirector director;
    // Also keeps the dialog in the fixture, so the test can watch it and TearDown can delete it if
    // a check fails early.
    director.RegisterEqualizerDialogFactory([this](WINDOWPLACEMENT* pPlacement) -> QWidget* {
        dialog = CEqualizerDlg::Create(nullptr, pPlacement, manager);
        return dialog;
    });
    // Closed: nobody takes the command.
    EXPECT_FALSE(director.OnCmdMsg(1029, CN_COMMAND, nullptr, nullptr));
    director.ToggleEqualizer();
    ASSERT_TRUE(RunUntil([&] { return dialog && dialog->isVisible(); }));
    Calls();

    // Ids count from 1024, so 1029 is preset 5 and its values are -5, 5 and -5.5.
    EXPECT_TRUE(director.OnCmdMsg(1029, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"Equalizer.put_Preamp|-5", "Equalizer.SetBand|5|0", "Equalizer.SetBand|-5.5|9",
                                        "Equalizer.Serialize|" + ProgramFile("eq.xml")}));
    EXPECT_TRUE(dialog->isVisible());
    // The last routed id is the 38th preset; an id past the presets there are does nothing.
    EXPECT_TRUE(director.OnCmdMsg(1061, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(Calls().front(), "Equalizer.put_Preamp|-37");
    // The presets are read again for each command: with two left in the file, 1030 means index 6
    // and finds none. The command still counts as taken, but nothing is set and eq.xml is not
    // written.
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"), PresetsXml(2)));
    EXPECT_TRUE(director.OnCmdMsg(1030, CN_COMMAND, nullptr, nullptr));
    EXPECT_TRUE(Calls().empty());
    // The second toggle closes the dialog, which must be gone by the time the call returns, as no
    // loop runs before the check.
    director.ToggleEqualizer();
    EXPECT_FALSE(dialog);
}

// The preset menu opens under the panel's PRESETS button, not at the
// pointer, whether the mouse or the keyboard pressed it.
TEST_F(EqualizerDlgTest, ThePresetMenuOpensUnderItsButton)
{
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"), PresetsXml(3)));
    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    QWidget* panel = PanelOf(dialog);
    ASSERT_TRUE(panel);
    const QPoint below = panel->mapToGlobal(movie::test::kPanelPresetsBelow);
    // Returns where the menu opened, or -1, -1 if none came. The timer comes before the press,
    // which returns only after the menu has closed, and the place is read before closing it.
    const auto menuPlace = [&](const std::function<void()>& press) {
        QPoint place(-1, -1);
        QTimer::singleShot(0, [&] {
            RunUntil([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
            if (QWidget* menu = QApplication::activePopupWidget()) {
                place = menu->pos();
                menu->close();
            }
        });
        press();
        return place;
    };
    EXPECT_EQ(menuPlace([&] { QTest::mouseClick(panel, Qt::LeftButton, {}, movie::test::kPanelPresets); }), below);
    // From here a single Tab has to land on the PRESETS button, so that Return presses it.
    panel->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(menuPlace([&] {
                  QTest::keyClick(panel, Qt::Key_Tab);
                  QTest::keyClick(panel, Qt::Key_Return);
              }),
              below);
    // A place the panel names; where it names none, the pointer's.
    EXPECT_EQ(menuPlace([&] { dialog->OnFSCommand("presets", "120$90"); }), QPoint(120, 90));
    // One part that is no number voids the whole place: the 12 is not used alone.
    EXPECT_EQ(menuPlace([&] { dialog->OnFSCommand("presets", "12$x"); }), QCursor::pos());
}

TEST_F(EqualizerDlgTest, AMenuClosedWithoutAChoiceAppliesAndWritesNothing)
{
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"), PresetsXml(3)));
    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    Calls();
    WithPresetMenu([](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
    EXPECT_TRUE(Calls().empty());

    // A preset whose band says "quit" is applied whole, then the dialog goes.
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"),
                                        PresetsXml(2, "<band name=\"quit\"/><band name=\"170\" value=\"4\"/>")));
    // The quit band stands before band 170, so the value 4 reaching band 1 shows that quitting
    // waits until the preset is through.
    WithPresetMenu([](QMenu* menu) { Choose(menu, 1); });
    // The log is read before the loop runs again, and the one Serialize in it is the preset's own.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"Equalizer.put_Preamp|-1", "Equalizer.SetBand|1|0", "Equalizer.SetBand|-1.5|9",
                                        "Equalizer.SetBand|4|1", "Equalizer.Serialize|" + ProgramFile("eq.xml")}));
    ASSERT_TRUE(RunUntil([&] { return dialog.isNull(); }));
}

TEST_F(EqualizerDlgTest, WithoutPresetsOrAnEqualizerNothingBreaks)
{
    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    dialog->OnFSCommand("presets", "");  // no EQPresets.xml: no menu, at once
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // Elements left open make the file unreadable, which has to count as no presets at all.
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"), "<presets><preset name=\"x\">"));
    dialog->OnFSCommand("presets", "");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    delete dialog.data();
    // Drops the write made by the dialog just deleted, so the empty log at the end speaks for the
    // dialog without a manager.
    Calls();

    // No manager: the panel still shows and works, and no eq.xml appears.
    ASSERT_TRUE(orvane::test::writeFile(ProgramFile("EQPresets.xml"), PresetsXml(2)));
    dialog = OpenDialog(nullptr, &placement);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->HasEqualizer());
    // Slider 2 is band 170; the move has no equalizer to go to and must simply pass.
    movie::test::DragPanelSlider(PanelOf(dialog), 2, 10);
    WithPresetMenu([](QMenu* menu) { Choose(menu, 0); });
    delete dialog.data();
    // Writing eq.xml is the equalizer's work, so without one neither the preset nor the closing
    // leaves a file.
    EXPECT_FALSE(fs::exists(ProgramFile("eq.xml")));
    EXPECT_TRUE(Calls().empty());
}
