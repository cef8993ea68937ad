// The station list's file and editing commands: Open and Save (import and
// export through the centred file dialog), Add and Modify (through the add
// station dialog), Remove, Remove All, Schedule, the Insert, Delete and
// Enter keys and the double click.
#include "views/radio/add_location_dlg.h"
#include "views/radio/centered_file_dialog.h"
#include "views/radio/location_list.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"
#include "app/secret_text.h"
#include "app/station_address.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The flags of the list's dialogs; Save's add the overwrite prompt.
constexpr DWORD kOpenListFlags = 0x10800010;
// Equals the open value plus bit 0x2, the overwrite prompt; the rest must stay the same for both
// dialogs to behave alike.
constexpr DWORD kSaveListFlags = 0x10800012;
// The name Save offers first.
constexpr const char* kSaveListName = "Stations.xml";

// Each pair is the label shown and the pattern it matches. The .asf and .asx lists can be opened
// but are not offered for saving.
const std::vector<std::pair<std::string, std::string>> kOpenFilter = {
    {"Orvane List (*.xml)", "*.xml"},        {"Winamp List (*.m3u)", "*.m3u"}, {"Windows Media List (*.asf)", "*.asf"},
    {"Windows Media List (*.asx)", "*.asx"}, {"Play List (*.pls)", "*.pls"},   {"All Files", "*"},
};
// These three types are the ones OnExportList names when it refuses a file, so the filter and that
// message have to change together.
const std::vector<std::pair<std::string, std::string>> kSaveFilter = {
    {"Orvane List (*.xml)", "*.xml"},
    {"Winamp List (*.m3u)", "*.m3u"},
    {"Play List (*.pls)", "*.pls"},
};

// The %s takes the address after WithoutUrlSecrets, so a login inside it does not appear on
// screen.
constexpr const char* kRemoveQuestion = "Are you sure to remove URL %s ?";
constexpr const char* kStopActiveQuestion = "Your action will stop play/record from current location. Are you sure?";
constexpr const char* kRemoveAllQuestion = "Are you sure to remove all URLs?";
constexpr const char* kCannotRemove = "Cannot remove URL";
constexpr const char* kAlreadyListed = "The list already holds %s: the station keeps its address.";

}  // namespace

// Modify is enabled only for an idle selection, while Remove needs just a selection, because
// OnRemoveLocation asks about a running station and stops it itself.
void CLocationList::AddFileCommands()
{
    AddCommand(ID_FILE_OPEN_PLAYLIST, [this] { OnOpenList(); });
    AddCommand(ID_FILE_SAVE_PLAYLIST, [this] { OnExportList(); });
    AddCommand(ID_REMOVE_LOCATION, [this] { OnRemoveLocation(); });
    AddCommand(ID_REMOVE_ALL, [this] { OnRemoveAll(); });
    AddCommand(ID_SCHEDULE_LOCATION, [this] { OnSchedule(); });
    AddCommand(ID_ADD_LOCATION, [this] { OnAddLocation(); });
    AddCommand(ID_MODIFY_LOCATION, [this] { OnEditLocation(); });
    AddUpdateCommandUI(ID_ADD_LOCATION, [](CCmdUI* pCmdUI) { pCmdUI->Enable(TRUE); });
    AddUpdateCommandUI(ID_MODIFY_LOCATION, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(IsSelectionIdle()); });
    AddUpdateCommandUI(ID_REMOVE_LOCATION, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(HasSelection()); });
    AddUpdateCommandUI(ID_REMOVE_ALL, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(HasRows()); });
}

void CLocationList::OnOpenList()
{
    CCenteredFileDialog dialog(TRUE, "xml", nullptr, nullptr, kOpenListFlags, kOpenFilter, this);
    if (m_pHost->RunFileDialog(dialog) == IDOK)
        ImportList(dialog.GetPathName(), FALSE);
}

void CLocationList::OnExportList()
{
    CCenteredFileDialog dialog(FALSE, "xml", kSaveListName, nullptr, kSaveListFlags, kSaveFilter, this);
    if (m_pHost->RunFileDialog(dialog) != IDOK)
        return;
    const std::string path = dialog.GetPathName();
    // The result is 0 on success, EINVAL for an extension that cannot be written, or else an errno
    // value.
    const int error = ExportList(path);
    // Tested before the general case, since strerror would only say that an argument is invalid
    // and not which extensions are accepted.
    if (error == EINVAL)
        Log("The list was not saved: " + path + " is not an .xml, .m3u or .pls file", LOG_ERROR, TRUE);
    else if (error)
        Log("Cannot save the list to " + path + ": " + std::strerror(error), LOG_ERROR, TRUE);
}

void CLocationList::OnAddLocation()
{
    CAddLocationDlg dialog("", "", "", window(), FALSE, -1, m_pHost->GetOptions());
    if (dialog.DoModal() != IDOK)
        return;
    LOCATION_ENTRY entry;
    dialog.FillLocation(&entry);
    // The row returned here is what the default action runs on, so the station has to be in the
    // list first.
    const int row = AddLocation(&entry);
    if (dialog.IsDefaultActionNow())
        RunDefaultAction(row);
}

