#include "views/scheduler/schedule_entry_dlg.h"

#include "scheduler_test_host.h"

#include "app/app_messages.h"
#include "app/dialog_look.h"

#include "support/qt_test_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using orvane::test::FakeRas;
using orvane::test::qtRunUntil;
using orvane::test::TestSchedulerHost;

namespace {

constexpr const char* kEndBeforeStart = "The end date is less then the start date. Scheduled task will never run";

class ScheduleEntryDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::qtTestApp();
        InstallDialogLook();  // as the program does
        host.stations.SetStations({"S1", "S2", "S3"});
        ras.entries = {"office DSL", "Mobile", "Backup line"};
        host.ras = &ras;
    }

    // Shows the dialog as the view's modal run would.
    std::unique_ptr<CScheduleEntryDlg> open(int nLocationId, const SCHEDULE_ENTRY* edit = nullptr)
    {
        auto dialog = std::make_unique<CScheduleEntryDlg>(nullptr, nLocationId, &host);
        if (edit)
            dialog->SetEntry(*edit);
        dialog->show();
        return dialog;
    }

    // Selects the row and waits for the pages to join.
    static void choose(CScheduleEntryDlg& dialog, int row)
    {
        dialog.PageParams().m_list->SelectRow(row);
        ASSERT_TRUE(qtRunUntil([&] { return dialog.Sheet()->count() == 3 && dialog.OkButton()->isEnabled(); }));
    }

    static void showPage(CScheduleEntryDlg& dialog, QWidget* page)
    {
        dialog.Sheet()->setCurrentWidget(page);
        QApplication::processEvents();
    }

    static SCHEDULE_ENTRY ok(CScheduleEntryDlg& dialog)
    {
        dialog.OkButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        SCHEDULE_ENTRY entry;
        dialog.GetEntry(entry);
        return entry;
    }

    TestSchedulerHost host;
    FakeRas ras;
};

}  // namespace

// A list longer than the page starts at its top, in the station list's
// order; a preselected station far down is shown whole.
TEST_F(ScheduleEntryDlg, ALongStationListStartsAtTheTopOrShowsTheChosenStation)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 40; ++i)
        names.push_back("Station " + std::to_string(i));
    host.stations.SetStations(names);
    for (int preselected : {-1, 35}) {
        SCOPED_TRACE(preselected);
        auto dialog = open(preselected);
        CCustomListCtrl* list = dialog->PageParams().m_list;
        ASSERT_EQ(list->topLevelItemCount(), 40);
        EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Station 1");
        QApplication::processEvents();
        const QRect shown = list->viewport()->rect();
        if (preselected == -1) {
            EXPECT_EQ(list->verticalScrollBar()->value(), 0);
            EXPECT_TRUE(shown.contains(list->visualItemRect(list->topLevelItem(0))));
        } else {
            EXPECT_EQ(list->GetSelectedRow(), 34);
            EXPECT_TRUE(shown.contains(list->visualItemRect(list->topLevelItem(34))));
        }
    }
}

