// Drives the program's window through its commands and saves a picture of
// the screen at each step, for people to look at: every view, the log
// hidden and shown, a station's texts in the status bar, the spectrum
// display moving, the keyboard's focus marks, a prompt in the status bar,
// the tray and Operation menus, the manual opened by Help (and the message
// where no browser shows it), the splash, and every dialog at the size it
// opens at (About, the options pages, the tip of the day, the equalizer and
// its presets menu, Open and Save As, adding a station, writing a CD, a
// schedule entry). While a station plays, every view shows its state in the
// status bar and a view's own texts (the navigator's, the library's burn
// time) only while that view shows; stations added one by one to a window
// filling the screen show their addresses whole.
// With --minimum it shows every view with the window at its smallest size
// instead, and with --views every view as the window comes up from the
// stored layout; --quit-maximised and --drag-log leave a layout behind as a
// user does (the window maximised, or the log dragged up to take two thirds
// of the window) and end. With --dark the tour runs under a dark palette of
// its own. Run by screenshot.sh under a virtual display, with the modules
// registered in the environment's registry.
//   shell_tour OUT_DIR SUFFIX [--minimum|--views|--quit-maximised|--drag-log] [--dark]
#include "app/about_dlg.h"
#include "app/app_messages.h"
#include "app/app_paths.h"
#include "app/controls/spectrum_analizator.h"
#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/my_splitter.h"
#include "app/navigation_bar.h"
#include "app/options_dlg.h"
#include "app/resource.h"
#include "app/splash_wnd.h"
#include "app/status_bar.h"
#include "app/tip_dlg.h"
#include "program/plug_views.h"
#include "views/library/library_view.h"
#include "views/library/write_cd_dlg.h"

#include "support/dark_palette.h"
#include "support/screen_shots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStatusTipEvent>
#include <QStyleFactory>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using orvane::test::settle;
using orvane::test::shoot;

// A block of a loud tone across the spectrum's middle bands.
std::vector<short> toneBlock(int step)
{
    std::vector<short> samples(512);
    for (size_t i = 0; i < samples.size(); ++i) {
        double value = 0;
        for (int bin = 9 + step % 3; bin < 28; bin += 4)
            value += std::sin(2 * std::numbers::pi * bin * i / 512.0) / (1 + (bin - 9) / 6.0);
        samples[i] = static_cast<short>(9000 * value);
    }
    return samples;
}

// Fusion under a dark palette, as a dark desktop theme gives it.
void useDarkTheme()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(orvane::test::darkPalette());
}

const std::pair<UINT, const char*> kViews[] = {{ID_VIEW_SEARCH, "search"},
                                               {ID_VIEW_LIBRARY, "library"},
                                               {ID_VIEW_SCHEDULER, "scheduler"},
                                               {ID_VIEW_NAVIGATOR, "navigator"},
                                               {ID_VIEW_RADIO, "radio"}};

// Shoots the modal dialog that open() brings up, then closes it.
void shootModal(const std::string& folder, const std::string& name, const std::string& suffix,
                const std::function<void()>& open)
{
    auto look = std::make_shared<std::function<void(int)>>();
    *look = [=](int triesLeft) {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            if (triesLeft > 0)
                QTimer::singleShot(50, [=] { (*look)(triesLeft - 1); });
            else
                std::fprintf(stderr, "shell_tour: no dialog for %s\n", name.c_str());
            return;
        }
        shoot(folder, name, suffix);
        dialog->close();
    };
    QTimer::singleShot(0, [=] { (*look)(100); });
    open();
    settle(100);
}

void shootPopup(const std::string& folder, const std::string& name, const std::string& suffix, QMenu* menu,
                const QPoint& at)
{
    menu->popup(at);
    shoot(folder, name, suffix);
    menu->close();
}

void shootViews(CMainFrame* frame, const std::string& folder, const std::string& suffix)
{
    for (const auto& [command, name] : kViews) {
        frame->OnCmdMsg(command, CN_COMMAND, nullptr, nullptr);
        shoot(folder, std::string("view-") + name, suffix);
    }
}

void tourMinimum(CMainFrame* frame, const std::string& folder, const std::string& suffix)
{
    frame->showNormal();
    frame->resize(frame->minimumSize());
    frame->move(20, 20);
    settle(300);
    shootViews(frame, folder, suffix);
}