void CLocationList::OnEditLocation()
{
    int row = GetNextSelectedItem(-1);
    ITEM_DATA* data = GetRowData(row);
    if (row == -1 || !data)
        return;
    // The id is copied because the row number and the data pointer may both be stale once the
    // modal dialog returns.
    const UINT id = data->ID;
    CAddLocationDlg dialog(GetCellText(row, COLUMN_LOCATION), GetCellText(row, COLUMN_GENRE),
                           GetCellText(row, COLUMN_DESCRIPTION), this, FALSE, data->TrackRecognition,
                           m_pHost->GetOptions());
    if (dialog.DoModal() != IDOK)
        return;
    // Rows may have come or gone while the dialog was open.
    row = FindById(id);
    data = GetRowData(row);
    if (row == -1 || !data)
        return;
    // Stored ahead of the address checks, so a changed recognition setting is kept even when the
    // address is then refused.
    if (data->TrackRecognition != dialog.IsRecognizeTracks()) {
        data->TrackRecognition = dialog.IsRecognizeTracks();
        StationsChanged(CStationFileSaver::Urgency::Soon);
    }
    SetRestingImage(row);
    const STATION_ADDRESS address = CheckStationAddress(dialog.GetUrl());
    if (address.url.empty())
        return;
    if (!address.IsValid()) {
        m_pHost->ShowError(PrintableAddress(address.url) + " is not a stream address: " + address.reason + ".");
        return;
    }
    // Completed before the search, so that the duplicate test compares the same form that is
    // stored in the row.
    const std::string url = CompleteStationAddress(address.url);
    // Two rows with one address would lose the second at the next start.
    const int other = FindByUrl(url);
    // Finding the row itself means the address did not change, which is allowed: editing row 3, a
    // result of 3 or -1 passes and a result of 5 is refused.
    if (other != -1 && other != row) {
        char message[2048];
        std::snprintf(message, sizeof message, kAlreadyListed, WithoutUrlSecrets(url).c_str());
        m_pHost->ShowError(message);
        return;
    }
    // The cells are written only after every check, so a refused address leaves all three texts as
    // they were.
    SetCellText(row, COLUMN_LOCATION, url);
    SetCellText(row, COLUMN_DESCRIPTION, dialog.GetDescription());
    SetCellText(row, COLUMN_GENRE, dialog.GetGenre());
}

void CLocationList::OnRemoveLocation()
{
    const int row = GetNextSelectedItem(-1);
    if (row == -1)
        return;
    char question[2048];
    std::snprintf(question, sizeof question, kRemoveQuestion,
                  WithoutUrlSecrets(GetCellText(row, COLUMN_LOCATION)).c_str());
    if (!m_pHost->AskYesNo(question))
        return;
    // A running station needs a second yes; a no here leaves both the row and the run untouched.
    if (GetRowState(row) & (STATE_PLAYING | STATE_RECORDING)) {
        if (!m_pHost->AskYesNo(kStopActiveQuestion))
            return;
        if (m_pRippersManager) {
            m_pRippersManager->AsyncStopPlay();
            m_pRippersManager->AsyncStopRecord();
        }
    }
    // The data goes first: after DeleteItem the same number would name the following row, or none.
    DeleteRowData(row);
    setUpdatesEnabled(false);
    DeleteItem(row);
    // Selects the row that moved into the gap, or the new last one. With five rows, removing row 2
    // selects row 2 again, and removing row 4 leaves four rows and selects row 3. An emptied list
    // selects nothing.
    if (GetItemCount() > 0)
        SelectOnly(row < GetItemCount() ? row : GetItemCount() - 1);
    setUpdatesEnabled(true);
}

void CLocationList::OnRemoveAll()
{
    if (!m_pHost->AskYesNo(kRemoveAllQuestion))
        return;
    setUpdatesEnabled(false);
    // Row 0 is taken each time because the remaining rows move up after each removal.
    while (GetItemCount() > 0) {
        // A running station is stopped before its row goes. With no manager, or when either stop
        // fails, the loop ends and this row and those after it stay.
        if (GetRowState(0) & (STATE_PLAYING | STATE_RECORDING)) {
            if (!m_pRippersManager || FAILED(m_pRippersManager->AsyncStopPlay()) ||
                FAILED(m_pRippersManager->AsyncStopRecord()))
                break;
        }
        DeleteRowData(0);
        // A failed removal must end the loop: the count would not fall and it would never finish.
        if (!DeleteItem(0)) {
            m_pHost->ShowError(kCannotRemove);
            break;
        }
    }
    setUpdatesEnabled(true);
    viewport()->update();
}

void CLocationList::OnSchedule()
{
    const int row = GetNextSelectedItem(-1);
    // The host gets the station's id and not its row number, which changes as rows are removed.
    if (row != -1)
        m_pHost->ScheduleLocation(GetLocationId(row));
}

void CLocationList::keyPressEvent(QKeyEvent* event)
{
    // Enter plays the chosen station, and stops it when it plays (Play's
    // toggle); Ctrl+Enter stays the main window's Play.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which is masked out so that both Enter keys play.
    // Ctrl+Enter keeps its modifier, fails the test and goes to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && HasSelection()) {
        OnPlay();
        return;
    }
    CListViewEx::keyPressEvent(event);
}

void CLocationList::keyReleaseEvent(QKeyEvent* event)
{
    // A held key sends repeated releases; without the repeat test, holding Delete would ask to
    // remove one station after another.
    if (event->key() == Qt::Key_Insert && !event->isAutoRepeat())
        OnAddLocation();
    else if (event->key() == Qt::Key_Delete && !event->isAutoRepeat())
        OnRemoveLocation();
    CListViewEx::keyReleaseEvent(event);
}

// A left double click on an idle station edits it, one below the rows adds a station, and one on a
// running station does nothing.
void CLocationList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CListViewEx::mouseDoubleClickEvent(event);
        return;
    }
    // Below the rows, as with nothing selected: a click there leaves no row
    // chosen.
    if (!HasSelection() || !indexAt(event->position().toPoint()).isValid())
        OnAddLocation();
    else if (IsSelectionIdle())
        OnEditLocation();
}