// A new entry confirmed without the other pages takes their defaults; the
// list shows the stations in the station list's order, and the name is the
// station's.
TEST_F(ScheduleEntryDlg, ANewEntryTakesTheDefaultsOfPagesNeverShown)
{
    const COleDateTime before = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 3, 0);
    auto dialog = open(-1);
    const COleDateTime after = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 3, 0);
    auto* list = dialog->PageParams().m_list;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "S1");
    EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), "S3");
    EXPECT_EQ(dialog->Sheet()->count(), 1);
    EXPECT_FALSE(dialog->OkButton()->isEnabled());
    EXPECT_EQ(dialog->PageParams().m_pAction->currentText().toStdString(), "Record");

    choose(*dialog, 1);
    dialog->PageParams().m_pAction->setCurrentIndex(1);
    const SCHEDULE_ENTRY entry = ok(*dialog);
    EXPECT_EQ(entry.IDLOCATION, 2);
    EXPECT_EQ(entry.NAME, "S2");
    EXPECT_EQ(entry.ACTION, ACTION_PLAY_RECORD);
    EXPECT_EQ(entry.TRIGGER, TRIGGER_ONCE);
    EXPECT_TRUE(entry.STARTDATE >= before - COleDateTimeSpan(0, 0, 0, 1) && entry.STARTDATE <= after);
    EXPECT_FALSE(entry.ENDDATE.IsValid());
    EXPECT_EQ(entry.DURATION, -1);
    EXPECT_EQ(entry.DIALUP, 0);
    EXPECT_EQ(entry.CONNECTION, "");
    EXPECT_EQ(entry.REDIALATTEMPTS, 99);
    EXPECT_EQ(entry.HANGUP, 0);
    EXPECT_EQ(entry.SHUTDOWN, SHUTDOWN_NONE);
    EXPECT_EQ(entry.SHUTDOWNDELAY, 30);
    EXPECT_EQ(entry.AUTHORISATION, 0);
    EXPECT_TRUE(entry.SCHEDULEDATE.IsValid());
    EXPECT_TRUE(host.messages.empty());
}

// A preselected station is selected and the pages join; clearing the
// selection disables OK but keeps the pages; the row's tooltip gives every
// column; the animation moves on the selected row.
TEST_F(ScheduleEntryDlg, PreselectionPagesAndTooltip)
{
    auto dialog = open(3);
    auto* list = dialog->PageParams().m_list;
    EXPECT_EQ(list->GetSelectedRow(), 2);
    ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3 && dialog->OkButton()->isEnabled(); }));
    EXPECT_EQ(dialog->Sheet()->tabText(1).toStdString(), "When To Start");
    EXPECT_EQ(dialog->Sheet()->tabText(2).toStdString(), "Advanced options");
    EXPECT_EQ(list->GetToolTipText(2), "Name: S3\n\rURL: http://127.0.0.1:8000/3");
    EXPECT_EQ(list->GetToolTipText(3), "");
    const int frame = dialog->PageParams().GetFrame();
    dialog->PageParams().OnTimer();
    EXPECT_NE(dialog->PageParams().GetFrame(), frame);

    list->clearSelection();
    ASSERT_TRUE(qtRunUntil([&] { return !dialog->OkButton()->isEnabled(); }));
    EXPECT_EQ(dialog->Sheet()->count(), 3);
}

// OK refuses what would never run, says why, and stays open on the page to mend.
TEST_F(ScheduleEntryDlg, OkRefusesAMissingStationAnEndBeforeTheStartAndNoDay)
{
    auto dialog = open(-1);
    dialog->OnOK();
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages.back(), "Choose location to schedule");

    choose(*dialog, 0);
    CPropPageTime& time = dialog->PageTime();
    showPage(*dialog, &time);
    time.m_pKind->setCurrentIndex(1);  // daily
    time.m_pEndDateCheck->click();
    time.m_pEndDate->setDate(QDate::currentDate().addDays(-2));
    showPage(*dialog, &dialog->PageParams());
    dialog->OnOK();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(host.messages.back(), kEndBeforeStart);
    EXPECT_EQ(dialog->Sheet()->currentWidget(), &time);

    time.m_pEndDateCheck->click();
    time.m_pKind->setCurrentIndex(2);  // weekly, no day
    for (QCheckBox* day : time.m_pageWeekly.m_days)
        day->setChecked(false);
    dialog->OnOK();
    EXPECT_EQ(host.messages.back(), "Choose at least one day of the week");
    time.m_pKind->setCurrentIndex(3);  // monthly, no month
    for (QCheckBox* month : time.m_pageMonthly.m_months)
        month->setChecked(false);
    dialog->OnOK();
    EXPECT_EQ(host.messages.back(), "Choose at least one month");
    EXPECT_EQ(host.messages.size(), 4u);

    time.m_pageMonthly.m_months[6]->setChecked(true);
    const SCHEDULE_ENTRY entry = ok(*dialog);
    EXPECT_EQ(entry.TRIGGER, TRIGGER_MONTHLY);
    EXPECT_EQ(entry.TRIGGERDATA1, 1u << 22);
}

