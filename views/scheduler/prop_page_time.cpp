/*
 * Edits when and how often a task runs, and expresses the choice as a trigger kind and two packed
 * DWORDs. A combo box picks one of four trigger pages in a stack, and the active page packs its
 * fields in a layout of its own. Values set beforehand are only stored; creating the page copies
 * them into the controls, and the getters then read the controls. An edit on a trigger page
 * travels through Notify to OnScheduleChanged, which rebuilds the one-line description from those
 * same getters.
 */
#include "views/scheduler/prop_page_time.h"

#include "views/scheduler/schedule_entry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

// The position is also the bit number in the packed day mask, with Sunday as bit 0. Reordering the
// names would change the meaning of existing schedules.
constexpr const char* kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Month masks work the same way, with January as bit 0.
constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// An invalid date turns into today's, so the date fields and the description still get a real day.
QDate toQDate(const COleDateTime& date)
{
    return date.IsValid() ? QDate(date.GetYear(), date.GetMonth(), date.GetDay()) : QDate::currentDate();
}

COleDateTime fromQ(const QDate& date, int hour, int minute, int second)
{
    return COleDateTime(date.year(), date.month(), date.day(), hour, minute, second);
}

// Midnight of the current day, for trigger pages without a date field; GetStartTime adds the time
// of day.
COleDateTime today()
{
    const COleDateTime now = COleDateTime::GetCurrentTime();
    return COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0);
}

// The format must hold exactly one %s. A result longer than 255 characters is cut off.
std::string printf1(const char* format, const std::string& a)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a.c_str());
    return text;
}

}  // namespace

std::string FormatScheduleTime(const COleDateTime& time)
{
    return QLocale::system()
        .toString(QTime(time.GetHour(), time.GetMinute(), time.GetSecond()), QLocale::ShortFormat)
        .toStdString();
}

std::string FormatScheduleDate(const COleDateTime& time)
{
    return QLocale::system().toString(toQDate(time), QLocale::ShortFormat).toStdString();
}

// Counts from 1 and gives 0 when no bit is set. 0x4000 has bit 14 set and gives 15; 0x5 gives 3,
// because a later bit overwrites an earlier one. The monthly schedule uses it to turn a day mask
// back into a day.
int HighestBitNumber(DWORD dwBits)
{
    int number = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if (dwBits & (1u << bit))
            number = bit + 1;
    }
    return number;
}

// nMin and nMax limit the spin box itself; SetCorrection can add narrower limits for the text. The
// line edit's textChanged also fires for setText, so TypeText takes the same path as the keyboard.
CNumberEdit::CNumberEdit(int nMin, int nMax, int nMaxChars, QWidget* pParent) : QSpinBox(pParent)
{
    setRange(nMin, nMax);
    setAlignment(Qt::AlignRight);
    setGroupSeparatorShown(false);
    lineEdit()->setMaxLength(nMaxChars);
    connect(lineEdit(), &QLineEdit::textChanged, this, &CNumberEdit::OnTextEdited);
}

// Makes the field repair its text during typing instead of when the focus leaves. Keep these
// limits inside the box's own range, or setValue would clamp the corrected number once more.
void CNumberEdit::SetCorrection(int nMin, int nMax)
{
    m_bCorrect = true;
    m_nCorrectMin = nMin;
    m_nCorrectMax = nMax;
}

void CNumberEdit::TypeText(const QString& text) { lineEdit()->setText(text); }

void CNumberEdit::OnTextEdited(const QString& text)
{
    // The setText below sends textChanged again and would come back in here; the flag stops that,
    // so one correction ends in one Edited. Being static, it is shared by all number fields, which
    // relies on them living in one thread.
    static bool fixing = false;
    if (fixing)
        return;
    if (m_bCorrect) {
        bool ok = false;
        int value = text.toInt(&ok);
        // Text that is not a number, an empty field included, becomes the lower limit, so clearing
        // the field shows that limit at once. With limits of 1 and 52, "60" becomes "52".
        if (!ok || value < m_nCorrectMin)
            value = m_nCorrectMin;
        if (value > m_nCorrectMax)
            value = m_nCorrectMax;
        // The text is compared, not the number, so "07" is also rewritten, as "7".
        if (QString::number(value) != text) {
            fixing = true;
            setValue(value);
            lineEdit()->setText(QString::number(value));
            fixing = false;
        }
    }
    emit Edited();
}

