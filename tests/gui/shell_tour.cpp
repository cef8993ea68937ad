// Drives the program's window through its commands and saves a picture of
// the screen at each step, for people to look at: every view, the log
// hidden and shown, a station's texts in the status bar, the spectrum
// display moving, the keyboard's focus marks, a prompt in the status bar,
// the tray and Operation menus, the manual opened by Help, the splash, and
// every dialog at the size it opens at (About, the options pages, the tip
// of the day, the equalizer, Open and Save As, adding a station, writing a
// CD, a schedule entry).
// With --minimum it shows every view with the window at its smallest size
// instead; with --dark the tour runs under a dark palette of its own. Run
// by screenshot.sh under a virtual display, with the modules registered in
// the environment's registry.
//   shell_tour OUT_DIR SUFFIX [--minimum] [--dark]
#include "app/about_dlg.h"
#include "app/app_messages.h"
#include "app/app_paths.h"
#include "app/controls/spectrum_analizator.h"
#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/navigation_bar.h"
#include "app/options_dlg.h"
#include "app/resource.h"
#include "app/splash_wnd.h"
#include "app/status_bar.h"
#include "app/tip_dlg.h"
#include "program/plug_views.h"
#include "views/library/write_cd_dlg.h"

#include "support/dark_palette.h"
#include "support/screen_shots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QStyleFactory>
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

void tourMinimum(CMainFrame* frame, const std::string& folder, const std::string& suffix)
{
    frame->showNormal();
    frame->resize(frame->minimumSize());
    frame->move(20, 20);
    settle(300);
    for (const auto& [command, name] : kViews) {
        frame->OnCmdMsg(command, CN_COMMAND, nullptr, nullptr);
        shoot(folder, std::string("view-") + name, suffix);
    }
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
    director->AddLogEntry("Failed to open location. (0xC00D001A)", LOG_ERROR);
    director->AddLogEntry("Track: 'Artist - Title' finished", LOG_SUCCESS);
    director->AddLogEntry("Connecting to [http://127.0.0.1:8000/live]\n(Road Radio)\nbitrate=128 kbps", LOG_NOTE);
    shoot(folder, "playing", suffix);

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
    for (int wait = 0; wait < 100 && !(director->GetPane(PANE_EQUALIZER) && director->GetPane(PANE_EQUALIZER)->isVisible());
         ++wait)
        settle(20);
    shoot(folder, "equalizer", suffix);
    director->ToggleEqualizer();

    frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
    shootModal(folder, "file-open", suffix, [&] { frame->OnCmdMsg(ID_FILE_OPEN_PLAYLIST, CN_COMMAND, nullptr, nullptr); });
    shootModal(folder, "file-save-as", suffix,
               [&] { frame->OnCmdMsg(ID_FILE_SAVE_PLAYLIST, CN_COMMAND, nullptr, nullptr); });
    shootModal(folder, "add-station", suffix, [&] { frame->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr); });
    frame->OnCmdMsg(ID_VIEW_SCHEDULER, CN_COMMAND, nullptr, nullptr);
    shootModal(folder, "schedule-entry", suffix,
               [&] { frame->OnCmdMsg(ID_ADD_SCHEDULE_TASK, CN_COMMAND, nullptr, nullptr); });
    frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);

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
    bool minimum = false, dark = false;
    for (int i = 3; i < argc; ++i) {
        minimum = minimum || std::strcmp(argv[i], "--minimum") == 0;
        dark = dark || std::strcmp(argv[i], "--dark") == 0;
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
        if (minimum)
            tourMinimum(frame, folder, suffix);
        else
            tour(app, frame, folder, suffix);
        frame->close();
    });
    return app.Run();
}
