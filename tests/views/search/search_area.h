// The search area as the program builds it, for the tests: the director's
// layout in a frame with the real search bar and results view, a station
// list that records what it is given, and the program log.
#pragma once

#include "app/main_director.h"
#include "app/main_options.h"
#include "app/framework/frame_wnd.h"
#include "app/framework/message_pump.h"
#include "views/search/search_bar.h"
#include "views/search/search_view.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace search_test {

// Runs Qt's loop until done() holds or boundMs pass; true when done.
bool runUntil(const std::function<bool()>& done, int boundMs = 20000);

// A station list that keeps what it is given.
class FakeStations;

struct AddedStation {
    LOCATION_ENTRY entry;
    bool defaultAction = false;
};

class SearchArea {
public:
    SearchArea();
    ~SearchArea();

    CMainDirector director;
    CMainOptions options;
    CSearchBar* bar = nullptr;
    CSearchView* view = nullptr;

    // Stations added so far, in order.
    const std::vector<AddedStation>& added() const;
    std::vector<std::string> logLines() const;
    bool logHas(const std::string& line) const;
    // Starts a search from the bar and waits for it to end; false on time-out.
    bool searchByGenre(const std::string& genre);
    bool searchByKeyword(const std::string& keyword);
    bool waitForEnd();
    std::vector<std::string> column(int nColumnId) const;
    // Runs action; the text of the message box it showed ("" when none).
    std::string answerMessageBox(const std::function<void()>& action);
    // Texts of the message boxes shown so far (each answered with OK).
    std::vector<std::string> messages;

private:
    std::unique_ptr<CMessagePump> m_pump;
    QTimer m_boxes;
    CFrameWnd* m_frame = nullptr;
    FakeStations* m_stations = nullptr;
};

}  // namespace search_test