// A once entry switched to daily with an end date before its start is refused.
TEST_F(ScheduleEntryDlg, EditingAOnceEntryIntoDailyWithAnEarlyEndIsRefused)
{
    SCHEDULE_ENTRY once;
    once.IDLOCATION = 1;
    once.TRIGGER = TRIGGER_ONCE;
    once.STARTDATE = COleDateTime::GetCurrentTime() + COleDateTimeSpan(5, 0, 0, 0);
    once.DURATION = 30;
    auto dialog = open(-1, &once);
    ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
    CPropPageTime& time = dialog->PageTime();
    showPage(*dialog, &time);
    EXPECT_TRUE(time.m_pDurationCheck->isChecked());
    EXPECT_EQ(time.m_pDuration->value(), 30);
    EXPECT_FALSE(time.m_pEndDateCheck->isEnabled());
    time.m_pKind->setCurrentIndex(1);
    EXPECT_TRUE(time.m_pEndDateCheck->isEnabled());
    // The daily page starts today: it was never shown with the entry's date.
    time.m_pEndDateCheck->click();
    time.m_pEndDate->setDate(QDate::currentDate().addDays(-1));
    dialog->OnOK();
    EXPECT_EQ(host.messages, std::vector<std::string>{kEndBeforeStart});
    EXPECT_TRUE(dialog->isVisible());
}

// The end day counts whole: an end date on the start's own day is taken
// whatever the time of day of the start and of the dialog's opening, and
// the entry is due that day.
TEST_F(ScheduleEntryDlg, AnEndDateOnTheStartsOwnDayIsTaken)
{
    auto dialog = open(1);
    ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
    CPropPageTime& time = dialog->PageTime();
    showPage(*dialog, &time);
    time.m_pKind->setCurrentIndex(1);  // daily, from today
    time.m_pStartTime->setTime(QTime(23, 59));
    time.m_pEndDateCheck->click();
    time.m_pEndDate->setDate(QDate::currentDate());
    CScheduleEntry entry;
    static_cast<SCHEDULE_ENTRY&>(entry) = ok(*dialog);
    EXPECT_TRUE(host.messages.empty());
    const COleDateTime today = COleDateTime::GetCurrentTime().GetDatePart();
    EXPECT_EQ(static_cast<DATE>(entry.ENDDATE), static_cast<DATE>(today));
    EXPECT_EQ(static_cast<DATE>(entry.STARTDATE), static_cast<DATE>(today + COleDateTimeSpan(0, 23, 59, 0)));
    entry.UpdateState(today + COleDateTimeSpan(0, 12, 0, 0));
    EXPECT_EQ(entry.GetState(), ENTRY_SCHEDULED);
    EXPECT_EQ(static_cast<DATE>(entry.NEXTRUN), static_cast<DATE>(entry.STARTDATE));
}

