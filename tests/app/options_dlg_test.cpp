// The options dialog driven as a user drives it over the real main window:
// every option set on its page, applied with OK, saved, and read back by the
// next start; values the program cannot use refused with their message and
// nothing stored; Apply and Cancel; the restart warning while a station
// plays; the observers; and what the File Types and Custom pages change at
// once.
#include "app/dunmere_app.h"
#include "app/framework/taskbar_entry.h"
#include "app/framework/view.h"
#include "app/main_frame.h"
#include "app/options_dlg.h"
#include "app/options_pages_desktop.h"
#include "app/options_pages_stream.h"
#include "app/resource.h"
#include "app/services/station_services.h"
#include "app/status_bar.h"

#include "qt_app.h"
#include "quiet_stations.h"
#include "registry_helpers.h"
#include "shell_test_support.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the dialog would have told the user. The handler set in SetUp stores one of these per call,
// so a test can check the number, text and icon of the messages.
struct Message {
    std::string text;
    OptionsMessageIcon icon;
};

// Counts the two notices apart, because they come by different ways: a new work folder raises
// folderChanged as soon as the record page stores it, while changed goes up when the dialog is
// closed with OK.
class Observer : public IOptionsChangeObserver {
public:
    void OnOptionsChanged() override { ++changed; }
    void OnWorkFolderChanged() override { ++folderChanged; }
    int changed = 0;
    int folderChanged = 0;
};

// A station list whose active row plays when told to.
class PlayingStations : public QuietStations {
public:
    // Rows other than the active one are never reported as playing, whatever the flag says.
    BOOL IsPlaying(int row) override { return row == kActiveRow && playing; }
    // Static because the view factory makes the view inside the running program and the tests hold
    // no pointer to it. The value therefore outlives the view, and SetUp has to put it back to
    // false.
    static inline bool playing = false;
};

class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this stays first.
        qtApp();
        RegisterShellServers();
        // The handler captures the fixture by pointer and would dangle after the test, which is
        // why TearDown replaces it with an empty one.
        SetOptionsMessageHandler([this](const std::string& text, OptionsMessageIcon icon) {
            messages.push_back({text, icon});
        });
        PlayingStations::playing = false;
    }
    void TearDown() override { SetOptionsMessageHandler({}); }

    // Runs the program with a dialog on page over its window.
    void WithDialog(int page, const std::function<void(CDunmereApp&, COptionsDlg&)>& body)
    {
        // The app is local, so each call is a complete start and end of the program. What a second
        // call in the same test still knows has come through the saved settings.
        CDunmereApp app;
        // Installed before the main window runs, so that anything the start-up asks about the tray
        // already gets this answer.
        if (trayQuery)
            app.GetMainDirector()->SetTrayQuery(trayQuery);
        // Has to be registered before the run, since the window gets its radio view from this
        // factory. The new view belongs to its Qt parent, and nothing here deletes it.
        app.GetMainDirector()->RegisterViewFactory(VIEW_RADIO, [](QWidget* parent) -> QWidget* {
            auto* view = new PlayingStations;
            view->setParent(parent);
            return view;
        });
        // The body runs inside the program, while its main window exists. A failed ASSERT in a
        // body leaves just that lambda: the dialog and the program still end normally, and the
        // test goes on after WithDialog.
        EXPECT_EQ(RunWithMainWindow(app,
                                    [&](CMainFrame* frame) {
                                        // Lives on the stack inside the callback, so it is gone
                                        // before the frame that is its parent. Closing it with OK
                                        // or Cancel does not destroy it, so a body can still read
                                        // result() and its pages afterwards.
                                        COptionsDlg dialog(frame, page, app.GetOptions(), app.GetMainDirector(),
                                                           app.GetProfileStream());
                                        // Passed as a plain pointer. The fixture's observer
                                        // outlives the dialog, as whatever is registered here
                                        // must.
                                        dialog.AddObserver(&observer);
                                        dialog.show();
                                        body(app, dialog);
                                    }),
                  0);
    }

    // Grows through the whole test. Tests that open several dialogs clear it at the start of each
    // round, or their counts would include earlier messages.
    std::vector<Message> messages;
    Observer observer;
    // Whether the desktop has a tray; unset: as the test's display says (none).
    std::function<bool()> trayQuery;
    orvane::test::TempDir dir;
};