CTriggerPage::CTriggerPage(const char* title, QWidget* pParent)
    : QWidget(pParent), m_pGroup(new QGroupBox(QString::fromLatin1(title), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pGroup);
    // Keeps the frame at the top when the stack is taller than this page needs.
    layout->addStretch(1);
}

// Runs OnInitDialog once, when the page is first activated and not when it is built. The repeating
// pages set their number to 1 there, so SetSchedule must come after this call or its number is
// overwritten.
void CTriggerPage::EnsureCreated()
{
    if (m_bCreated)
        return;
    m_bCreated = true;
    OnInitDialog();
}

// There is no observer until CPropPageTime::OnInitDialog sets one; changes before that go
// unreported.
void CTriggerPage::Notify()
{
    if (m_pObserver)
        m_pObserver->OnScheduleChanged();
}

CPropPageOnce::CPropPageOnce(QWidget* pParent)
    : CTriggerPage("Once", pParent), m_pDate(new QDateEdit(QDate::currentDate(), m_pGroup))
{
    m_pDate->setDisplayFormat(QLocale::system().dateFormat(QLocale::LongFormat));
    m_pDate->setCalendarPopup(true);
    auto* layout = new QHBoxLayout(m_pGroup);
    layout->addWidget(new QLabel(tr("Start at"), m_pGroup));
    layout->addWidget(m_pDate, 1);
    connect(m_pDate, &QDateEdit::dateChanged, this, [this] { Notify(); });
}

void CPropPageOnce::GetStartDate(COleDateTime& date) { date = fromQ(m_pDate->date(), 0, 0, 0); }

// Nothing repeats, so the first value is 0. The second is left untouched, so a caller that reads
// it must set it beforehand.
void CPropPageOnce::GetSchedule(DWORD* pData1, DWORD*)
{
    if (pData1)
        *pData1 = 0;
}

void CPropPageOnce::GetTriggerKind(int* pKind) { *pKind = TRIGGER_ONCE; }

void CPropPageOnce::SetStartDate(const COleDateTime& date) { m_pDate->setDate(toQDate(date)); }

// Unlike the weekly and monthly pages, this one sets no correction, so 0 can be typed. The
// description treats 0 like 1, every day.
CPropPageDaily::CPropPageDaily(QWidget* pParent)
    : CTriggerPage("Daily", pParent),
      m_pInterval(new CNumberEdit(0, 999, 3, m_pGroup)),
      m_dateStart(COleDateTime::GetCurrentTime())
{
    auto* layout = new QHBoxLayout(m_pGroup);
    layout->addWidget(new QLabel(tr("Start every"), m_pGroup));
    layout->addWidget(m_pInterval);
    layout->addWidget(new QLabel(tr("Day"), m_pGroup));
    layout->addStretch(1);
    connect(m_pInterval, &CNumberEdit::Edited, this, [this] { Notify(); });
}

void CPropPageDaily::OnInitDialog()
{
    // With the field's signals blocked, filling in the default does not reach Notify as if it were
    // the user's edit.
    const QSignalBlocker blocker(m_pInterval);
    m_pInterval->setValue(1);
}

void CPropPageDaily::GetSchedule(DWORD* pData1, DWORD*)
{
    if (pData1)
        *pData1 = static_cast<DWORD>(m_pInterval->value());
}

void CPropPageDaily::GetTriggerKind(int* pKind) { *pKind = TRIGGER_DAILY; }

// Only the low 16 bits count, and the spin box clamps them to its range: 1200 becomes 999.
void CPropPageDaily::SetSchedule(DWORD dwData1, DWORD)
{
    const QSignalBlocker blocker(m_pInterval);
    m_pInterval->setValue(static_cast<int>(dwData1 & 0xffff));
}

