// The "What to do" page of the schedule entry dialog: the action and the
// station, chosen from a list of the station list's stations (in its
// order). The selected row's icon is animated; while a row is selected the
// dialog's OK is enabled and its other pages join. UI thread.
#pragma once

#include "views/scheduler/scheduler_host.h"

#include "app/services/station_services.h"
#include "app/services/task_services.h"

#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;

// The station list of the page: full-row selection, one row at a time, a
// tooltip that gives every column of the row; the name column fits the
// names (up to most of the width), the address has the rest.
class CCustomListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CCustomListCtrl(QWidget* pParent = nullptr);
    // "heading: text" for every column, separated by a line feed and a
    // carriage return; empty for a row that does not exist.
    std::string GetToolTipText(int nRow) const;
    int GetSelectedRow() const;
    void SelectRow(int nRow);
    // Fits the name column to the names and the width.
    void FitColumns();

protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class CPropPageParams : public QWidget {
    Q_OBJECT
public:
    static constexpr int ID_TIMER_ANIMATE = 1;
    static constexpr int kAnimatePeriodMs = 200;
    static constexpr int kAnimationFrames = 10;

    // pHost: borrowed; the stations. onSelection: told on every tick whether
    // a row is selected (the dialog enables OK and adds its pages).
    CPropPageParams(ISchedulerHost* pHost, std::function<void(bool)> onSelection, QWidget* pParent = nullptr);
    ~CPropPageParams() override;

    void SetLocationId(int nId) { m_nLocationId = nId; }
    void SetAction(int nAction) { m_nAction = nAction; }
    void SetParamAction(int nParamAction) { m_nParamAction = nParamAction; }
    int GetAction() const { return m_nAction; }
    int GetParamAction() const { return m_nParamAction; }
    // The selected station's id; -1 when none is; the preset id before the
    // page was shown.
    int GetLocationId() const;
    // The selected station's description; FALSE, and name unchanged, when none is.
    BOOL GetLocationName(std::string& name) const;

    bool IsCreated() const { return m_bCreated; }
    // The page is taken off the dialog: the next show reads the stations again.
    void Reset();
    void EnsureCreated();
    // A tick of the animation timer.
    void OnTimer();
    // The selected row's animation frame.
    int GetFrame() const { return m_nFrame; }
    // The page's fields in the order the keyboard goes through them.
    std::vector<QWidget*> Fields() const;

    QComboBox* m_pAction;
    CCustomListCtrl* m_list;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnSelchangeAction(int nIndex);
    void UpdatePages();

    ISchedulerHost* m_pHost;
    std::function<void(bool)> m_onSelection;
    int m_nAction = ACTION_RECORD;
    int m_nParamAction = 0;
    int m_nLocationId = -1;
    int m_nFrame = 0;
    int m_nAnimatedRow = -1;
    bool m_bCreated = false;
    std::vector<std::unique_ptr<LOCATION_ENTRY>> m_locations;
    std::vector<QPixmap> m_frames;
    QTimer m_timer;
};