// The bar between the list and the log dragged up with the mouse, to a
// third of the window.
void dragLogUp(CMainDirector* director, CMainFrame* frame)
{
    QWidget* log = director->GetPane(PANE_OUTPUT);
    auto* work = log ? qobject_cast<CMySplitter*>(log->parentWidget()->parentWidget()) : nullptr;
    if (!work)
        return;
    const QPoint bar(work->width() / 2, work->GetPlacedRowSize(0) + work->GetRowGap() / 2);
    const QPoint third(bar.x(), frame->height() / 3 - work->mapTo(frame, QPoint()).y());
    QTest::mousePress(work, Qt::LeftButton, {}, bar);
    QTest::mouseMove(work, third);
    QTest::mouseRelease(work, Qt::LeftButton, {}, third);
    settle(200);
}

// A short recording for the burn list, made with ffmpeg; "" without it.
std::string makeRecording(const std::string& folder)
{
    const std::string path = folder + "/Morning Show.mp3";
    const int made = QProcess::execute(QStringLiteral("ffmpeg"),
                                       {"-v", "quiet", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=95",
                                        "-b:a", "128k", QString::fromStdString(path)});
    return made == 0 ? path : std::string();
}

// A station plays while the user looks at the navigator, the library and
// the scheduler: its state shows in each, a view's own texts in that view.
void tourStatus(CMainDirector* director, CMainFrame* frame, const std::string& folder, const std::string& suffix)
{
    frame->OnCmdMsg(ID_VIEW_NAVIGATOR, CN_COMMAND, nullptr, nullptr);
    shoot(folder, "status-navigator", suffix, 1500);
    frame->OnCmdMsg(ID_VIEW_LIBRARY, CN_COMMAND, nullptr, nullptr);
    const std::string recording = makeRecording(GetDunmereApp()->GetOptions()->m_strWorkFolder);
    if (auto* burn = dynamic_cast<CLibraryView*>(director->GetPane(PANE_LIBRARY)); burn && !recording.empty()) {
        burn->AddFile(recording);
        burn->WaitIdle(10000);
    }
    shoot(folder, "status-library", suffix);
    frame->OnCmdMsg(ID_VIEW_SCHEDULER, CN_COMMAND, nullptr, nullptr);
    shoot(folder, "status-scheduler", suffix);
    frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
}

// Stations added one by one to a window filling the screen, each address
// longer than the one before: the columns widen to show them whole.
void tourColumns(CMainDirector* director, CMainFrame* frame, const std::string& folder, const std::string& suffix)
{
    frame->showMaximized();
    settle(500);
    frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
    const char* paths[] = {"a", "live", "stream-64", "jazz-and-blues/hq", "late-night-ambient/192"};
    int port = 18461;
    for (const char* path : paths) {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + path;
        director->AddLocation(url, std::string("Road Radio ") + path, "", "Test and Sixties Pop", "128", FALSE, 1);
        settle(50);
        ++port;
    }
    shoot(folder, "columns-added", suffix);
    frame->showNormal();
    settle(300);
}

// Help through a stand-in web browser that writes down the address it was
// asked to open; a text browser then shows the manual there.
void shootHelp(CMainFrame* frame, const std::string& folder, const std::string& suffix)
{
    const std::string asked = folder + "/help-address-" + suffix + ".txt";
    const std::string standIn = folder + "/browser-stand-in";
    if (std::FILE* script = std::fopen(standIn.c_str(), "w")) {
        std::fprintf(script, "#!/bin/sh\necho \"$1\" > '%s'\n", asked.c_str());
        std::fclose(script);
        chmod(standIn.c_str(), 0700);
    }
    setenv("BROWSER", standIn.c_str(), 1);
    frame->OnCmdMsg(ID_VIEW_LIBRARY, CN_COMMAND, nullptr, nullptr);
    frame->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
    QElapsedTimer waited;
    waited.start();
    QString address;
    while (address.isEmpty() && waited.elapsed() < 5000) {
        settle(50);
        QFile file(QString::fromStdString(asked));
        if (file.open(QIODevice::ReadOnly))
            address = QString::fromUtf8(file.readAll()).trimmed();
    }
    std::printf("help asked the browser for %s\n", address.toUtf8().constData());
    QTextBrowser manual;
    manual.setWindowTitle(QStringLiteral("Stand-in browser: ") + address);
    manual.resize(760, 560);
    manual.setSource(QUrl(address));
    manual.show();
    shoot(folder, "help", suffix);
    manual.close();

    // A desktop where nothing opens the manual: xdg-open finds no way.
    const std::string noWay = folder + "/xdg-open";
    if (std::FILE* script = std::fopen(noWay.c_str(), "w")) {
        std::fputs("#!/bin/sh\nexit 3\n", script);
        std::fclose(script);
        chmod(noWay.c_str(), 0700);
    }
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    unsetenv("BROWSER");
    setenv("PATH", (folder + ":" + path).c_str(), 1);
    frame->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
    for (int wait = 0; wait < 100 && !frame->findChild<QWidget*>(kNoBrowserMessage); ++wait)
        settle(50);
    shoot(folder, "help-no-browser", suffix);
    if (QWidget* message = frame->findChild<QWidget*>(kNoBrowserMessage))
        message->close();
    setenv("PATH", path.c_str(), 1);
    std::remove(noWay.c_str());
    frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
}