CPropPageWeekly::CPropPageWeekly(QWidget* pParent)
    : CTriggerPage("Weekly", pParent), m_pInterval(new CNumberEdit(0, 99, 2, m_pGroup))
{
    m_pInterval->SetCorrection(1, 52);
    auto* layout = new QGridLayout(m_pGroup);
    auto* every = new QHBoxLayout;
    every->addWidget(new QLabel(tr("Start every"), m_pGroup));
    every->addWidget(m_pInterval);
    every->addWidget(new QLabel(tr("Week on"), m_pGroup));
    every->addStretch(1);
    layout->addLayout(every, 0, 0, 1, 4);
    // Four boxes to a row: Sunday to Wednesday fill row 1, and Thursday, day 4, goes to row 1 + 4
    // / 4 = 2, column 0. The boxes start ticked, which is what the user finds after switching to
    // this page with no schedule loaded into it.
    for (int day = 0; day < 7; ++day) {
        m_days[day] = new QCheckBox(QString::fromLatin1(kWeekdays[day]), m_pGroup);
        m_days[day]->setChecked(true);
        layout->addWidget(m_days[day], 1 + day / 4, day % 4);
        // setChecked does not send clicked, so SetSchedule can change the boxes without a Notify
        // for each.
        connect(m_days[day], &QCheckBox::clicked, this, [this] { Notify(); });
    }
    connect(m_pInterval, &CNumberEdit::Edited, this, [this] { Notify(); });
}

void CPropPageWeekly::OnInitDialog()
{
    const QSignalBlocker blocker(m_pInterval);
    m_pInterval->setValue(1);
}

void CPropPageWeekly::GetStartDate(COleDateTime& date) { date = today(); }

void CPropPageWeekly::GetSchedule(DWORD* pData1, DWORD*)
{
    DWORD days = 0;
    for (int day = 0; day < 7; ++day) {
        if (m_days[day]->isChecked())
            days |= 1u << day;
    }
    // The interval goes into the low word and the day mask into the high word. Every 2 weeks on
    // Monday and Friday gives a mask of 0x22 and so 0x00220002. The second value is not written.
    if (pData1)
        *pData1 = (static_cast<DWORD>(m_pInterval->value()) & 0xffff) | (days << 16);
}

void CPropPageWeekly::GetTriggerKind(int* pKind) { *pKind = TRIGGER_WEEKLY; }

// The counterpart of GetSchedule. All seven boxes are overwritten, so a day whose bit is clear
// loses its initial tick.
void CPropPageWeekly::SetSchedule(DWORD dwData1, DWORD)
{
    const QSignalBlocker blocker(m_pInterval);
    m_pInterval->setValue(static_cast<int>(dwData1 & 0xffff));
    for (int day = 0; day < 7; ++day)
        m_days[day]->setChecked((dwData1 >> (16 + day)) & 1u);
}

CPropPageMonthly::CPropPageMonthly(QWidget* pParent)
    : CTriggerPage("Monthly", pParent), m_pDay(new CNumberEdit(0, 99, 2, m_pGroup))
{
    m_pDay->SetCorrection(1, 31);
    auto* layout = new QGridLayout(m_pGroup);
    auto* every = new QHBoxLayout;
    every->addWidget(new QLabel(tr("Start every"), m_pGroup));
    every->addWidget(m_pDay);
    every->addWidget(new QLabel(tr("Day of month"), m_pGroup));
    every->addStretch(1);
    layout->addLayout(every, 0, 0, 1, 4);
    for (int month = 0; month < 12; ++month) {
        m_months[month] = new QCheckBox(QString::fromLatin1(kMonths[month]), m_pGroup);
        m_months[month]->setChecked(true);
        layout->addWidget(m_months[month], 1 + month / 4, month % 4);
        connect(m_months[month], &QCheckBox::clicked, this, [this] { Notify(); });
    }
    connect(m_pDay, &CNumberEdit::Edited, this, [this] { Notify(); });
}

