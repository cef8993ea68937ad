// How the views of the later floors reach the shell's layout: the program
// registers a factory per view id (and for the search bar, the task queue,
// the equalizer dialog and the options dialog) with the director before the
// main window is built. The director asks what it creates for the service
// interfaces it needs (app/services/*.h) with dynamic_cast, and shows an
// empty, labelled pane for a view that has no factory. UI thread only.
#pragma once

#include "app/framework/window_placement.h"

#include <functional>
#include <vector>

class QObject;
class QWidget;
class IStationList;
class IScheduleView;
class IOptionsChangeObserver;

// The five views of the work area, in the director's view order.
enum VIEW_INDEX : int {
    VIEW_RADIO = 0,  // the station list: IStationList
    VIEW_LIBRARY = 1,  // the library frame: ILibraryFrame
    VIEW_SEARCH = 2,  // the search results below the search bar: ISearchResults
    VIEW_SCHEDULER = 3,  // the scheduler view: IScheduleView
    VIEW_NAVIGATOR = 4,  // the web navigator frame; command 1221 is its Home
    VIEW_COUNT = 5,
};

// Makes a view as a child of parent. A view that takes part in command
// routing is also a CCmdTarget.
using ViewFactory = std::function<QWidget*(QWidget* parent)>;
// Makes the task queue (an ITaskQueue) for the station list and the
// scheduler view (either may be null), a child object of the main frame.
using TaskManagerFactory = std::function<QObject*(IStationList* pStations, IScheduleView* pScheduler, QWidget* pFrame)>;
// Makes the modeless equalizer dialog: a top-level window (a CCmdTarget for
// its preset commands 1024 to 1061) that shows itself once its panel is
// ready and, when it closes, writes its placement to *pPlacement and
// deletes itself.
using EqualizerDialogFactory = std::function<QWidget*(WINDOWPLACEMENT* pPlacement)>;
// Runs the modal options dialog on page nPage with the observers told of
// changes; the dialog's result (IDOK, IDCANCEL).
using OptionsDialogRunner =
    std::function<int(QWidget* pParent, int nPage, const std::vector<IOptionsChangeObserver*>& observers)>;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
