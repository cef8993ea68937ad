/*
 * Collects one schedule entry from three tab pages and hands it back through m_entry, which is
 * both the input of an edit and the result. Construction wires the buttons and the station page's
 * selection callback, a show fills and resets the pages, and OK copies the pages into m_entry
 * while checking it. SetEntry has to come before the dialog is shown, because the pages are filled
 * from m_entry at that moment. A refused OK leaves m_entry already partly or wholly overwritten,
 * so a caller should read it after an accepted dialog.
 */
#include "views/scheduler/schedule_entry_dlg.h"

#include "app/dialog_keys.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace {

constexpr const char* kEndBeforeStart = "The end date is less then the start date. Scheduled task will never run";
constexpr const char* kChooseLocation = "Choose location to schedule";
constexpr const char* kChooseWeekday = "Choose at least one day of the week";
constexpr const char* kChooseMonth = "Choose at least one month";

// A weekly trigger without a weekday or a monthly one without a month would
// never run, and the task store refuses it.
const char* missingDays(int nKind, DWORD dwData1)
{
    // The high word of the first trigger word holds the chosen days or months, depending on the
    // kind: 0x00020001 passes, 0x00000001 is refused. Other trigger kinds are not checked.
    if (nKind == TRIGGER_WEEKLY && (dwData1 >> 16) == 0)
        return kChooseWeekday;
    if (nKind == TRIGGER_MONTHLY && (dwData1 >> 16) == 0)
        return kChooseMonth;
    return nullptr;
}

}  // namespace

// The initialisers depend on the declaration order in the class: the host, the sheet and the
// buttons exist before the pages, which take the host and a callback that touches the sheet and
// OK.
CScheduleEntryDlg::CScheduleEntryDlg(QWidget* pParent, int nLocationId, ISchedulerHost* pHost)
    : QDialog(pParent),
      m_pHost(pHost ? pHost : &GetProgramSchedulerHost()),
      m_sheet(new QTabWidget(this)),
      m_pOk(new QPushButton(tr("OK"), this)),
      m_pCancel(new QPushButton(tr("Cancel"), this)),
      m_pageParams(m_pHost, [this](bool bSelected) { UpdatePages(bSelected); }),
      m_pageTime(),
      m_pageAdvanced(m_pHost)
{
    setWindowTitle(tr("Schedule Entry Parameters"));
    // In edit mode OnInitDialog replaces this station with the entry's own.
    m_pageParams.SetLocationId(nLocationId);
    m_pOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pOk);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_sheet, 1);
    layout->addLayout(buttons);
    connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { reject(); });

    // Pages change from anywhere in the dialog, also from inside a page,
    // and the keyboard lands on the new page's first field.
    AddPageSwitchKeys(this, [this](int nStep) { SwitchPage(nStep); });

    // Room for the largest page from the start, so the dialog keeps its
    // size as pages join.
    m_sheet->setMinimumSize(m_pageParams.sizeHint()
                                .expandedTo(m_pageTime.sizeHint())
                                .expandedTo(m_pageAdvanced.sizeHint())
                                .grownBy(QMargins(0, m_sheet->tabBar()->sizeHint().height(), 0, 0)) +
                            QSize(kSheetFrame, kSheetFrame));
}