// Shows the page, which also creates it when needed, and returns it as its real class. The
// dynamic_cast gives null when the index and the class do not belong together.
template <class Page>
Page* pageOf(COptionsDlg& dialog, int index)
{
    auto* page = dynamic_cast<Page*>(dialog.ShowPage(index));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(page, nullptr);
    return page;
}

TEST_F(OptionsDialog, OpensOnTheAskedPageMarkedInTheTreeWhichChoosesPagesAtOneSize)
{
    WithDialog(OPTIONS_PAGE_PLAY, [&](CDunmereApp&, COptionsDlg& dialog) {
        EXPECT_EQ(dialog.GetActivePage(), OPTIONS_PAGE_PLAY);
        ASSERT_EQ(dialog.GetTree()->selectedItems().size(), 1);
        EXPECT_EQ(dialog.GetTree()->selectedItems().front()->text(0), "Play");
        // GetPage just looks a page up, while ShowPage makes it. This check must come before the
        // walk through the tree below, which creates the pages.
        EXPECT_EQ(dialog.GetPage(OPTIONS_PAGE_NETWORK), nullptr) << "a page is made when first shown";
        dialog.show();
        dialog.adjustSize();
        // Measured before the other pages have been shown. If the dialog grew to fit a larger page
        // later, the comparisons in the loop would differ from this size.
        const QSize size = dialog.size();
        QTreeWidgetItem* general = dialog.GetTree()->topLevelItem(0);
        ASSERT_EQ(general->childCount(), 5);
        EXPECT_EQ(general->child(4)->text(0), "Custom");
        dialog.GetTree()->setCurrentItem(general);
        EXPECT_EQ(dialog.GetActivePage(), OPTIONS_PAGE_GENERAL);
        // Every page fits the size the dialog opened at.
        for (int page = OPTIONS_PAGE_GENERAL; page < OPTIONS_PAGE_COUNT; ++page) {
            // General is the top item and the other pages are its children, so page p sits at
            // child p - 1: Network, page 3, is child 2, and Custom, page 5, is child 4.
            dialog.GetTree()->setCurrentItem(page == 0 ? general : general->child(page - 1));
            EXPECT_EQ(dialog.GetActivePage(), page);
            dialog.adjustSize();
            EXPECT_EQ(dialog.size(), size) << "page " << page;
        }
        dialog.GetTree()->setCurrentItem(general->child(2));
        EXPECT_EQ(dialog.GetActivePage(), OPTIONS_PAGE_NETWORK);
    });
}