// The trigger words and the description each sub-page gives.
TEST_F(ScheduleEntryDlg, TriggerWordsAndDescriptions)
{
    auto dialog = open(1);
    ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
    CPropPageTime& time = dialog->PageTime();
    showPage(*dialog, &time);
    time.m_pStartTime->setTime(QTime(8, 30));
    const std::string at = FormatScheduleTime(time.GetStartTime());
    const std::string from = FormatScheduleDate(time.GetStartTime());
    EXPECT_EQ(time.GetDescription(), "At " + at + ", " + from);

    time.m_pKind->setCurrentIndex(1);
    // The daily page starts today, also when the once page's default
    // start (in three minutes) is past midnight.
    const std::string today = FormatScheduleDate(COleDateTime::GetCurrentTime());
    struct Daily {
        const char* typed;
        DWORD data1;
        std::string text;
    } daily[] = {
        {"0", 0, "At " + at + ", every day from " + today},
        {"1", 1, "At " + at + ", every day from " + today},
        {"3", 3, "At " + at + ", every 3 days from " + today},
        {"", 3, "At " + at + ", every 3 days from " + today},  // an emptied field keeps the last number
    };
    for (const Daily& c : daily) {
        SCOPED_TRACE(c.typed);
        time.m_pageDaily.m_pInterval->TypeText(QString::fromLatin1(c.typed));
        DWORD data1 = 77;
        ASSERT_TRUE(time.GetSchedule(&data1, nullptr));
        EXPECT_EQ(data1, c.data1);
        EXPECT_EQ(time.GetDescription(), c.text);
    }

    time.m_pKind->setCurrentIndex(2);
    CPropPageWeekly& weekly = time.m_pageWeekly;
    weekly.m_pInterval->TypeText("60");
    EXPECT_EQ(weekly.m_pInterval->Text().toStdString(), "52");
    weekly.m_pInterval->TypeText("2");
    for (int day = 0; day < 7; ++day)
        weekly.m_days[day]->setChecked(day == 1 || day == 5);
    weekly.m_days[1]->click();
    weekly.m_days[1]->click();
    DWORD data1 = 0;
    time.GetSchedule(&data1, nullptr);
    EXPECT_EQ(data1, 2u | (1u << 17) | (1u << 21));
    EXPECT_EQ(time.GetDescription(), "At " + at + ", every 2 weeks");

    time.m_pKind->setCurrentIndex(3);
    CPropPageMonthly& monthly = time.m_pageMonthly;
    monthly.m_pDay->TypeText("40");
    EXPECT_EQ(monthly.m_pDay->Text().toStdString(), "31");
    monthly.m_pDay->TypeText("15");
    // Each month's box reads its month's name, in the calendar's order.
    for (int month = 0; month < 12; ++month)
        EXPECT_EQ(monthly.m_months[month]->text(), QLocale::c().standaloneMonthName(month + 1)) << month;
    for (int month = 0; month < 12; ++month)
        monthly.m_months[month]->setChecked(month == 0 || month == 6);
    DWORD data2 = 0;
    time.GetSchedule(&data1, &data2);
    EXPECT_EQ(data1, (1u << 16) | (1u << 22));
    EXPECT_EQ(data2, 1u << 14);
    EXPECT_EQ(time.GetDescription(), "At " + at + ", every 15 day of month");
    const SCHEDULE_ENTRY entry = ok(*dialog);
    EXPECT_EQ(entry.TRIGGERDATA2, 1u << 14);
    EXPECT_EQ(entry.STARTDATE.GetHour(), 8);
    EXPECT_EQ(entry.STARTDATE.GetMinute(), 30);
    EXPECT_EQ(entry.STARTDATE.GetDay(), QDate::currentDate().day());
}

// The duration is brought into 1..9999 as it is typed; "End date" goes with
// every kind but once.
TEST_F(ScheduleEntryDlg, DurationAndEndDateFollowTheControls)
{
    auto dialog = open(1);
    ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
    CPropPageTime& time = dialog->PageTime();
    showPage(*dialog, &time);
    EXPECT_FALSE(time.m_pDuration->isEnabled());
    time.m_pDurationCheck->click();
    EXPECT_TRUE(time.m_pDuration->isEnabled());
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {{"", "1"}, {"0", "1"}, {"45", "45"}, {"9999", "9999"}};
    for (const Case& c : cases) {
        time.m_pDuration->TypeText(QString::fromLatin1(c.typed));
        EXPECT_EQ(time.m_pDuration->Text().toStdString(), c.shown) << c.typed;
    }
    time.m_pDuration->TypeText("45");
    EXPECT_EQ(time.GetDuration(), 45);

    time.m_pKind->setCurrentIndex(1);
    time.m_pEndDateCheck->click();
    EXPECT_TRUE(time.m_pEndDate->isEnabled());
    time.m_pKind->setCurrentIndex(0);
    EXPECT_FALSE(time.m_pEndDateCheck->isChecked());
    EXPECT_FALSE(time.m_pEndDateCheck->isEnabled());
    EXPECT_FALSE(time.GetEndDate().IsValid());
    time.m_pKind->setCurrentIndex(1);
    EXPECT_TRUE(time.m_pEndDateCheck->isEnabled());
    EXPECT_FALSE(time.m_pEndDateCheck->isChecked());

    const SCHEDULE_ENTRY entry = ok(*dialog);
    EXPECT_EQ(entry.DURATION, 45);
    EXPECT_EQ(entry.TRIGGER, TRIGGER_DAILY);
}