void CPropPageMonthly::OnInitDialog()
{
    const QSignalBlocker blocker(m_pDay);
    m_pDay->setValue(1);
}

void CPropPageMonthly::GetStartDate(COleDateTime& date) { date = today(); }

// The months go into the high word of the first value, January as bit 16, and the day goes into
// the second value as a single bit. January and December on the 15th give 0x08010000 and 0x4000.
void CPropPageMonthly::GetSchedule(DWORD* pData1, DWORD* pData2)
{
    DWORD months = 0;
    for (int month = 0; month < 12; ++month) {
        if (m_months[month]->isChecked())
            months |= 1u << month;
    }
    if (pData1)
        *pData1 = months << 16;
    if (pData2)
        *pData2 = 1u << ((m_pDay->value() & 0xffff) - 1);
}

void CPropPageMonthly::GetTriggerKind(int* pKind) { *pKind = TRIGGER_MONTHLY; }

// The field holds one day, so from a mask with several days the highest is taken: 0x4001 shows 15,
// and GetSchedule then packs only that day.
void CPropPageMonthly::SetSchedule(DWORD dwData1, DWORD dwData2)
{
    const QSignalBlocker blocker(m_pDay);
    m_pDay->setValue(HighestBitNumber(dwData2));
    for (int month = 0; month < 12; ++month)
        m_months[month]->setChecked((dwData1 >> (16 + month)) & 1u);
}

// Unless the setters say otherwise, the start is three minutes from now and the end date one day
// from now.
CPropPageTime::CPropPageTime(QWidget* pParent)
    : QWidget(pParent),
      m_pKind(new QComboBox(this)),
      m_pStartTime(new QTimeEdit(this)),
      m_pEndDateCheck(new QCheckBox(tr("End date"), this)),
      m_pEndDate(new QDateEdit(this)),
      m_pDurationCheck(new QCheckBox(tr("Duration"), this)),
      m_pDuration(new CNumberEdit(0, 9999, 4, this)),
      m_pMinLabel(new QLabel(tr("min"), this)),
      m_pSheetTrigger(new QStackedWidget(this)),
      m_timeStart(COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 3, 0)),
      m_timeEnd(COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0)),
      m_nTriggerKind(TRIGGER_ONCE),
      m_pDescription(new QLabel(QStringLiteral("[action]"), this))
{
    // OnSelchangeKind and OnInitDialog refer to these entries by number, 0 to 3, so a change of
    // order must be made there as well.
    m_pKind->addItems({tr("Once"), tr("Daily"), tr("Weekly"), tr("Monthly")});
    m_pStartTime->setDisplayFormat(QStringLiteral("HH:mm"));
    m_pStartTime->setAlignment(Qt::AlignRight);
    m_pEndDate->setDisplayFormat(QLocale::system().dateFormat(QLocale::LongFormat));
    m_pEndDate->setCalendarPopup(true);
    // The initial kind is Once, and a single run takes no end date.
    m_pEndDateCheck->setEnabled(false);
    m_pEndDate->setEnabled(false);
    m_pDuration->SetCorrection(1, 9999);
    m_pDuration->setEnabled(false);
    m_pMinLabel->setEnabled(false);
    m_pDescription->setWordWrap(true);

    // Labels on the left, fields on the right; the trigger's own page below.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pDescription);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    auto* kindLabel = new QLabel(tr("Schedule task:"), this);
    kindLabel->setBuddy(m_pKind);
    grid->addWidget(kindLabel, 0, 0);
    grid->addWidget(m_pKind, 0, 1);
    auto* startLabel = new QLabel(tr("Start at:"), this);
    startLabel->setBuddy(m_pStartTime);
    grid->addWidget(startLabel, 1, 0);
    grid->addWidget(m_pStartTime, 1, 1, Qt::AlignLeft);
    grid->addWidget(m_pEndDateCheck, 2, 0);
    grid->addWidget(m_pEndDate, 2, 1);
    grid->addWidget(m_pDurationCheck, 3, 0);
    auto* duration = new QHBoxLayout;
    duration->addWidget(m_pDuration);
    duration->addWidget(m_pMinLabel);
    duration->addStretch(1);
    grid->addLayout(duration, 3, 1);
    layout->addLayout(grid);
    layout->addWidget(m_pSheetTrigger);
    layout->addStretch(1);

    // The casts give the braced list one element type; the four page classes differ. The pages are
    // members, so they are destroyed, and leave the stack, before the QWidget base deletes the
    // stack itself.
    for (CTriggerPage* page : {static_cast<CTriggerPage*>(&m_pageOnce), static_cast<CTriggerPage*>(&m_pageDaily),
                               static_cast<CTriggerPage*>(&m_pageWeekly), static_cast<CTriggerPage*>(&m_pageMonthly)})
        m_pSheetTrigger->addWidget(page);

    // Setting the index in OnInitDialog sends this signal too. Without the guard, OnSelchangeKind
    // would run while the other controls are still unfilled.
    connect(m_pKind, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_bLoading)
            OnSelchangeKind(index);
    });
    // No guard is needed for the two check boxes, because setChecked does not send clicked.
    connect(m_pEndDateCheck, &QCheckBox::clicked, this, [this] { OnEndDateClicked(); });
    connect(m_pDurationCheck, &QCheckBox::clicked, this, [this] { OnDurationClicked(); });
    connect(m_pStartTime, &QTimeEdit::timeChanged, this, [this] {
        if (!m_bLoading)
            OnScheduleChanged();
    });
}