TEST_F(OptionsDialog, EveryOptionIsStoredSavedAndReadBackAfterARestart)
{
    // The accented letter makes the path go through the text field, the registry and the next
    // start with a character outside ASCII.
    const std::string folder = dir.file("Récords");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WithDialog(OPTIONS_PAGE_GENERAL, [&](CDunmereApp& app, COptionsDlg& dialog) {
        auto* play = pageOf<CPropPageOptionsPlay>(dialog, OPTIONS_PAGE_PLAY);
        // The external player is chosen just long enough to type its path, then the internal one
        // is chosen again. The path must be stored although its field is disabled by the time OK
        // is pressed.
        play->m_pExternalPlayer->click();
        EXPECT_TRUE(play->m_pPath->isEnabled());
        EXPECT_FALSE(play->m_pBuffer->isEnabled());
        play->m_pPath->setText("/usr/bin/mpv");
        play->m_pInternalPlayer->click();
        EXPECT_FALSE(play->m_pPath->isEnabled());
        EXPECT_TRUE(play->m_pBuffer->isEnabled());
        // In bytes: 524288 is 512 * 1024, which the status bar tip below shows as 512 Kb.
        play->m_pBuffer->setValue(524288);

        auto* record = pageOf<CPropPageOptionsRecord>(dialog, OPTIONS_PAGE_RECORD);
        // Entered without a slash at the end. The stored folder has one, as the checks on
        // m_strWorkFolder show.
        record->m_pFolder->setText(QString::fromStdString(folder));
        // Two checks go off and two go on, so a page that stored the same value for all four would
        // be caught.
        record->m_pSeparateFolder->setChecked(false);
        record->m_pOverwriteTrack->setChecked(true);
        record->m_pDatetimeFolder->setChecked(true);
        record->m_pRecognizeTracks->setChecked(false);

        auto* network = pageOf<CPropPageOptionsNetwork>(dialog, OPTIONS_PAGE_NETWORK);
        // The list position decides the stored text: index 3 is read back below as WinAmp/3.0.
        network->m_pClient->setCurrentIndex(3);
        network->m_pUseRelay->setChecked(true);
        network->m_pRelayPort->setText("8123");
        network->m_pSearchRelay->setChecked(true);
        network->m_pRelayAddress->setText("0.0.0.0");
        // The blanks around the host are deliberate. They must be gone from the stored value,
        // while the port stays part of it.
        network->m_pDirectoryHost->setText(" directory.example:8080 ");
        network->m_pUseProxy->setChecked(true);
        network->m_pProxyAddress->setText("proxy.example");
        network->m_pProxyPort->setText("3128");
        network->m_pProxyLogin->setText("me");
        network->m_pProxyPassword->setText("s3cret");

        auto* custom = pageOf<CPropPageOptionsCustom>(dialog, OPTIONS_PAGE_CUSTOM);
        // The position of the button in the array is the stored number, so button 3 gives
        // m_nNewURLAction 3.
        custom->m_newUrlAction[3]->click();

        // Presses the real button, found by its text, so that its connection to the dialog is
        // tested too. Other tests call OnOK directly.
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == "OK")
                button->click();
        EXPECT_EQ(dialog.result(), IDOK);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(observer.changed, 1);
        EXPECT_EQ(observer.folderChanged, 1);
        EXPECT_EQ(app.GetOptions()->m_strWorkFolder, folder + "/");
        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
        EXPECT_EQ(frame->GetStatusBar()->GetPaneTip(ID_INDICATOR_BUFFER), "Buffer size 512 Kb");
    });

    // What the engine reads when a relay opens, and no password in the clear.
    EXPECT_EQ(getString(HKEY_CURRENT_USER, ProfileKey("Options"), "RelayBindAddress"), "0.0.0.0");
    const auto stored = getString(HKEY_CURRENT_USER, ProfileKey("Options"), "ProxyPassword");
    // The optional is dereferenced on the next line, so a missing value has to stop the test here.
    ASSERT_TRUE(stored.has_value());
    // The stored form must still be reversible, since the next start has to get the same password
    // back.
    EXPECT_EQ(stored->find("s3cret"), std::string::npos);

    // A second program object, made after the first has ended. Its options can come from nowhere
    // but the saved settings, which are loaded during the run with the empty body.
    CDunmereApp next;
    EXPECT_EQ(RunWithMainWindow(next, [&](CMainFrame*) {}), 0);
    const CMainOptions& read = *next.GetOptions();
    EXPECT_EQ(read.m_bInternalPlayer, 1);
    EXPECT_EQ(read.m_bExternalPlayer, 0);
    EXPECT_EQ(read.m_strExternalPlayerPath, "/usr/bin/mpv");
    EXPECT_EQ(read.m_nStreamingBufferSize, 524288);
    EXPECT_EQ(read.m_strWorkFolder, folder + "/");
    EXPECT_EQ(read.m_bSeparateFolder, 0);
    EXPECT_EQ(read.m_bOverwriteTrack, 1);
    EXPECT_EQ(read.m_bDatetimeFolder, 1);
    EXPECT_EQ(read.m_bRecognizeTracks, 0);
    EXPECT_EQ(read.m_strClientIdentification, "WinAmp/3.0");
    EXPECT_EQ(read.m_bUseRelayPort, 1);
    EXPECT_EQ(read.m_strRelayPort, "8123");
    EXPECT_EQ(read.m_bSearchRelayPort, 1);
    EXPECT_EQ(read.m_strRelayBindAddress, "0.0.0.0");
    EXPECT_EQ(read.m_strDirectoryHost, "directory.example:8080");
    EXPECT_EQ(read.m_bUseProxy, 1);
    EXPECT_EQ(read.m_strProxyAddress, "proxy.example");
    EXPECT_EQ(read.m_strProxyPort, "3128");
    EXPECT_EQ(read.m_strProxyLogin, "me");
    EXPECT_EQ(read.m_strProxyPassword, "s3cret");
    EXPECT_EQ(read.m_nNewURLAction, 3);
}

