// The "When To Start" page of the schedule entry dialog: the trigger kind,
// the start time, an optional end date and duration, and a one-line
// description of the schedule. Four trigger sub-pages (once, daily, weekly,
// monthly) on a stack without tabs give the start date and the trigger
// words, and tell the page of every change. Every getter answers from the
// stored values until the page has been shown. UI thread.
#pragma once

#include "views/scheduler/ole_date_time.h"

#include "win32/types.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QStackedWidget;
class QTimeEdit;

// What a trigger sub-page reports.
class IScheduleStartInfo {
public:
    // Year, month and day are used.
    virtual void GetStartDate(COleDateTime& date) = 0;
    // Writes only the words the sub-page uses.
    virtual void GetSchedule(DWORD* pData1, DWORD* pData2) = 0;
    virtual void GetTriggerKind(int* pKind) = 0;
    virtual void SetStartDate(const COleDateTime& date) = 0;
    virtual void SetSchedule(DWORD dwData1, DWORD dwData2) = 0;

protected:
    ~IScheduleStartInfo() = default;
};

class IScheduleTimeObserver {
public:
    virtual void OnScheduleChanged() = 0;

protected:
    ~IScheduleTimeObserver() = default;
};

// A number field with its arrows. With a correction range set, every edit
// brings the number into it (an empty field counts as below it).
class CNumberEdit : public QSpinBox {
    Q_OBJECT
public:
    CNumberEdit(int nMin, int nMax, int nMaxChars, QWidget* pParent);
    void SetCorrection(int nMin, int nMax);
    // The text as typed (for tests: what the user sees).
    QString Text() const { return lineEdit()->text(); }
    void TypeText(const QString& text);

Q_SIGNALS:
    void Edited();

private:
    void OnTextEdited(const QString& text);

    bool m_bCorrect = false;
    int m_nCorrectMin = 0;
    int m_nCorrectMax = 0;
};

// The base of the trigger sub-pages: a group box; controls get their first
// values the first time the page is activated.
class CTriggerPage : public QWidget, public IScheduleStartInfo {
    Q_OBJECT
public:
    CTriggerPage(const char* title, QWidget* pParent);
    void SetObserver(IScheduleTimeObserver* pObserver) { m_pObserver = pObserver; }
    void EnsureCreated();
    bool IsCreated() const { return m_bCreated; }

protected:
    virtual void OnInitDialog() {}
    void Notify();

    QGroupBox* m_pGroup;
    IScheduleTimeObserver* m_pObserver = nullptr;

private:
    bool m_bCreated = false;
};

class CPropPageOnce : public CTriggerPage {
    Q_OBJECT
public:
    explicit CPropPageOnce(QWidget* pParent = nullptr);
    void GetStartDate(COleDateTime& date) override;
    void GetSchedule(DWORD* pData1, DWORD* pData2) override;
    void GetTriggerKind(int* pKind) override;
    void SetStartDate(const COleDateTime& date) override;
    void SetSchedule(DWORD, DWORD) override {}

    QDateEdit* m_pDate;
};

class CPropPageDaily : public CTriggerPage {
    Q_OBJECT
public:
    explicit CPropPageDaily(QWidget* pParent = nullptr);
    void GetStartDate(COleDateTime& date) override { date = m_dateStart; }
    void GetSchedule(DWORD* pData1, DWORD* pData2) override;
    void GetTriggerKind(int* pKind) override;
    void SetStartDate(const COleDateTime& date) override { m_dateStart = date; }
    void SetSchedule(DWORD dwData1, DWORD dwData2) override;

    CNumberEdit* m_pInterval;

protected:
    void OnInitDialog() override;

private:
    COleDateTime m_dateStart;
};