void CPropPageTime::showEvent(QShowEvent* event)
{
    EnsureCreated();
    QWidget::showEvent(event);
}

void CPropPageTime::EnsureCreated()
{
    if (m_bCreated)
        return;
    // Must be set before OnInitDialog, which ends in OnScheduleChanged: the getters called there
    // read the controls only when this flag is true.
    m_bCreated = true;
    OnInitDialog();
}

// Includes the fields of all four trigger pages, whichever of them is showing.
std::vector<QWidget*> CPropPageTime::Fields() const
{
    std::vector<QWidget*> fields{m_pKind,          m_pStartTime, m_pEndDateCheck,
                                 m_pEndDate,       m_pDurationCheck, m_pDuration,
                                 m_pageOnce.m_pDate, m_pageDaily.m_pInterval, m_pageWeekly.m_pInterval};
    fields.insert(fields.end(), m_pageWeekly.m_days.begin(), m_pageWeekly.m_days.end());
    fields.push_back(m_pageMonthly.m_pDay);
    fields.insert(fields.end(), m_pageMonthly.m_months.begin(), m_pageMonthly.m_months.end());
    return fields;
}

CTriggerPage* CPropPageTime::ActivePage() const
{
    return dynamic_cast<CTriggerPage*>(m_pSheetTrigger->currentWidget());
}

// Creating the page first means it already has its defaults when it comes into view. Going back to
// a page created earlier keeps what was entered there.
void CPropPageTime::ActivatePage(CTriggerPage* pPage)
{
    pPage->EnsureCreated();
    m_pSheetTrigger->setCurrentWidget(pPage);
}