// Weekly and monthly entries shown take today's date as their start; an
// entry never shown keeps its start as it was.
TEST_F(ScheduleEntryDlg, StartDatesOfEditedEntries)
{
    SCHEDULE_ENTRY weekly;
    weekly.IDLOCATION = 2;
    weekly.TRIGGER = TRIGGER_WEEKLY;
    weekly.TRIGGERDATA1 = 1u | (1u << 17);
    weekly.STARTDATE = COleDateTime(2020, 5, 10, 7, 15, 0);
    weekly.DURATION = -1;
    {
        auto dialog = open(-1, &weekly);
        ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
        const SCHEDULE_ENTRY kept = ok(*dialog);
        EXPECT_TRUE(kept.STARTDATE == weekly.STARTDATE);
        EXPECT_EQ(kept.TRIGGERDATA1, weekly.TRIGGERDATA1);
    }
    auto dialog = open(-1, &weekly);
    ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
    showPage(*dialog, &dialog->PageTime());
    EXPECT_TRUE(dialog->PageTime().m_pageWeekly.m_days[1]->isChecked());
    EXPECT_FALSE(dialog->PageTime().m_pageWeekly.m_days[0]->isChecked());
    const SCHEDULE_ENTRY shown = ok(*dialog);
    EXPECT_EQ(shown.STARTDATE.GetYear(), QDate::currentDate().year());
    EXPECT_EQ(shown.STARTDATE.GetDay(), QDate::currentDate().day());
    EXPECT_EQ(shown.STARTDATE.GetHour(), 7);
    EXPECT_EQ(shown.STARTDATE.GetMinute(), 15);
}

// The advanced page: the phone book sorted, a stored name found by its
// beginning or else the first entry, unticking dial-up clears the name,
// the shutdown kind by its index, the login pair kept with authorisation.
TEST_F(ScheduleEntryDlg, AdvancedPageConnectionsShutdownAndLogin)
{
    SCHEDULE_ENTRY entry;
    entry.IDLOCATION = 1;
    entry.TRIGGER = TRIGGER_ONCE;
    entry.STARTDATE = COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0);
    entry.DIALUP = 1;
    entry.CONNECTION = "OFFICE";
    entry.REDIALATTEMPTS = 3;
    entry.AUTHORISATION = 1;
    entry.LOGIN = "listener";
    entry.PASSWORD = "s3cret";
    auto dialog = open(-1, &entry);
    ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
    CPropPageAdvanced& advanced = dialog->PageAdvanced();
    showPage(*dialog, &advanced);
    ASSERT_EQ(advanced.m_pConnections->count(), 3);
    EXPECT_EQ(advanced.m_pConnections->itemText(0).toStdString(), "Backup line");
    EXPECT_EQ(advanced.m_pConnections->currentText().toStdString(), "office DSL");
    EXPECT_EQ(advanced.m_pRedial->value(), 3);
    EXPECT_EQ(advanced.m_pPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(advanced.m_pLogin->isEnabled());
    EXPECT_FALSE(advanced.m_pShutdownKind->isEnabled());

    advanced.m_pShutdownCheck->click();
    advanced.m_pShutdownKind->setCurrentIndex(SHUTDOWN_HIBERNATE);
    advanced.m_pDelay->setValue(5);
    advanced.m_pHangUpCheck->click();
    SCHEDULE_ENTRY result = ok(*dialog);
    EXPECT_EQ(result.DIALUP, 1);
    EXPECT_EQ(result.CONNECTION, "office DSL");
    EXPECT_EQ(result.SHUTDOWN, SHUTDOWN_HIBERNATE);
    EXPECT_EQ(result.SHUTDOWNDELAY, 5);
    EXPECT_EQ(result.HANGUP, 1);
    EXPECT_EQ(result.LOGIN, "listener");
    EXPECT_EQ(result.PASSWORD, "s3cret");

    result.CONNECTION = "Gone";
    auto again = open(-1, &result);
    ASSERT_TRUE(qtRunUntil([&] { return again->Sheet()->count() == 3; }));
    showPage(*again, &again->PageAdvanced());
    EXPECT_EQ(again->PageAdvanced().m_pConnections->currentText().toStdString(), "Backup line");
    again->PageAdvanced().m_pDialUpCheck->click();
    again->PageAdvanced().m_pShutdownCheck->click();
    const SCHEDULE_ENTRY unticked = ok(*again);
    EXPECT_EQ(unticked.DIALUP, 0);
    EXPECT_EQ(unticked.CONNECTION, "");
    EXPECT_EQ(unticked.SHUTDOWN, SHUTDOWN_NONE);
    for (const auto& line : host.log)
        EXPECT_EQ(line.first.find("s3cret"), std::string::npos);
}