class CPropPageWeekly : public CTriggerPage {
    Q_OBJECT
public:
    explicit CPropPageWeekly(QWidget* pParent = nullptr);
    void GetStartDate(COleDateTime& date) override;
    void GetSchedule(DWORD* pData1, DWORD* pData2) override;
    void GetTriggerKind(int* pKind) override;
    void SetStartDate(const COleDateTime&) override {}
    void SetSchedule(DWORD dwData1, DWORD dwData2) override;

    CNumberEdit* m_pInterval;
    std::array<QCheckBox*, 7> m_days;  // Sunday first

protected:
    void OnInitDialog() override;
};

class CPropPageMonthly : public CTriggerPage {
    Q_OBJECT
public:
    explicit CPropPageMonthly(QWidget* pParent = nullptr);
    void GetStartDate(COleDateTime& date) override;
    void GetSchedule(DWORD* pData1, DWORD* pData2) override;
    void GetTriggerKind(int* pKind) override;
    void SetStartDate(const COleDateTime&) override {}
    void SetSchedule(DWORD dwData1, DWORD dwData2) override;

    CNumberEdit* m_pDay;
    std::array<QCheckBox*, 12> m_months;  // January first

protected:
    void OnInitDialog() override;
};

class CPropPageTime : public QWidget, public IScheduleTimeObserver {
    Q_OBJECT
public:
    static constexpr int kSheetTop = 115;  // pixels from the top of the page

    explicit CPropPageTime(QWidget* pParent = nullptr);

    void SetStartTime(const COleDateTime& time) { m_timeStart = time; }
    COleDateTime GetStartTime();
    void SetEndDate(const COleDateTime& date);
    COleDateTime GetEndDate();
    void SetTriggerKind(int nKind) { m_nTriggerKind = nKind; }
    int GetTriggerKind();
    void SetSchedule(DWORD dwData1, DWORD dwData2);
    BOOL GetSchedule(DWORD* pData1, DWORD* pData2);
    // -1: none; any other value ticks "Duration".
    void SetDuration(int nMinutes);
    int GetDuration();

    void OnScheduleChanged() override;
    // The page's window exists (it has been shown).
    bool IsCreated() const { return m_bCreated; }
    // The page is taken off the dialog: the next show starts anew.
    void Reset() { m_bCreated = false; }
    void EnsureCreated();
    const std::string& GetDescription() const { return m_strDescription; }
    // The page's fields, those of every trigger page included, in the order
    // the keyboard goes through them (hidden ones are passed over).
    std::vector<QWidget*> Fields() const;

    // Controls, for the dialog's tests.
    QComboBox* m_pKind;
    QTimeEdit* m_pStartTime;
    QCheckBox* m_pEndDateCheck;
    QDateEdit* m_pEndDate;
    QCheckBox* m_pDurationCheck;
    CNumberEdit* m_pDuration;
    QLabel* m_pMinLabel;
    QStackedWidget* m_pSheetTrigger;
    CPropPageOnce m_pageOnce;
    CPropPageDaily m_pageDaily;
    CPropPageWeekly m_pageWeekly;
    CPropPageMonthly m_pageMonthly;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnSelchangeKind(int nIndex);
    void OnEndDateClicked();
    void OnDurationClicked();
    CTriggerPage* ActivePage() const;
    void ActivatePage(CTriggerPage* pPage);

    COleDateTime m_timeStart;
    std::string m_strDescription;
    COleDateTime m_timeEnd;
    BOOL m_bEndDate = FALSE;
    BOOL m_bDuration = FALSE;
    int m_nDuration = 1;
    int m_nTriggerKind;
    DWORD m_dwSchedule1 = 0;
    DWORD m_dwSchedule2 = 0;
    bool m_bCreated = false;
    bool m_bLoading = false;
    QLabel* m_pDescription;
};

// The start's time of day and date as the locale writes them.
std::string FormatScheduleTime(const COleDateTime& time);
std::string FormatScheduleDate(const COleDateTime& time);
// The 1-based number of the highest set bit; 0 for 0.
int HighestBitNumber(DWORD dwBits);