void CPropPageTime::OnInitDialog()
{
    // Keeps the signals of the kind and start time controls from acting while they are being
    // filled.
    m_bLoading = true;
    for (CTriggerPage* page : {static_cast<CTriggerPage*>(&m_pageOnce), static_cast<CTriggerPage*>(&m_pageDaily),
                               static_cast<CTriggerPage*>(&m_pageWeekly), static_cast<CTriggerPage*>(&m_pageMonthly)})
        page->SetObserver(this);
    CTriggerPage* page = &m_pageOnce;
    int index = 0;
    // A kind not listed here opens the Once page, and GetTriggerKind then answers TRIGGER_ONCE.
    switch (m_nTriggerKind) {
    case TRIGGER_DAILY: page = &m_pageDaily, index = 1; break;
    case TRIGGER_WEEKLY: page = &m_pageWeekly, index = 2; break;
    case TRIGGER_MONTHLY: page = &m_pageMonthly, index = 3; break;
    default: break;
    }
    m_pKind->setCurrentIndex(index);
    // This must come before the two calls below. Activating the page creates it, which sets its
    // number to 1, and only then may the stored schedule go in.
    ActivatePage(page);
    page->SetStartDate(m_timeStart);
    page->SetSchedule(m_dwSchedule1, m_dwSchedule2);

    m_pDuration->setValue(m_nDuration);
    m_pDurationCheck->setChecked(m_bDuration);
    m_pDuration->setEnabled(m_bDuration);
    m_pMinLabel->setEnabled(m_bDuration);
    m_pEndDateCheck->setEnabled(m_nTriggerKind != TRIGGER_ONCE);
    // An end date stored with a single run is dropped here, so GetEndDate answers null for it.
    if (m_bEndDate && m_nTriggerKind == TRIGGER_ONCE)
        m_bEndDate = FALSE;
    m_pEndDateCheck->setChecked(m_bEndDate);
    m_pEndDate->setEnabled(m_bEndDate);
    m_pStartTime->setTime(QTime(m_timeStart.GetHour(), m_timeStart.GetMinute()));
    m_pEndDate->setDate(toQDate(m_timeEnd));
    m_bLoading = false;
    // Builds the description from the filled controls. Setting the date on the Once page can
    // already have built one through the observer, before the start time was in place, so this
    // call has to stay last.
    OnScheduleChanged();
}

void CPropPageTime::OnSelchangeKind(int nIndex)
{
    switch (nIndex) {
    case 0:
        ActivatePage(&m_pageOnce);
        // setChecked does not send clicked, so the handler is called by hand to clear m_bEndDate
        // and disable the date field. A single run would otherwise keep the end date of the kind
        // chosen before.
        if (m_pEndDateCheck->isChecked()) {
            m_pEndDateCheck->setChecked(false);
            OnEndDateClicked();
        }
        m_pEndDateCheck->setEnabled(false);
        break;
    case 1: ActivatePage(&m_pageDaily), m_pEndDateCheck->setEnabled(true); break;
    case 2: ActivatePage(&m_pageWeekly), m_pEndDateCheck->setEnabled(true); break;
    case 3: ActivatePage(&m_pageMonthly), m_pEndDateCheck->setEnabled(true); break;
    default: break;
    }
    OnScheduleChanged();
}

// Flips the stored flag instead of reading the box, then sets the box from the flag. The two must
// agree before a click; anything that changes one alone would turn the next click around.
// OnDurationClicked follows the same pattern.
void CPropPageTime::OnEndDateClicked()
{
    m_bEndDate = !m_bEndDate;
    m_pEndDateCheck->setChecked(m_bEndDate);
    m_pEndDate->setEnabled(m_bEndDate);
}

void CPropPageTime::OnDurationClicked()
{
    m_bDuration = !m_bDuration;
    m_pDurationCheck->setChecked(m_bDuration);
    m_pDuration->setEnabled(m_bDuration);
    m_pMinLabel->setEnabled(m_bDuration);
}

// Before the page is created this is the stored time, seconds included. Afterwards the day comes
// from the active trigger page and the hour and minute from the time field, with seconds at 0; for
// weekly and monthly triggers the day is today.
COleDateTime CPropPageTime::GetStartTime()
{
    CTriggerPage* page = m_bCreated ? ActivePage() : nullptr;
    if (!page)
        return m_timeStart;
    COleDateTime date;
    page->GetStartDate(date);
    const QTime time = m_pStartTime->time();
    return COleDateTime(date.GetYear(), date.GetMonth(), date.GetDay(), time.hour(), time.minute(), 0);
}

// Also switches the end date on. OnInitDialog copies both into the controls, so call this before
// the page is created.
void CPropPageTime::SetEndDate(const COleDateTime& date)
{
    m_timeEnd = date;
    m_bEndDate = TRUE;
}

