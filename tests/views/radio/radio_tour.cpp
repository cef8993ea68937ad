// Shows the Radio view in the program's window as a user meets it, and saves
// a picture of the screen at each step, for people to look at: a list of
// stations in every state (playing, recording and playing, finished, failed,
// rated), the status bar as a playing station's events leave it, and as a
// station without a sound output leaves it, the popup
// menu of a playing and of an idle station, a list of 10,000 stations sorted
// by a column, the login dialog, and the add station dialog adding a copied
// address, modifying a station and refusing an address. Run under a
// virtual display with the modules registered in the environment's registry
// (tests/gui/screenshot.sh does both).
//   radio_tour OUT_DIR SUFFIX
#include "views/radio/auth_dlg.h"
#include "views/radio/location_list.h"

#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/resource.h"

#include "com/bstr.h"

#include "support/screen_shots.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

using orvane::test::settle;
using orvane::test::shoot;

struct Station {
    const char* url;
    const char* description;
    const char* bitrate;
    const char* genre;
    int rating;
    int runs;
    int trackRecognition;
};

const Station kStations[] = {
    {"http://jazz.example.com:8000/live", "Smooth Jazz Lounge", "128", "Jazz", 5, 42, 1},
    {"http://rock.example.net/stream.mp3", "Classic Rock Radio", "192", "Rock", 4, 17, 1},
    {"http://news.example.org:8080/talk", "World News Talk", "64", "News", 2, 3, 0},
    {"http://127.0.0.1:8000/open", "Road Radio", "128", "Test", 3, 9, 1},
    {"http://deep.example.com/house", "Deep House Nights", "320", "Dance", 5, 128, 1},
    {"mms:wm.example.com/live.asx", "Windows Media Live", "96", "Pop", 1, 1, 0},
    {"http://ambient.example.com/", "Ambient Drift", "160", "Ambient", 0, 0, 1},
    {"http://blues.example.com:8002/", "Delta Blues", "128", "Blues", 3, 5, 1},
    {"http://cafe.example.fr/écoute", "Café Noir — Chansons", "128", "Chanson", 4, 11, 1},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: radio_tour OUT_DIR SUFFIX\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string suffix = argv[2];
    QApplication application(argc, argv);
    CDunmereApp app;
    app.GetMainDirector()->RegisterViewFactory(VIEW_RADIO, CreateLocationList);
    QTimer::singleShot(0, [&] {
        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
        CMainDirector* director = app.GetMainDirector();
        auto* list = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
        if (!frame || !list) {
            QCoreApplication::exit(1);
            return;
        }
        frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
        for (const Station& station : kStations) {
            LOCATION_ENTRY entry;
            entry.URL = station.url;
            entry.Description = station.description;
            entry.Bitrate = station.bitrate;
            entry.Genre = station.genre;
            entry.Rating = station.rating;
            entry.RunCount = station.runs;
            entry.TrackRecognition = station.trackRecognition;
            if (station.runs)
                entry.LastRunned = 45600.0 + station.runs / 10.0;
            list->AddLocation(&entry);
        }
        shoot(folder, "radio-list", suffix);

        // A station that plays and one that records as well, as their runs
        // leave them; one that finished and one that failed.
        const auto cells = [&](int row, int state, const char* status, const char* size, const char* track) {
            list->GetRowData(row)->State = state;
            list->SetCellText(row, COLUMN_STATUS, status);
            list->SetCellText(row, COLUMN_SIZE, size);
            list->SetCellText(row, COLUMN_TRACK_INFO, track);
        };
        cells(1, 0, "Finished", "5120 K", "Led Zeppelin - Kashmir");
        cells(2, 0, "Failed", "", "");
        cells(3, CLocationList::STATE_PLAYING | CLocationList::STATE_RECORDING, "Record/Play", "2311 K",
              "Orvane Road - Middle");
        cells(4, CLocationList::STATE_PLAYING, "Play", "815 K",
              "Artist With A Rather Long Name - A Title That Goes On");
        const LONG id = static_cast<LONG>(list->GetLocationId(3));
        list->OnConnecting(CComBSTR("http://127.0.0.1:8000/open"), id);
        list->OnConnected(CComBSTR("http://127.0.0.1:8000/open"), id);
        list->OnStartBuffering(id);
        list->OnBufferContentChanged(64, id);
        list->OnAudioSettings(44100, 2, id);
        list->OnPlayingNewTrack(CComBSTR("Orvane Road - Middle"), id);
        for (int tick = 0; tick < 4; ++tick)
            list->OnTimer(CLocationList::TIMER_ACTIVE_ROW);
        list->selectionModel()->clearSelection();
        list->SetItemState(4, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        director->UpdateTitle();
        shoot(folder, "radio-running", suffix);
        // The popup menu on the playing station, then on an idle one with
        // its rating submenu open.
        const auto menuShot = [&](int row, const char* name, bool openRating) {
            QTimer::singleShot(400, [&, name, openRating] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu && openRating)
                    for (QAction* action : menu->actions())
                        if (action->menu())
                            menu->setActiveAction(action);
                shoot(folder, name, suffix);
                while (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
            });
            list->selectionModel()->clearSelection();
            list->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            const QRect cell = list->visualRect(list->model()->index(row, COLUMN_DESCRIPTION));
            list->OnContextMenu(list->viewport()->mapToGlobal(cell.center()));
        };
        menuShot(4, "radio-menu-playing", false);
        menuShot(6, "radio-menu-idle", true);
        list->selectionModel()->clearSelection();
        list->SetItemState(4, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);

        // The columns past the right edge of a small window.
        list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
        shoot(folder, "radio-running-right", suffix);
        list->horizontalScrollBar()->setValue(0);

        // The recording station finds no sound output: the log says why, the
        // status bar no longer says it plays, and the recording goes on.
        list->OnAudioError(kAudioErrorSoundOutput,
                           CComBSTR("No sound: cannot open the PulseAudio sound server (Connection refused)"), id);
        list->OnRippingNewTrack(CComBSTR("Orvane Road - Middle"), id);
        shoot(folder, "radio-no-sound", suffix);

        // The login dialog a protected stream brings up.
        CAuthDlg login(frame);
        login.m_strServer = "secure.example.com";
        login.m_strRealm = "Icecast2 Server";
        login.m_strUserName = "listener";
        QTimer::singleShot(200, [&] {
            shoot(folder, "radio-login", suffix);
            login.reject();
        });
        login.DoModal();

        // Add with an address on the clipboard, then Modify of a station.
        QGuiApplication::clipboard()->setText(QStringLiteral("http://jazz.example.com/listen.pls"));
        const auto shootDialog = [&](const char* name) {
            QTimer::singleShot(300, [&, name] {
                shoot(folder, name, suffix);
                if (QWidget* dialog = QApplication::activeModalWidget())
                    dialog->close();
            });
        };
        shootDialog("radio-add");
        list->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr);
        list->selectionModel()->clearSelection();
        list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        shootDialog("radio-modify");
        list->OnCmdMsg(ID_MODIFY_LOCATION, CN_COMMAND, nullptr, nullptr);

        // An address no station is played over, refused in the dialog.
        QTimer::singleShot(300, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            if (auto* address = dialog->findChild<QComboBox*>(QStringLiteral("Control1024")))
                address->setEditText(QStringLiteral("http://127.0.0.1:99999/"));
            if (auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("Control1")))
                ok->click();
            QTimer::singleShot(300, [&, dialog] {
                shoot(folder, "radio-add-refused", suffix);
                if (auto* box = dialog->findChild<QMessageBox*>(QStringLiteral("AddressError")))
                    box->accept();
                dialog->close();
            });
        });
        list->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr);

        // Ten thousand stations, sorted by their description.
        for (int i = 0; i < 10000; ++i) {
            LOCATION_ENTRY entry;
            entry.URL = "http://station" + std::to_string(i) + ".example.com:8000/live";
            entry.Description = "Station " + std::to_string((i * 7919) % 10000);
            entry.Bitrate = std::to_string(32 * (1 + i % 10));
            entry.Rating = i % 6;
            list->AddLocation(&entry);
        }
        list->OnColumnClick(COLUMN_DESCRIPTION);
        shoot(folder, "radio-many", suffix);
        frame->close();
    });
    return app.Run();
}
