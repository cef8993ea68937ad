// The tab strip of the web navigator's view: one tab per browser window with
// the page's title, the current tab's window shown above the row of tabs,
// scroll buttons when the tabs do not fit, a close button and a right-click
// menu to close a tab. It tells its listener windows, by sent messages,
// which tab is current (WM_TAB_ACTIVATED) and which tab is about to close
// (WM_TAB_CLOSING), and hears the browsers' titles and closing requests
// (WM_BROWSER_TITLE, WM_BROWSER_CLOSING) on its own handle. The windows
// belong to their owner (the view), not to the strip. UI thread only.
#pragma once

#include "app/framework/message_wnd.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QToolButton;

class CNavigatorTab : public QWidget {
    Q_OBJECT
public:
    // Titles longer than this many characters are shown cut, with "...".
    static constexpr int kMaxTitleChars = 50;
    // Control ids of the strip and of its three buttons.
    static constexpr int kStripId = 39321;
    static constexpr int kScrollLeftId = 2185;
    static constexpr int kScrollRightId = 2192;

    explicit CNavigatorTab(QWidget* parent = nullptr);
    ~CNavigatorTab() override;

    // The handle the browsers send their titles and closing requests to.
    HWND GetSafeHwnd() const { return m_wnd.GetSafeHwnd(); }

    // Each listener at most once; TRUE when added (removed).
    BOOL AddListener(HWND hWnd);
    BOOL RemoveListener(HWND hWnd);

    // Adds a tab for pWindow (nImage is not drawn) and announces the current
    // tab with the full title; the tab's index. A tab added to an empty
    // strip, and every later one, becomes current.
    virtual int Addtab(QWidget* pWindow, const std::string& title, int nImage);
    // Removes the tab (its window is not destroyed) and, while tabs remain,
    // announces the current one.
    virtual void DeleteTab(int nTab);
    // Makes the tab current and announces it.
    virtual void SetCurtab(int nTab);

    int GetCurtab() const { return m_nCurrent; }
    int GetCount() const { return static_cast<int>(m_tabs.size()); }
    // The current tab's window; null without tabs.
    QWidget* GetActiveWnd() const;
    QWidget* GetTabWnd(int nTab) const;
    // The tab's shown text and tool tip ("" for a bad index).
    std::string GetTabText(int nTab) const;
    std::string GetTabTip(int nTab) const;
    // The tab's place in the tab row, for hit tests; empty for a bad index.
    QRect GetTabRect(int nTab) const;
    // Recomputes the tabs' widths, places and the scroll buttons' state.
    void AjustTabs();
    // The scroll position in pixels (0: the first tab at the left).
    int GetScrollOffset() const { return m_nOffset; }

    QToolButton* GetScrollLeftButton() const { return m_pScrollLeft; }
    QToolButton* GetScrollRightButton() const { return m_pScrollRight; }
    QToolButton* GetCloseButton() const { return m_pClose; }

    // ID_CLOSE_TAB: the listeners hear which tab closes, then it goes.
    void OnCloseTab();

protected:
    // The row of tabs, with the strip's frame.
    virtual void DrawTabs(QPainter& painter);
    // Shows the "Close tab" menu at globalPos; the chosen command or 0.
    virtual UINT TrackCloseMenu(const QPoint& globalPos);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct TAB {
        QPointer<QWidget> window;
        std::string text;
        std::string tip;
        int width = 0;
        QRect rect;
    };

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnBrowserTitle(WPARAM wParam, LPARAM lParam);
    LRESULT OnBrowserClosing(WPARAM wParam, LPARAM lParam);
    void OnLButtonDown(const QPoint& point);
    void OnRButtonDown(const QPoint& point, const QPoint& globalPos);
    void Notify(UINT message, WPARAM wParam, LPARAM lParam);
    int FindTab(const QWidget* pWindow) const;
    void ShowCurrentWindow();
    void Scroll(int nDirection);
    void EnsureCurrentVisible();
    QRect TabRowRect() const;
    QRect WindowAreaRect() const;
    int TabsLeft() const;
    int TabsRight() const;
    int TotalWidth() const;
    int MaxOffset() const;

    std::vector<TAB> m_tabs;
    int m_nCurrent = -1;
    int m_nOffset = 0;
    BOOL m_bTabHit = FALSE;
    std::vector<HWND> m_listeners;
    QToolButton* m_pScrollLeft = nullptr;
    QToolButton* m_pScrollRight = nullptr;
    QToolButton* m_pClose = nullptr;
    CMessageWnd m_wnd;
};
