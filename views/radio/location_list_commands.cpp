// The station list's file and editing commands: Open and Save (import and
// export through the centred file dialog), Remove, Remove All, Schedule and
// the Delete key.
#include "views/radio/centered_file_dialog.h"
#include "views/radio/location_list.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"
#include "app/secret_text.h"

#include <QKeyEvent>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The flags of the list's dialogs; Save's add the overwrite prompt.
constexpr DWORD kOpenListFlags = 0x10800010;
constexpr DWORD kSaveListFlags = 0x10800012;

const std::vector<std::pair<std::string, std::string>> kOpenFilter = {
    {"Orvane List (*.xml)", "*.xml"},        {"Winamp List (*.m3u)", "*.m3u"}, {"Windows Media List (*.asf)", "*.asf"},
    {"Windows Media List (*.asx)", "*.asx"}, {"Play List(*.pls)", "*.pls"},    {"All files", "*"},
};
const std::vector<std::pair<std::string, std::string>> kSaveFilter = {
    {"Orvane list (*.xml)", "*.xml"},
    {"Winamp list (*.m3u)", "*.m3u"},
    {"Play list(*.pls)", "*.pls"},
};

constexpr const char* kRemoveQuestion = "Are you sure to remove URL %s ?";
constexpr const char* kStopActiveQuestion = "Your action will stop play/record from current location. Are you sure?";
constexpr const char* kRemoveAllQuestion = "Are you sure to remove all URLs?";
constexpr const char* kCannotRemove = "Cannot remove URL";

}  // namespace

void CLocationList::AddFileCommands()
{
    AddCommand(ID_FILE_OPEN_PLAYLIST, [this] { OnOpenList(); });
    AddCommand(ID_FILE_SAVE_PLAYLIST, [this] { OnExportList(); });
    AddCommand(ID_REMOVE_LOCATION, [this] { OnRemoveLocation(); });
    AddCommand(ID_REMOVE_ALL, [this] { OnRemoveAll(); });
    AddCommand(ID_SCHEDULE_LOCATION, [this] { OnSchedule(); });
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
    CCenteredFileDialog dialog(FALSE, "xml", nullptr, nullptr, kSaveListFlags, kSaveFilter, this);
    if (m_pHost->RunFileDialog(dialog) != IDOK)
        return;
    const std::string path = dialog.GetPathName();
    const int error = ExportList(path);
    if (error == EINVAL)
        Log("The list was not saved: " + path + " is not an .xml, .m3u or .pls file", LOG_ERROR, TRUE);
    else if (error)
        Log("Cannot save the list to " + path + ": " + std::strerror(error), LOG_ERROR, TRUE);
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
    if (GetRowState(row) & (STATE_PLAYING | STATE_RECORDING)) {
        if (!m_pHost->AskYesNo(kStopActiveQuestion))
            return;
        if (m_pRippersManager) {
            m_pRippersManager->AsyncStopPlay();
            m_pRippersManager->AsyncStopRecord();
        }
    }
    DeleteRowData(row);
    setUpdatesEnabled(false);
    DeleteItem(row);
    if (GetItemCount() > 0)
        SelectOnly(row < GetItemCount() ? row : GetItemCount() - 1);
    setUpdatesEnabled(true);
}

void CLocationList::OnRemoveAll()
{
    if (!m_pHost->AskYesNo(kRemoveAllQuestion))
        return;
    setUpdatesEnabled(false);
    while (GetItemCount() > 0) {
        if (GetRowState(0) & (STATE_PLAYING | STATE_RECORDING)) {
            if (!m_pRippersManager || FAILED(m_pRippersManager->AsyncStopPlay()) ||
                FAILED(m_pRippersManager->AsyncStopRecord()))
                break;
        }
        DeleteRowData(0);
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
    if (row != -1)
        m_pHost->ScheduleLocation(GetLocationId(row));
}

void CLocationList::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat())
        OnRemoveLocation();
    CListViewEx::keyReleaseEvent(event);
}