TEST_F(OptionsDialog, ValuesTheProgramCannotUseAreRefusedAndNothingIsStored)
{
    // One bad entry and the message it must cause. enter runs twice, on a new dialog for OK and
    // for Apply, so it must not depend on what an earlier run left behind.
    struct Case {
        const char* name;
        std::function<void(COptionsDlg&)> enter;
        std::string message;
    };
    const Case cases[] = {
        {"missing folder",
         [&](COptionsDlg& d) {
             pageOf<CPropPageOptionsRecord>(d, OPTIONS_PAGE_RECORD)
                 ->m_pFolder->setText(QString::fromStdString(dir.file("missing")));
         },
         kPathDoesNotExistText},
        {"a file as folder",
         [&](COptionsDlg& d) {
             // The path exists but is no directory, and it gets the same message as a missing one.
             orvane::test::writeFile(dir.file("file"), "x");
             pageOf<CPropPageOptionsRecord>(d, OPTIONS_PAGE_RECORD)
                 ->m_pFolder->setText(QString::fromStdString(dir.file("file")));
         },
         kPathDoesNotExistText},
        {"relay port 70000",
         [](COptionsDlg& d) {
             auto* network = pageOf<CPropPageOptionsNetwork>(d, OPTIONS_PAGE_NETWORK);
             network->m_pUseRelay->setChecked(true);
             // This case and the next lie on both sides of the range 1 to 65535 that IsPortText
             // accepts.
             network->m_pRelayPort->setText("70000");
         },
         kRelayPortRangeText},
        {"relay port 0",
         [](COptionsDlg& d) {
             auto* network = pageOf<CPropPageOptionsNetwork>(d, OPTIONS_PAGE_NETWORK);
             network->m_pUseRelay->setChecked(true);
             network->m_pRelayPort->setText("0");
         },
         kRelayPortRangeText},
        {"proxy port 99999",
         [](COptionsDlg& d) {
             auto* network = pageOf<CPropPageOptionsNetwork>(d, OPTIONS_PAGE_NETWORK);
             network->m_pUseProxy->setChecked(true);
             network->m_pProxyAddress->setText("proxy.example");
             // A port outside the range is refused, unlike an empty one, which is accepted and
             // stores the proxy as off.
             network->m_pProxyPort->setText("99999");
         },
         kProxyPortRangeText},
    };
    // A number above 255, a host name, a valid address with text after it, nothing at all, and an
    // IPv6 address: the relay takes a complete dotted IPv4 address and nothing else.
    const char* badAddresses[] = {"300.1.1.1", "localhost", "127.0.0.1; rm -rf /", "", "::1"};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The lambda copies the pointer, which stays valid after the loop because it points to a
    // string literal. With the five cases above this makes ten, or twenty rounds with OK and
    // Apply.
    for (const char* address : badAddresses)
        all.push_back({address,
                       [address](COptionsDlg& d) {
                           auto* network = pageOf<CPropPageOptionsNetwork>(d, OPTIONS_PAGE_NETWORK);
                           network->m_pUseRelay->setChecked(true);
                           network->m_pRelayAddress->setText(address);
                       },
                       kRelayAddressText});

    WithDialog(OPTIONS_PAGE_GENERAL, [&](CDunmereApp& app, COptionsDlg&) {
        // A copy, not a reference, because the dialogs work on the app's own options and a
        // reference would change with them.
        const CMainOptions before = *app.GetOptions();
        for (const Case& c : all) {
            for (bool viaApply : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (viaApply ? " with Apply" : " with OK"));
                messages.clear();
                // A new dialog for each round, since a refused one stays open with the bad text
                // still in it. The dialog made by WithDialog is not used here.
                COptionsDlg dialog(app.m_pMainWnd, OPTIONS_PAGE_GENERAL, app.GetOptions(), app.GetMainDirector(),
                                   app.GetProfileStream());
                dialog.AddObserver(&observer);
                dialog.show();
                // A change on an earlier page is not stored half-way either.
                pageOf<CPropPageOptionsPlay>(dialog, OPTIONS_PAGE_PLAY)->m_pPath->setText("/opt/player");
                c.enter(dialog);
                viaApply ? dialog.OnApply() : dialog.OnOK();
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].text, c.message);
                EXPECT_EQ(messages[0].icon, OptionsMessageIcon::Error);
                // A refused OK must leave the dialog open, so that the user can correct the value.
                EXPECT_TRUE(dialog.isVisible());
                // The path typed on the Play page is valid in itself. It stays unstored only if
                // all pages are checked before the first one stores anything.
                EXPECT_EQ(app.GetOptions()->m_strExternalPlayerPath, before.m_strExternalPlayerPath);
                EXPECT_EQ(app.GetOptions()->m_strWorkFolder, before.m_strWorkFolder);
                EXPECT_EQ(app.GetOptions()->m_strRelayPort, before.m_strRelayPort);
                EXPECT_EQ(app.GetOptions()->m_strRelayBindAddress, before.m_strRelayBindAddress);
                EXPECT_EQ(app.GetOptions()->m_strProxyPort, before.m_strProxyPort);
                // The fixture's observer serves all rounds, so the count must stay 0 from the
                // first round to the last.
                EXPECT_EQ(observer.changed, 0);
            }
        }
    });
    // Read after the program has ended and saved, to show that /opt/player did not reach the
    // registry either.
    EXPECT_EQ(getString(HKEY_CURRENT_USER, ProfileKey("Options"), "ExternalPlayerPath"), "");
}