// A null date means that there is no end. Once the page is created, the field's date is also
// written back to m_timeEnd.
COleDateTime CPropPageTime::GetEndDate()
{
    if (!m_bEndDate)
        return COleDateTime::Null();
    // A day: the time the picker was opened at means nothing.
    if (m_bCreated)
        m_timeEnd = fromQ(m_pEndDate->date(), 0, 0, 0);
    return m_timeEnd.GetDatePart();
}

int CPropPageTime::GetTriggerKind()
{
    CTriggerPage* page = m_bCreated ? ActivePage() : nullptr;
    if (!page)
        return m_nTriggerKind;
    int kind = TRIGGER_ONCE;
    page->GetTriggerKind(&kind);
    return kind;
}

// Only stored here; OnInitDialog hands both values to the trigger page. Once the page is created
// GetSchedule reads the trigger page, so a later call does not show there.
void CPropPageTime::SetSchedule(DWORD dwData1, DWORD dwData2)
{
    m_dwSchedule1 = dwData1;
    m_dwSchedule2 = dwData2;
}

// Either pointer may be null. Once the page is created, only the monthly trigger writes the second
// value; for the other kinds the caller's variable keeps what it held.
BOOL CPropPageTime::GetSchedule(DWORD* pData1, DWORD* pData2)
{
    if (m_bCreated) {
        CTriggerPage* page = ActivePage();
        if (!page)
            return FALSE;
        page->GetSchedule(pData1, pData2);
        return TRUE;
    }
    if (pData1)
        *pData1 = m_dwSchedule1;
    if (pData2)
        *pData2 = m_dwSchedule2;
    return TRUE;
}

// -1 is GetDuration's answer for no duration, so a value read from there can be passed back in. It
// changes nothing, and so does not switch off a duration set earlier.
void CPropPageTime::SetDuration(int nMinutes)
{
    if (nMinutes == -1)
        return;
    m_bDuration = TRUE;
    m_nDuration = nMinutes;
}

int CPropPageTime::GetDuration()
{
    if (!m_bDuration)
        return -1;
    // A run of no minutes would be stopped as soon as it is queued.
    return std::max(1, m_bCreated ? m_pDuration->value() : m_nDuration);
}

void CPropPageTime::OnScheduleChanged()
{
    const COleDateTime start = GetStartTime();
    const int kind = GetTriggerKind();
    // The zeros matter: most trigger pages leave the second value unwritten, and with no active
    // page GetSchedule writes neither.
    DWORD data1 = 0;
    DWORD data2 = 0;
    GetSchedule(&data1, &data2);
    const std::string time = FormatScheduleTime(start);
    const std::string date = FormatScheduleDate(start);
    char text[512];
    switch (kind) {
    case TRIGGER_ONCE: m_strDescription = printf1("At %s", time + ", " + date); break;
    case TRIGGER_DAILY:
        // The daily page puts the interval alone in the first value, so no mask is needed. 0 and 1
        // both read as every day; 3 gives "every 3 days from" and the start date.
        if (data1 <= 1)
            std::snprintf(text, sizeof text, "At %s, every day from %s", time.c_str(), date.c_str());
        else
            std::snprintf(text, sizeof text, "At %s, every %d days from %s", time.c_str(), static_cast<int>(data1),
                          date.c_str());
        m_strDescription = text;
        break;
    case TRIGGER_WEEKLY:
        // The high word holds the day mask and has to be cut off first: 0x00220002 means every 2
        // weeks. The chosen days do not appear in the text.
        if ((data1 & 0xffff) > 1)
            std::snprintf(text, sizeof text, "At %s, every %d weeks", time.c_str(), static_cast<int>(data1 & 0xffff));
        else
            std::snprintf(text, sizeof text, "At %s, every week", time.c_str());
        m_strDescription = text;
        break;
    case TRIGGER_MONTHLY:
        // The day is recovered from its bit, so 0x4000 prints as 15. The chosen months are not
        // mentioned.
        std::snprintf(text, sizeof text, "At %s, every %d day of month", time.c_str(), HighestBitNumber(data2));
        m_strDescription = text;
        break;
    default: break;
    }
    m_pDescription->setText(QString::fromStdString(m_strDescription));
}