// Without a dial-up service (no NetworkManager) the page says that dial-up
// is not available here and logs nothing; another failure to read the
// phone book is logged. Either way the list stays empty, and an entry that
// asked for dial-up keeps it.
TEST_F(ScheduleEntryDlg, APhoneBookThatCannotBeReadIsSaidWhereItMatters)
{
    struct Case {
        DWORD error;
        bool noted;
        const char* logged;
    } cases[] = {
        {ras::ERROR_RASMAN_CANNOT_INITIALIZE, true, nullptr},
        {ras::ERROR_DIAL_REFUSED, false, "RAS Error 720 NetworkManager refused to start the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        host.log.clear();
        ras.enumError = c.error;
        SCHEDULE_ENTRY withDialUp;
        withDialUp.IDLOCATION = 1;
        withDialUp.TRIGGER = TRIGGER_ONCE;
        withDialUp.STARTDATE = COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0);
        withDialUp.DIALUP = 1;
        withDialUp.CONNECTION = "Office DSL";
        const SCHEDULE_ENTRY* edits[] = {nullptr, &withDialUp};
        for (const SCHEDULE_ENTRY* edit : edits) {
            auto dialog = open(1, edit);
            ASSERT_TRUE(qtRunUntil([&] { return dialog->Sheet()->count() == 3; }));
            CPropPageAdvanced& page = dialog->PageAdvanced();
            showPage(*dialog, &page);
            EXPECT_EQ(page.m_pDialUpNote->isVisible(), c.noted);
            EXPECT_EQ(page.m_pDialUpCheck->isEnabled(), !c.noted || edit != nullptr);
            EXPECT_EQ(page.m_pConnections->count(), 0);
            if (!edit)
                page.m_pDialUpCheck->click();
            const SCHEDULE_ENTRY entry = ok(*dialog);
            EXPECT_EQ(entry.DIALUP, c.noted && !edit ? 0 : 1);
            EXPECT_EQ(entry.CONNECTION, "");
        }
        if (c.logged) {
            EXPECT_TRUE(host.Logged(c.logged, LOG_ERROR));
        } else {
            EXPECT_TRUE(host.log.empty()) << host.log.front().first;
        }
    }
}