// The keyboard's focus on the navigation column, its equalizer button and
// a station of the list, as Tab brings it there.
void shootFocusMarks(CMainDirector* director, const std::string& folder, const std::string& suffix)
{
    auto* column = dynamic_cast<COutLookBar*>(director->GetPane(PANE_OUTLOOKBAR));
    if (!column)
        return;
    // As after a Tab: the style shows keyboard focus from then on.
    column->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    column->GetOutlook()->setFocus(Qt::TabFocusReason);
    shoot(folder, "focus-navigation", suffix);
    column->GetEqualizerButton()->setFocus(Qt::TabFocusReason);
    shoot(folder, "focus-equalizer-button", suffix);
    director->AddLocation("http://127.0.0.1:8000/live", "Orvane Test Radio", "", "", "", FALSE, 0);
    if (QWidget* list = director->GetPane(PANE_LOCATIONLIST)) {
        list->setFocus(Qt::TabFocusReason);
        shoot(folder, "focus-station-list", suffix);
    }
}

void tour(CDunmereApp& app, CMainFrame* frame, const std::string& folder, const std::string& suffix)
{
    CMainDirector* director = app.GetMainDirector();
    for (const auto& [command, name] : kViews) {
        frame->OnCmdMsg(command, CN_COMMAND, nullptr, nullptr);
        shoot(folder, std::string("view-") + name, suffix);
    }
    shootFocusMarks(director, folder, suffix);

    director->SetStatusText("Playing: Artist With A Rather Long Name - A Title That Goes On And On", 1);
    director->SetStatusText("Orvane Test Radio - generated by the test, 128 kbps, 44100 Hz stereo", 2);
    director->SetStatusText("99%", 3);
    director->SetStatusText("128b 44Khz 2c", 5);
    director->SetProgressMode(2, TRUE);
    director->SetProgressPos(60);
    auto* column = dynamic_cast<COutLookBar*>(director->GetPane(PANE_OUTLOOKBAR));
    for (int step = 0; step < 30 && column; ++step) {
        std::vector<short> block = toneBlock(step);
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(block.data());
        header.dwBufferLength = static_cast<DWORD>(block.size() * sizeof(short));
        column->OnDecodedAudio(reinterpret_cast<LONG_PTR>(&header), 44100, 2, 176400, 1);
        settle(25);
    }
    director->AddLogEntry("Failed to open location: the server answered \"HTTP/1.0 404 Not Found\". (0xC00D001A)",
                          LOG_ERROR);
    director->AddLogEntry("Track: 'Artist - Title' finished", LOG_SUCCESS);
    director->AddLogEntry("Connecting to [http://127.0.0.1:8000/live]\n(Road Radio)\nbitrate=128 kbps", LOG_NOTE);
    shoot(folder, "playing", suffix);
    tourStatus(director, frame, folder, suffix);

    // A command's prompt shows in the text pane; the other panes stay.
    QStatusTipEvent prompt(QStringLiteral("Record media from current URL"));
    QApplication::sendEvent(frame, &prompt);
    shoot(folder, "prompt", suffix);
    QStatusTipEvent done{QString()};
    QApplication::sendEvent(frame, &done);

    const QPoint middle = frame->geometry().center();
    if (std::unique_ptr<QMenu> tray = frame->CreateTrayMenu())
        shootPopup(folder, "tray-menu", suffix, tray.get(), middle);
    for (QAction* menu : frame->menuBar()->actions())
        if (menu->text() == QStringLiteral("&Operation") && menu->menu())
            shootPopup(folder, "operation-menu", suffix, menu->menu(),
                       frame->mapToGlobal(frame->menuBar()->actionGeometry(menu).bottomLeft()));

    director->ToggleOutputPane();
    director->ToggleCaptionBar();
    shoot(folder, "log-and-caption-hidden", suffix);
    director->ToggleOutputPane();
    director->ToggleCaptionBar();

    shootHelp(frame, folder, suffix);

    // The dialogs, each at the size it opens at.
    {
        CAboutDlg about(frame);
        about.show();
        shoot(folder, "about", suffix);
    }
    {
        COptionsDlg options(frame, OPTIONS_PAGE_PLAY, app.GetOptions(), director, nullptr);
        options.show();
        shoot(folder, "options-opened-on-play", suffix);
        const char* pages[OPTIONS_PAGE_COUNT] = {"general", "play", "record", "network", "file-types", "custom"};
        for (int page = 0; page < OPTIONS_PAGE_COUNT; ++page) {
            options.ShowPage(page);
            shoot(folder, std::string("options-") + pages[page], suffix);
        }
    }
    {
        // Burning two recordings: the label offered, the image recorder
        // among the drives.
        const std::string records = app.GetOptions()->m_strWorkFolder;
        CWriteCDDlg burn(std::vector<CLibraryView::BURN_ITEM>{{records + "/Morning Show.mp3", "Morning Show.mp3"},
                                                              {records + "/Night Jazz.mp3", "Night Jazz.mp3"}},
                         frame, director);
        burn.show();
        shoot(folder, "burn", suffix);
    }
    if (std::FILE* tips = std::fopen((GetProgramFolder() + "/" + kTipsFileName).c_str(), "w")) {
        std::fputs("; hints\nWith the relay port on, other players can listen along at http://127.0.0.1:PORT/ "
                   "while Orvane records.\n",
                   tips);
        std::fclose(tips);
    }
    shootModal(folder, "tip-of-the-day", suffix,
               [&] { frame->OnCmdMsg(ID_TIP_OF_THE_DAY, CN_COMMAND, nullptr, nullptr); });
    director->ToggleEqualizer();
    for (int wait = 0;
         wait < 100 && !(director->GetPane(PANE_EQUALIZER) && director->GetPane(PANE_EQUALIZER)->isVisible()); ++wait)
        settle(20);
    shoot(folder, "equalizer", suffix);
    // Its presets from the keyboard: the menu under the button.
    QTimer::singleShot(500, [&] {
        shoot(folder, "equalizer-presets", suffix, 100);
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
    });
    if (QWidget* panel = QApplication::focusWidget()) {
        QTest::keyClick(panel, Qt::Key_Tab);
        QTest::keyClick(panel, Qt::Key_Return);
    }
    director->ToggleEqualizer();

    frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
    shootModal(folder, "file-open", suffix,
               [&] { frame->OnCmdMsg(ID_FILE_OPEN_PLAYLIST, CN_COMMAND, nullptr, nullptr); });
    shootModal(folder, "file-save-as", suffix,
               [&] { frame->OnCmdMsg(ID_FILE_SAVE_PLAYLIST, CN_COMMAND, nullptr, nullptr); });
    shootModal(folder, "add-station", suffix, [&] { frame->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr); });
    frame->OnCmdMsg(ID_VIEW_SCHEDULER, CN_COMMAND, nullptr, nullptr);
    shootModal(folder, "schedule-entry", suffix,
               [&] { frame->OnCmdMsg(ID_ADD_SCHEDULE_TASK, CN_COMMAND, nullptr, nullptr); });
    frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);

    tourColumns(director, frame, folder, suffix);

    CSplashWnd::EnableSplash(TRUE);
    CSplashWnd::ShowSplash(nullptr);
    shoot(folder, "splash", suffix);
    CSplashWnd::HideSplash();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: shell_tour OUT_DIR SUFFIX [--minimum] [--dark]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string suffix = argv[2];
    bool dark = false;
    std::string mode;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dark") == 0)
            dark = true;
        else
            mode = argv[i];
    }
    PrepareViews();
    QApplication application(argc, argv);
    if (dark)
        useDarkTheme();
    CDunmereApp app;
    PlugViews(app);
    QTimer::singleShot(0, [&] {
        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
        if (!frame) {
            QCoreApplication::exit(1);
            return;
        }
        if (mode == "--minimum") {
            tourMinimum(frame, folder, suffix);
        } else if (mode == "--views") {
            settle(500);
            shootViews(frame, folder, suffix);
        } else if (mode == "--quit-maximised") {
            frame->showMaximized();
            settle(500);
        } else if (mode == "--drag-log") {
            settle(300);
            dragLogUp(app.GetMainDirector(), frame);
        } else {
            tour(app, frame, folder, suffix);
        }
        frame->close();
    });
    return app.Run();
}