TEST_F(OptionsDialog, ApplyThenCancelKeepsTheValuesAndTellsNobody)
{
    WithDialog(OPTIONS_PAGE_NETWORK, [&](CDunmereApp& app, COptionsDlg& dialog) {
        // A station plays, so there is something a restart warning could be about, yet these
        // changes must bring no message.
        PlayingStations::playing = true;
        auto* network = pageOf<CPropPageOptionsNetwork>(dialog, OPTIONS_PAGE_NETWORK);
        network->m_pClient->setCurrentIndex(4);
        // Proxy on with an empty port is stored off, its texts all the same.
        network->m_pUseProxy->setChecked(true);
        network->m_pProxyAddress->setText("proxy.example");
        network->m_pProxyLogin->setText("me");
        // Apply stores the values and leaves the dialog open. The Cancel after it closes the
        // dialog without taking them back, and OnOptionsChanged is not called by either.
        dialog.OnApply();
        dialog.OnCancel();
        EXPECT_EQ(dialog.result(), IDCANCEL);
        EXPECT_EQ(app.GetOptions()->m_strClientIdentification, "RealOne Player");
        EXPECT_EQ(app.GetOptions()->m_bUseProxy, 0);
        EXPECT_EQ(app.GetOptions()->m_strProxyAddress, "proxy.example");
        EXPECT_EQ(app.GetOptions()->m_strProxyLogin, "me");
        EXPECT_EQ(observer.changed, 0);
        EXPECT_TRUE(messages.empty());
    });
}

TEST_F(OptionsDialog, ARestartWarningOnlyWhenAChangeCannotReachThePlayingStation)
{
    struct Case {
        const char* name;
        bool playing;
        std::function<void(COptionsDlg&)> change;
        bool warned;
    };
    // The rounds run in this order on one app, so the options one round stores are those the next
    // dialog starts with.
    const Case cases[] = {
        {"player while playing", true,
         [](COptionsDlg& d) { pageOf<CPropPageOptionsPlay>(d, OPTIONS_PAGE_PLAY)->m_pDefaultPlayer->click(); }, true},
        {"player while idle", false,
         [](COptionsDlg& d) { pageOf<CPropPageOptionsPlay>(d, OPTIONS_PAGE_PLAY)->m_pDefaultPlayer->click(); }, false},
        {"buffer only while playing", true,
         [](COptionsDlg& d) { pageOf<CPropPageOptionsPlay>(d, OPTIONS_PAGE_PLAY)->m_pBuffer->setValue(4096); }, false},
        {"a record check while playing", true,
         [](COptionsDlg& d) {
             pageOf<CPropPageOptionsRecord>(d, OPTIONS_PAGE_RECORD)->m_pOverwriteTrack->setChecked(true);
         },
         true},
        {"client only while playing", true,
         [](COptionsDlg& d) {
             pageOf<CPropPageOptionsNetwork>(d, OPTIONS_PAGE_NETWORK)->m_pClient->setCurrentIndex(2);
         },
         false},
        {"nothing", true, [](COptionsDlg&) {}, false},
    };
    WithDialog(OPTIONS_PAGE_GENERAL, [&](CDunmereApp& app, COptionsDlg&) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            messages.clear();
            // A new observer per round, so that changed counts from 0. It is declared before the
            // dialog and therefore destroyed after it.
            Observer told;
            PlayingStations::playing = c.playing;
            COptionsDlg dialog(app.m_pMainWnd, OPTIONS_PAGE_GENERAL, app.GetOptions(), app.GetMainDirector(),
                               app.GetProfileStream());
            dialog.AddObserver(&told);
            // Registering the same observer twice must count once, and the null after it must be
            // ignored: told.changed is expected to be 1, not 2.
            dialog.AddObserver(&told);
            dialog.AddObserver(nullptr);
            dialog.show();
            c.change(dialog);
            dialog.OnOK();
            EXPECT_EQ(dialog.result(), IDOK);
            // ASSERT, because messages[0] is read next and does not exist when the count is 0.
            ASSERT_EQ(messages.size(), c.warned ? 1u : 0u);
            if (c.warned) {
                EXPECT_EQ(messages[0].text, kRestartWarningText);
            }
            // Holds for the case without a change too: closing with OK tells the observers even
            // when nothing differs.
            EXPECT_EQ(told.changed, 1);
        }
    });
}