// The keyboard alone (key events only): the dialog opens with the keyboard
// in its first field, Tab goes through the fields in the order they stand,
// and Ctrl+Tab, Ctrl+PgDn and their reverses change pages from inside a
// page, landing in the page's first field. The dialog is a dialog window
// without minimise or maximise, centred on its parent.
TEST_F(ScheduleEntryDlg, TheKeyboardAloneGoesThroughFieldsAndPages)
{
    QWidget parent;
    parent.setGeometry(100, 80, 900, 700);
    parent.show();
    CScheduleEntryDlg dialog(&parent, -1, &host);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(qtRunUntil([&] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_LE((dialog.geometry().center() - parent.geometry().center()).manhattanLength(), 2);

    // Tab until another widget has the keyboard (a date field's sections come first).
    const auto next = [] {
        QWidget* from = QApplication::focusWidget();
        for (int press = 0; press < 8 && QApplication::focusWidget() == from; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    const auto key = [](QKeyCombination keys) {
        QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
        QApplication::processEvents();
    };
    CPropPageParams& params = dialog.PageParams();
    CPropPageTime& time = dialog.PageTime();
    CPropPageAdvanced& advanced = dialog.PageAdvanced();
    QWidget* tabs = dialog.Sheet()->tabBar();

    EXPECT_EQ(QApplication::focusWidget(), params.m_pAction);
    EXPECT_EQ(next(), params.m_list);
    EXPECT_EQ(next(), dialog.CancelButton());  // OK waits for a station
    EXPECT_EQ(next(), tabs);
    EXPECT_EQ(next(), params.m_pAction);
    EXPECT_EQ(next(), params.m_list);

    // A station chosen with the arrows (the list's keyboard stands on the
    // first row); the pages join.
    key(QKeyCombination(Qt::Key_Down));
    ASSERT_TRUE(qtRunUntil([&] { return dialog.Sheet()->count() == 3 && dialog.OkButton()->isEnabled(); }));
    EXPECT_EQ(params.GetLocationId(), 2);

    key(Qt::CTRL | Qt::Key_Tab);
    EXPECT_EQ(dialog.Sheet()->currentWidget(), &time);
    EXPECT_EQ(QApplication::focusWidget(), time.m_pKind);
    const std::vector<QWidget*> timeOrder = {time.m_pStartTime,     time.m_pDurationCheck, time.m_pageOnce.m_pDate,
                                             dialog.OkButton(),     dialog.CancelButton(), tabs,
                                             time.m_pKind};
    for (QWidget* expected : timeOrder)
        EXPECT_EQ(next(), expected) << expected->metaObject()->className();

    EXPECT_EQ(next(), time.m_pStartTime);
    key(Qt::CTRL | Qt::Key_PageDown);
    EXPECT_EQ(dialog.Sheet()->currentWidget(), &advanced);
    EXPECT_EQ(QApplication::focusWidget(), advanced.m_pDialUpCheck);
    key(QKeyCombination(Qt::Key_Space));  // dial-up on: its fields join the order
    const std::vector<QWidget*> advancedOrder = {advanced.m_pConnections, advanced.m_pRedial,
                                                 advanced.m_pHangUpCheck, advanced.m_pShutdownCheck,
                                                 advanced.m_pAuthorisationCheck, dialog.OkButton()};
    for (QWidget* expected : advancedOrder)
        EXPECT_EQ(next(), expected) << expected->metaObject()->className();

    EXPECT_EQ(next(), dialog.CancelButton());
    EXPECT_EQ(next(), tabs);
    EXPECT_EQ(next(), advanced.m_pDialUpCheck);
    key(Qt::CTRL | Qt::Key_Tab);  // round to the first page
    EXPECT_EQ(dialog.Sheet()->currentWidget(), &params);
    EXPECT_EQ(QApplication::focusWidget(), params.m_pAction);
    key(Qt::CTRL | Qt::Key_PageUp);
    EXPECT_EQ(dialog.Sheet()->currentWidget(), &advanced);
    key(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
    EXPECT_EQ(dialog.Sheet()->currentWidget(), &time);

    // Escape closes it as Cancel.
    key(QKeyCombination(Qt::Key_Escape));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}
