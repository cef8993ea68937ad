// The main window's status bar: an activity and progress indicator, three
// text panes, the buffer pane (a double click opens the Play options), the
// volume slider that drives the rippers manager, and the free space of the
// record folder's file system, each pane with its tooltip. A text longer
// than its pane is shortened with an ellipsis and shown whole in the
// pane's tooltip. UI thread only.
#pragma once

#include "app/app_messages.h"
#include "app/services/observers.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <array>
#include <string>

class CMacSliderCtrl;
class CMainDirector;
class CMainOptions;
struct IXStreamRipper;

// The activity and progress indicator of the first pane.
class CSBProgress : public QWidget {
    Q_OBJECT
public:
    enum MODE : int { MODE_NONE = 0, MODE_SWEEP = 1, MODE_BAR = 2, MODE_MARQUEE = 3 };
    static constexpr int kTimerId = 291;

    explicit CSBProgress(QWidget* parent = nullptr);
    ~CSBProgress() override;

    // Nothing happens when nMode is the mode shown (whatever bManual is).
    // Otherwise the position goes to 0 and, unless bManual, the animation
    // runs (10, 50 or 200 ms a step for modes 1, 2, 3).
    void SetMode(int nMode, BOOL bManual);
    int GetMode() const { return m_nMode; }
    // Manual mode only: the position 0..100, shown at once.
    void SetPos(int nPercent);
    int GetPos() const { return m_nPos; }
    BOOL IsManual() const { return m_bManual; }
    // The animation's interval, 0 when it does not run.
    int GetTimerInterval() const { return m_timer.isActive() ? m_timer.interval() : 0; }
    // One step of the animation: 0 after 100.
    void OnTimer();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nMode = MODE_NONE;
    int m_nPos = 0;
    BOOL m_bManual = FALSE;
    QTimer m_timer;
};

// A text pane: elides what does not fit and shows it whole in its tooltip
// unless the pane has a tooltip of its own.
class CStatusPane : public QLabel {
    Q_OBJECT
public:
    CStatusPane(UINT nId, int nWidth, QWidget* parent = nullptr);

    UINT GetId() const { return m_nId; }
    void SetText(const std::string& text);
    std::string GetText() const { return m_strText; }
    // The pane's own tooltip (empty: the text when it was shortened).
    void SetTip(const std::string& tip);
    std::string GetTip() const { return m_strTip; }
    void SetIcon(const QIcon& icon);

signals:
    void doubleClicked(UINT nId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Refit();
    void ShowIcon();

    UINT m_nId;
    std::string m_strText;
    std::string m_strTip;
    QIcon m_icon;
    QLabel* m_pIconLabel = nullptr;
};

// The panes are the bar's permanent widgets: nothing the toolkit shows in
// the bar takes their place.
class CRadioStatusBar : public QStatusBar, public IFreeSpaceWatcher {
    Q_OBJECT
public:
    static constexpr int kPaneCount = kStatusPaneCount;
    static constexpr int kMaxVolume = 31;
    static constexpr int kVolumeScale = 32;

    explicit CRadioStatusBar(CMainDirector* pDirector, QWidget* parent = nullptr);
    ~CRadioStatusBar() override;

    // The text of pane nIndex (0..6), shown at once.
    void SetPaneText(int nIndex, const std::string& text);
    std::string GetPaneText(int nIndex) const;
    // The prompt of a command pointed at, over the two text panes (1 and
    // 2), whose texts come back when an empty prompt ends it. The other
    // panes stay as they are.
    void SetPrompt(const std::string& prompt);
    QLabel* GetPrompt() const { return m_pPrompt; }
    // The tooltip of the pane with that id; a pane id without one changes nothing.
    void SetPaneTip(UINT nPaneId, const std::string& text);
    std::string GetPaneTip(UINT nPaneId) const;
    CStatusPane* GetPane(int nIndex) const;
    int CommandToIndex(UINT nId) const;

    void SetProgressMode(int nMode, BOOL bManual) { m_pProgress->SetMode(nMode, bManual); }
    int GetProgressMode() const { return m_pProgress->GetMode(); }
    void SetProgressPos(int nPercent) { m_pProgress->SetPos(nPercent); }
    CSBProgress* GetProgress() const { return m_pProgress; }
    CMacSliderCtrl* GetVolumeSlider() const { return m_pSlider; }

    // The free-space readout: " %.2f Kb " up to 1 MB, then Mb, and Gb from 1 GB.
    void OnFreeSpaceChanged(ULONGLONG nFreeBytes, LPCSTR drive) override;
    static std::string FormatFreeSpace(ULONGLONG nFreeBytes);

    // A double click on the pane at nIndex (the buffer pane opens the options).
    void OnPaneDoubleClick(int nIndex);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnVolumeChanged(int nPosition);
    void PlacePrompt();

    CMainDirector* m_pDirector;
    std::array<CStatusPane*, kPaneCount> m_panes{};
    CSBProgress* m_pProgress;
    CMacSliderCtrl* m_pSlider;
    QLabel* m_pPrompt;
    QString m_prompt;
};