TEST_F(OptionsDialog, TheWorkFolderIsKeptAbsoluteAndAnUnchangedOneTellsNobody)
{
    const std::string folder = dir.file("rec");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/Music").c_str(), 0700), 0);
    char current[PATH_MAX] = {};
    // The working directory belongs to the whole process, so the old one is kept here and restored
    // at the end. Otherwise later tests would run inside this test's temporary folder.
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    WithDialog(OPTIONS_PAGE_RECORD, [&](CDunmereApp& app, COptionsDlg& dialog) {
        auto* record = pageOf<CPropPageOptionsRecord>(dialog, OPTIONS_PAGE_RECORD);
        // Relative to the folder entered with chdir above, so it must be stored as that folder
        // followed by /Music/.
        record->m_pFolder->setText("./Music");
        // The result tells the two cases apart: 0 when a changed folder was stored, 1 when the
        // folder was the same as before.
        EXPECT_EQ(record->ApplyChanges(), 0);
        EXPECT_EQ(app.GetOptions()->m_strWorkFolder, folder + "/Music/");
        EXPECT_EQ(observer.folderChanged, 1);
        // The same text again stores nothing and tells nobody.
        EXPECT_EQ(record->ApplyChanges(), 1);
        EXPECT_EQ(observer.folderChanged, 1);
        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
        EXPECT_FALSE(frame->GetStatusBar()->GetPaneText(6).empty());
    });
    // Reached even when an ASSERT inside the body fails, since that leaves the lambda and not the
    // test.
    ASSERT_EQ(chdir(current), 0);
}

TEST_F(OptionsDialog, TheCustomPageChangesTheTrayAndTaskBarAtOnce)
{
    // The test's display has no tray, so one is claimed here. It must be set before WithDialog,
    // which hands it to the program at the start.
    trayQuery = [] { return true; };
    WithDialog(OPTIONS_PAGE_CUSTOM, [&](CDunmereApp& app, COptionsDlg& dialog) {
        auto* custom = pageOf<CPropPageOptionsCustom>(dialog, OPTIONS_PAGE_CUSTOM);
        CMainDirector* director = app.GetMainDirector();
        // With a tray the note is not merely hidden, it is never made.
        EXPECT_EQ(custom->m_pNoTray, nullptr);
        EXPECT_TRUE(custom->m_display[1]->isChecked());
        custom->m_display[2]->click();
        // The click alone just selects the button; the choice is stored and takes effect here,
        // while the dialog stays open. Choice 0 is the tray alone, 1 the task bar alone, and 2
        // shows a tray icon.
        custom->ApplyChanges();
        EXPECT_EQ(app.GetOptions()->m_nDisplayType, 2);
        EXPECT_TRUE(director->IsTrayIconVisible());
        custom->m_display[1]->click();
        custom->ApplyChanges();
        EXPECT_FALSE(director->IsTrayIconVisible());
        EXPECT_TRUE(HasTaskbarEntry(app.m_pMainWnd));
        custom->m_display[0]->click();
        custom->ApplyChanges();
        EXPECT_TRUE(director->IsTrayIconVisible());
        EXPECT_FALSE(HasTaskbarEntry(app.m_pMainWnd));
        // The task bar entry must go without turning the window into another type, such as a tool
        // window.
        EXPECT_EQ(app.m_pMainWnd->windowType(), Qt::Window);
        // Minimised, the window lives in the tray.
        app.m_pMainWnd->showMinimized();
        // The hiding may follow the change of state a little later, so events are processed until
        // it has happened.
        EXPECT_TRUE(runUntil([&] { return app.m_pMainWnd->isHidden(); }));
    });
}

