// The schedule entry dialog: the modal editor of one schedule entry, with
// the pages "What to do" (station and action), "When To Start" (trigger,
// start, end date, duration) and "Advanced options" (dial-up, hang-up,
// shutdown, stream login). Only the station page shows until a station is
// chosen; OK is enabled only while one is. OK refuses an end date before the
// start and a missing station, and keeps the dialog open; so does the
// caller's own check of the whole entry (a duplicate, a task the store
// refuses), with its message and the entry as typed. Ctrl+Tab and
// Ctrl+PgDn (with Shift, Ctrl+PgUp: back) change pages from anywhere in it.
// The scheduler view opens it to add, schedule and edit entries. UI thread.
#pragma once

#include "views/scheduler/prop_page_advanced.h"
#include "views/scheduler/prop_page_params.h"
#include "views/scheduler/prop_page_time.h"
#include "views/scheduler/schedule_entry.h"
#include "views/scheduler/scheduler_host.h"

#include <QDialog>

#include <functional>
#include <string>

class QPushButton;
class QTabWidget;

class CScheduleEntryDlg : public QDialog {
    Q_OBJECT
public:
    // The sheet's frame around a page, in pixels.
    static constexpr int kSheetFrame = 8;

    // nLocationId: the station to preselect, -1 for none. pHost: borrowed;
    // null for the program's.
    CScheduleEntryDlg(QWidget* pParent, int nLocationId, ISchedulerHost* pHost = nullptr);

    // Loads an entry for editing (every field but NAME).
    void SetEntry(const SCHEDULE_ENTRY& entry);
    // Every field of the result, NAME included.
    void GetEntry(SCHEDULE_ENTRY& entry) const;
    // Asked last at OK with the whole entry: empty closes the dialog, a
    // message is shown and the dialog stays open as it is.
    using AcceptCheck = std::function<std::string(const SCHEDULE_ENTRY& entry)>;
    void SetAcceptCheck(AcceptCheck check) { m_acceptCheck = std::move(check); }

    // OK: collects the pages; closes only when the entry is whole.
    void OnOK();
    // The next page (nStep 1) or the one before (-1), round; the keyboard
    // goes to its first field.
    void SwitchPage(int nStep);

    QTabWidget* Sheet() const { return m_sheet; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }
    CPropPageParams& PageParams() { return m_pageParams; }
    CPropPageTime& PageTime() { return m_pageTime; }
    CPropPageAdvanced& PageAdvanced() { return m_pageAdvanced; }

protected:
    void accept() override { OnOK(); }
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void UpdatePages(bool bSelected);
    // The keyboard's order through the pages in the sheet.
    void ChainFields();

    ISchedulerHost* m_pHost;
    QTabWidget* m_sheet;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    CPropPageParams m_pageParams;
    CPropPageTime m_pageTime;
    CPropPageAdvanced m_pageAdvanced;
    CScheduleEntry m_entry;
    BOOL m_bEditMode = FALSE;
    AcceptCheck m_acceptCheck;
};
