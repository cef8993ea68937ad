/*
 * Registers with the application's director the functions that create its views, dialogs and
 * search bar, so the concrete classes are named here and not in the shell. PlugViews creates no
 * view itself; each lambda makes one when it is called. Where a view needs an add dialog it is
 * handed a callback for it, which keeps the view apart from that dialog. The lambdas that capture
 * app hold a reference, so app must outlive them.
 */
#include "program/plug_views.h"

#include "app/dunmere_app.h"
#include "views/equalizer/equalizer_dlg.h"
#include "views/library/library_frame.h"
#include "views/library/write_cd_dlg.h"
#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_host.h"
#include "views/radio/add_location_dlg.h"
#include "views/radio/location_list.h"
#include "views/scheduler/schedule_list_view.h"
#include "views/scheduler/task_file.h"
#include "views/scheduler/task_manager.h"
#include "views/search/search_bar.h"
#include "views/search/search_view.h"

#include "browser/browser_control.h"

#include <memory>

void PlugViews(CDunmereApp& app)
{
    // The views of the later floors register their factories here; a view
    // without one shows as an empty, labelled pane.
    app.GetMainDirector()->RegisterViewFactory(VIEW_RADIO, CreateLocationList);
    app.GetMainDirector()->RegisterTaskManagerFactory(&CreateTaskManager);
    // Looks in the task file at each call, so the answer needs no task manager to exist.
    app.SetTaskLookup([](int nTaskId) { return CTaskFile::HasEntry(CTaskFile::GetTaskFilePath(), nTaskId); });
    app.GetMainDirector()->RegisterViewFactory(VIEW_NAVIGATOR, [](QWidget* parent) -> QWidget* {
        // The callback is set before the host is moved into the frame, since the local pointer is
        // null afterwards.
        auto host = std::make_unique<CNavigatorHost>();
        host->SetAddStationDialog([](QWidget* pParent, FOUND_STATION& station) {
            return RunAddFoundLocationDialog(pParent, station.url, station.genre, station.description,
                                             station.bRecognizeTracks, station.bDefaultActionNow);
        });
        return new CNavigatorFrame(parent, std::move(host));
    });
    app.GetMainDirector()->RegisterViewFactory(VIEW_LIBRARY,
                                               [](QWidget* parent) -> QWidget* { return new CLibraryFrame(parent); });
    // Set on the class, not on one view. The dialog is modal: exec returns only when it closes,
    // and list must stay alive until then.
    CLibraryView::SetBurnDialogRunner([](CLibraryView* list, QWidget* parent) {
        CWriteCDDlg dialog(list, parent);
        dialog.exec();
    });
    app.GetMainDirector()->RegisterViewFactory(
        VIEW_SCHEDULER, [](QWidget* parent) -> QWidget* { return new CScheduleListView(parent); });
    // The main window is read when the dialog is made, not at registration.
    app.GetMainDirector()->RegisterEqualizerDialogFactory([&app](WINDOWPLACEMENT* placement) -> QWidget* {
        return CEqualizerDlg::Create(app.m_pMainWnd, placement, app.GetRippersManager());
    });
    app.GetMainDirector()->RegisterSearchBarFactory([&app](QWidget* parent) -> QWidget* {
        return new CSearchBar(app.GetMainDirector(), app.GetProfileStream(), parent);
    });
    app.GetMainDirector()->RegisterViewFactory(VIEW_SEARCH, [&app](QWidget* parent) -> QWidget* {
        auto* view = new CSearchView(app.GetMainDirector(), app.GetOptions(), parent);
        view->SetAddLocationDialog([](QWidget* pParent, ADD_LOCATION_FIELDS& fields) {
            return RunAddFoundLocationDialog(pParent, fields.url, fields.genre, fields.description,
                                             fields.bRecognizeTracks, fields.bDefaultActionNow);
        });
        return view;
    });
}

// The web navigator's engine shares its GL contexts: set up before the application.
void PrepareViews() { browser::PrepareApplication(); }