// Where no tray host runs (the test's display has none), nothing could
// bring a window back from the tray: it keeps its task-bar button and
// stays minimised, and the page says so, also after a restart.
TEST_F(OptionsDialog, WithoutATrayTheWindowKeepsItsTaskBarButtonAndThePageSaysSo)
{
    WithDialog(OPTIONS_PAGE_CUSTOM, [&](CDunmereApp& app, COptionsDlg& dialog) {
        // This test depends on the display having no tray. With one, the checks below would be
        // about the other behaviour.
        ASSERT_FALSE(app.GetMainDirector()->IsTrayAvailable());
        auto* custom = pageOf<CPropPageOptionsCustom>(dialog, OPTIONS_PAGE_CUSTOM);
        ASSERT_NE(custom->m_pNoTray, nullptr);
        EXPECT_TRUE(custom->m_pNoTray->isVisible());
        EXPECT_EQ(custom->m_pNoTray->text().toStdString(), kNoTrayNote);
        // Choice 0 would remove the task bar button if there were a tray.
        custom->m_display[0]->click();
        custom->ApplyChanges();
        // The choice is kept, for a desktop with a tray.
        EXPECT_EQ(app.GetOptions()->m_nDisplayType, 0);
        EXPECT_TRUE(HasTaskbarEntry(app.m_pMainWnd));
        EXPECT_TRUE(app.m_pMainWnd->isVisible());
        app.m_pMainWnd->showMinimized();
        // The condition is never true, so this processes events for the full time limit. A window
        // wrongly hidden a moment later would be missed by an immediate check.
        runUntil([] { return false; }, 200);
        EXPECT_FALSE(app.m_pMainWnd->isHidden());
        EXPECT_TRUE(app.m_pMainWnd->isMinimized());
        app.m_pMainWnd->showNormal();
    });
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Options"), "DisplayType"), 0u);
    // A new start with the stored choice 0: the button stays selected on the page, while the
    // window still has its task bar entry.
    WithDialog(OPTIONS_PAGE_CUSTOM, [&](CDunmereApp& app, COptionsDlg& dialog) {
        EXPECT_TRUE(HasTaskbarEntry(app.m_pMainWnd));
        auto* custom = pageOf<CPropPageOptionsCustom>(dialog, OPTIONS_PAGE_CUSTOM);
        EXPECT_TRUE(custom->m_display[0]->isChecked());
        ASSERT_NE(custom->m_pNoTray, nullptr);
    });
}