// Has to run again whenever a page joins or leaves the sheet, as OnInitDialog and UpdatePages do.
void CScheduleEntryDlg::ChainFields()
{
    // The fields of the pages in the sheet as they stand, OK, Cancel, the
    // tabs, and round to the first field.
    std::vector<QWidget*> order;
    const std::pair<QWidget*, std::vector<QWidget*>> pages[] = {{&m_pageParams, m_pageParams.Fields()},
                                                                {&m_pageTime, m_pageTime.Fields()},
                                                                {&m_pageAdvanced, m_pageAdvanced.Fields()}};
    for (const auto& [page, fields] : pages) {
        // A page without a tab is left out, so with the station page alone the chain is its
        // fields, OK, Cancel and the tab bar.
        if (m_sheet->indexOf(page) < 0)
            continue;
        // Focus given to the page itself lands on its first field. Fields() must not be empty
        // here, since front() needs an element.
        page->setFocusProxy(fields.front());
        order.insert(order.end(), fields.begin(), fields.end());
    }
    order.push_back(m_pOk);
    order.push_back(m_pCancel);
    order.push_back(m_sheet->tabBar());
    for (size_t i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void CScheduleEntryDlg::SwitchPage(int nStep)
{
    const int count = m_sheet->count();
    if (count < 2)
        return;
    // Adding count before the remainder keeps a step back from going negative: with three pages,
    // from 0 back gives (0 - 1 + 3) % 3 = 2, and from 2 forward gives (2 + 1 + 3) % 3 = 0.
    m_sheet->setCurrentIndex((m_sheet->currentIndex() + nStep + count) % count);
    // The first field that takes keys: a page may begin with a greyed one.
    QWidget* page = m_sheet->currentWidget();
    const std::vector<QWidget*> fields = page == &m_pageParams ? m_pageParams.Fields()
        : page == &m_pageTime                                  ? m_pageTime.Fields()
                                                               : m_pageAdvanced.Fields();
    if (!FocusFirstField(fields))
        m_sheet->tabBar()->setFocus(Qt::TabFocusReason);
}

// Takes the base part of the entry through a fresh CScheduleEntry. The name is read anew from the
// station page at OK.
void CScheduleEntryDlg::SetEntry(const SCHEDULE_ENTRY& entry)
{
    CScheduleEntry copy;
    static_cast<SCHEDULE_ENTRY&>(copy) = entry;
    m_entry = copy;
    m_bEditMode = TRUE;
}

void CScheduleEntryDlg::GetEntry(SCHEDULE_ENTRY& entry) const { entry = m_entry; }

void CScheduleEntryDlg::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Resetting the pages then would lose what the user has typed.
    if (!event->spontaneous())
        OnInitDialog();
    QDialog::showEvent(event);
}

void CScheduleEntryDlg::OnInitDialog()
{
    // Without SetEntry the pages keep the values they hold and the station given to the
    // constructor.
    if (m_bEditMode) {
        m_pageParams.SetAction(m_entry.ACTION);
        m_pageParams.SetParamAction(m_entry.PARAMACTION);
        m_pageParams.SetLocationId(m_entry.IDLOCATION);
        m_pageTime.SetTriggerKind(m_entry.TRIGGER);
        m_pageTime.SetSchedule(m_entry.TRIGGERDATA1, m_entry.TRIGGERDATA2);
        m_pageTime.SetDuration(m_entry.DURATION);
        m_pageTime.SetStartTime(m_entry.STARTDATE);
        m_pageAdvanced.SetDialUp(m_entry.DIALUP);
        m_pageAdvanced.SetConnection(m_entry.CONNECTION);
        m_pageAdvanced.SetRedialAttempts(m_entry.REDIALATTEMPTS);
        m_pageAdvanced.SetHangUp(m_entry.HANGUP);
        m_pageAdvanced.SetShutdown(m_entry.SHUTDOWN);
        m_pageAdvanced.SetShutdownDelay(m_entry.SHUTDOWNDELAY);
        m_pageAdvanced.SetAuthorisation(m_entry.AUTHORISATION);
        if (m_entry.AUTHORISATION) {
            m_pageAdvanced.SetLogin(m_entry.LOGIN);
            m_pageAdvanced.SetPassword(m_entry.PASSWORD);
        }
        if (m_entry.ENDDATE.IsValid())
            m_pageTime.SetEndDate(m_entry.ENDDATE);
    }
    // A dialog shown again starts from the station page alone.
    while (m_sheet->count() > 0)
        m_sheet->removeTab(0);
    m_pageParams.Reset();
    m_pageTime.Reset();
    m_pageAdvanced.Reset();
    // The pages are members and removeTab does not delete them, so the same objects can join the
    // sheet again.
    m_sheet->addTab(&m_pageParams, tr("What to do"));
    m_sheet->setCurrentWidget(&m_pageParams);
    m_pageParams.EnsureCreated();
    m_pOk->setEnabled(false);
    ChainFields();
    // This works through the focus proxy that ChainFields has just set, so it must follow that
    // call.
    m_pageParams.setFocus(Qt::OtherFocusReason);
}

// Losing the selection disables OK but leaves the tabs in place, so what was set on the other
// pages is kept.
void CScheduleEntryDlg::UpdatePages(bool bSelected)
{
    if (!bSelected) {
        if (m_pOk->isEnabled())
            m_pOk->setEnabled(false);
        return;
    }
    if (!m_pOk->isEnabled())
        m_pOk->setEnabled(true);
    // A count of one means the station page stands alone. Later selections find three tabs and add
    // nothing, and a report before OnInitDialog has added the first tab finds none and adds
    // nothing either.
    if (m_sheet->count() == 1) {
        m_sheet->addTab(&m_pageTime, tr("When To Start"));
        m_sheet->addTab(&m_pageAdvanced, tr("Advanced options"));
        ChainFields();
    }
}

void CScheduleEntryDlg::OnOK()
{
    m_entry.STARTDATE = m_pageTime.GetStartTime();
    // An invalid end date means no end and skips the test below. With a start on 10 March, an end
    // on 9 March is refused for a repeating trigger but accepted for TRIGGER_ONCE.
    m_entry.ENDDATE = m_pageTime.GetEndDate();
    // The end day counts whole: an end on the start's own day is taken.
    if (m_entry.ENDDATE.IsValid() && m_entry.ENDDATE.GetDatePart() < m_entry.STARTDATE.GetDatePart() &&
        m_pageTime.GetTriggerKind() != TRIGGER_ONCE) {
        // The time page may have no tab yet, as it joins the sheet with the first selected
        // station.
        if (m_sheet->indexOf(&m_pageTime) >= 0)
            m_sheet->setCurrentWidget(&m_pageTime);
        m_pHost->MessageBox(this, kEndBeforeStart, MB_OK);
        return;
    }
    // The locals start from the stored words, so a word that GetSchedule leaves unwritten keeps
    // its value.
    DWORD data1 = m_entry.TRIGGERDATA1;
    DWORD data2 = m_entry.TRIGGERDATA2;
    m_pageTime.GetSchedule(&data1, &data2);
    m_entry.TRIGGERDATA1 = data1;
    m_entry.TRIGGERDATA2 = data2;
    m_entry.TRIGGER = m_pageTime.GetTriggerKind();
    if (const char* message = missingDays(m_entry.TRIGGER, data1)) {
        if (m_sheet->indexOf(&m_pageTime) >= 0)
            m_sheet->setCurrentWidget(&m_pageTime);
        m_pHost->MessageBox(this, message, MB_OK);
        return;
    }
    m_entry.DURATION = m_pageTime.GetDuration();
    m_entry.ACTION = m_pageParams.GetAction();
    m_entry.PARAMACTION = m_pageParams.GetParamAction();
    m_entry.IDLOCATION = m_pageParams.GetLocationId();
    // Stamped at an OK that gets this far, for edits as well as new entries.
    m_entry.SCHEDULEDATE = COleDateTime::GetCurrentTime();
    m_pageParams.GetLocationName(m_entry.NAME);
    m_entry.DIALUP = m_pageAdvanced.GetDialUp();
    m_entry.CONNECTION = m_pageAdvanced.GetConnection();
    m_entry.REDIALATTEMPTS = m_pageAdvanced.GetRedialAttempts();
    m_entry.HANGUP = m_pageAdvanced.GetHangUp();
    m_entry.SHUTDOWN = m_pageAdvanced.GetShutdown();
    m_entry.SHUTDOWNDELAY = m_pageAdvanced.GetShutdownDelay();
    m_entry.AUTHORISATION = m_pageAdvanced.GetAuthorisation();
    if (m_entry.AUTHORISATION) {
        m_entry.LOGIN = m_pageAdvanced.GetLogin();
        m_entry.PASSWORD = m_pageAdvanced.GetPassword();
    }
    // The station page is in the sheet from OnInitDialog on, so it can be brought forward without
    // a test.
    if (m_entry.IDLOCATION == -1) {
        m_sheet->setCurrentWidget(&m_pageParams);
        m_pHost->MessageBox(this, kChooseLocation, MB_OK);
        return;
    }
    if (m_acceptCheck) {
        // The caller's check may act on the entry, such as registering its task, so no refusal may
        // be added after it.
        const std::string refusal = m_acceptCheck(m_entry);
        if (!refusal.empty()) {
            m_pHost->MessageBox(this, refusal, MB_OK | MB_ICONERROR);
            return;
        }
    }
    // The base version is named on purpose: accept() is overridden to call OnOK, and an
    // unqualified call would recurse.
    QDialog::accept();
}