TEST_F(OptionsDialog, TheFileTypesPageGivesTypesBackAndTakesThemAgain)
{
    // The command of another player, with %1 standing for the file to open. It must come back
    // exactly, quotes included.
    const std::string foreign = "\"/usr/bin/oldplayer\" \"%1\"";
    for (const char* type : {".asx", ".pls"}) {
        const std::string progId = std::string("Foreign") + type;
        // The default value of the extension's key names the type, and the commands are kept under
        // that name: .asx leads to Foreign.asx. This has to be in place before the program starts,
        // because the start-up takes the types over.
        setString(HKEY_CLASSES_ROOT, type, "", progId);
        for (const char* verb : {"Play", "Open"})
            setString(HKEY_CLASSES_ROOT, progId + "\\Shell\\" + verb + "\\command", "", foreign);
    }
    // Reads the command as it is now, at each call. A missing value becomes a fixed text, so a
    // comparison fails with something readable.
    auto command = [](const char* type, const char* verb) {
        return getString(HKEY_CLASSES_ROOT, std::string("Foreign") + type + "\\Shell\\" + verb + "\\command")
            .value_or("<none>");
    };
    WithDialog(OPTIONS_PAGE_FILE_TYPES, [&](CDunmereApp& app, COptionsDlg& dialog) {
        auto* page = pageOf<CPropPageOptionsFileTypes>(dialog, OPTIONS_PAGE_FILE_TYPES);
        QStringList shown;
        for (int row = 0; row < page->m_pList->count(); ++row) {
            shown << page->m_pList->item(row)->text();
            EXPECT_TRUE(page->m_pList->item(row)->isSelected());
        }
        // The order matters below, where row 3 is taken to be .asx and row 1 .pls.
        EXPECT_EQ(shown, QStringList({".ram", ".pls", ".m3u", ".asx", ".asf"}));
        // The program's own command is read from the registry instead of being written out here,
        // and then serves as the expected value when the types are taken back.
        const std::string program = command(".asx", "Open");
        ASSERT_NE(program, foreign) << "the start-up took .asx over";

        page->m_pList->item(3)->setSelected(false);
        page->m_pList->item(1)->setSelected(false);
        EXPECT_EQ(page->ApplyChanges(), TRUE);
        EXPECT_EQ(app.GetOptions()->m_mapFileTypes[".asx"], 0);
        EXPECT_EQ(app.GetOptions()->m_mapFileTypes[".pls"], 0);
        // Giving a type back means restoring what was there before, so the start-up must have kept
        // the old commands of both verbs.
        EXPECT_EQ(command(".asx", "Play"), foreign);
        EXPECT_EQ(command(".asx", "Open"), foreign);
        EXPECT_EQ(command(".pls", "Play"), foreign);

        // None followed by All leaves every row selected. What counts is the selection at the time
        // of ApplyChanges, not the clicks on the way to it.
        page->m_pNone->click();
        page->m_pAll->click();
        EXPECT_EQ(page->ApplyChanges(), TRUE);
        EXPECT_EQ(app.GetOptions()->m_mapFileTypes[".asx"], 1);
        EXPECT_EQ(command(".asx", "Play"), program);
        EXPECT_EQ(command(".asx", "Open"), program);
        EXPECT_EQ(command(".pls", "Play"), program);
        // Of .pls just the Play command is taken over; Open stays with the other player, unlike
        // .asx, where both are taken.
        EXPECT_EQ(command(".pls", "Open"), foreign);
        // Applying again without a change touches no association.
        setString(HKEY_CLASSES_ROOT, "Foreign.asx\\Shell\\Play\\command", "", "marker");
        // The marker is neither the program's command nor the foreign one, so it survives only if
        // this call writes nothing to that key.
        EXPECT_EQ(page->ApplyChanges(), TRUE);
        EXPECT_EQ(command(".asx", "Play"), "marker");
    });
}

TEST(OptionsValues, ClientIdentificationPortsAndRelayAddresses)
{
    EXPECT_EQ(FindClientIdentification("XMMS/1.2.5"), 0);
    // Case does not matter, and a shorter text is enough: WinAmp/3 gives 3, the position stored as
    // WinAmp/3.0 by the dialog. The bare name also begins that entry, but gives 1.
    EXPECT_EQ(FindClientIdentification("winamp"), 1);
    EXPECT_EQ(FindClientIdentification("WinAmp/3"), 3);
    EXPECT_EQ(FindClientIdentification("realone player"), 4);
    // A client that is not in the list gives -1, so callers must check before using the result as
    // an index.
    EXPECT_EQ(FindClientIdentification("Mozilla/5.0"), -1);
    for (const char* good : {"1", "8000", "65535"})
        EXPECT_TRUE(IsPortText(good)) << good;
    // 0 and 65536 are the nearest values outside the range. A sign, a letter after the digits and
    // a text of six digits are refused too.
    for (const char* bad : {"", "0", "65536", "99999", "-1", "80a", "123456"})
        EXPECT_FALSE(IsPortText(bad)) << bad;
    for (const char* good : {"127.0.0.1", "0.0.0.0", "192.168.1.20"})
        EXPECT_TRUE(IsRelayAddress(good)) << good;
    // Blanks are not trimmed here, so the last one fails although its address is good, and three
    // numbers are not enough: 1.2.3 is refused.
    for (const char* bad : {"", "localhost", "1.2.3", "256.0.0.1", "::1", " 127.0.0.1"})
        EXPECT_FALSE(IsRelayAddress(bad)) << bad;
}

}  // namespace
