// The navigator's address bar: the address list with its history and the
// Go, Stop, Back, Forward and Home buttons, whose commands go to the
// navigator frame. It follows one tab, the first that opens while it
// follows none, and shows the address each of that tab's completed
// documents was finally loaded from. UI thread only.
#pragma once

#include "views/navigator/navigator_events.h"

#include "app/framework/message_wnd.h"
#include "app/framework/view.h"

#include "browser/web_browser.h"

#include "com/dispevent.h"
#include "com/ptr.h"

#include <QComboBox>
#include <QWidget>

#include <map>
#include <string>

class CNavigatorFrame;
class CNavigatorHost;
class QToolButton;

// The address list: a combo box with an edit field that tells a choice
// from its drop-down list apart from the text the edit field settles on.
class CAddressList : public QComboBox {
    Q_OBJECT
public:
    explicit CAddressList(QWidget* parent = nullptr);
    void hidePopup() override;

signals:
    // An entry was chosen from the drop-down list.
    void entryChosen(int index);

private:
    bool m_bChoosing = false;
};

class CNavigatorBar : public QWidget, public CView, public INavigatorEventsHandler {
    Q_OBJECT
public:
    static constexpr const char* kHistoryName = "NAVIGATE_HISTORY";
    static constexpr int kHistorySize = 25;
    static constexpr int kAddressListId = 61313;

    explicit CNavigatorBar(CNavigatorHost* pHost, QWidget* parent = nullptr);
    ~CNavigatorBar() override;

    // Registers the bar with its frame as a handler of tab analyzers.
    void SetFrame(CNavigatorFrame* pFrame);
    HWND GetSafeHwnd() const { return m_wnd.GetSafeHwnd(); }
    CAddressList* GetAddressList() const { return m_pAddress; }
    QToolButton* GetButton(UINT nID) const;

    // Loads the address history.
    void OnInitialUpdate() override;
    // Leaves the frame's handlers, stops following, saves the history.
    void OnDestroy() override;

    // Follows the analyzer's tab unless the bar follows one already.
    HRESULT Advise(IUnknown* pAnalyzer) override;
    // Stops following when pAnalyzer is the followed tab's; a failure, and
    // no change, for any other.
    HRESULT Unadvise(IUnknown* pAnalyzer) override;
    BOOL IsFollowing(IUnknown* pAnalyzer) const;
    // The followed tab's analyzer; null when none is followed.
    IUnknown* GetFollowedAnalyzer() const { return m_pAnalyzer; }

    OCOM_SINK_TABLE(CNavigatorBar)
    OCOM_DISP_METHOD(DISPID_DOCUMENTCOMPLETE, "DocumentComplete", OnDocumentComplete)
    OCOM_END_DISPATCH_TABLE();

    // The first entry becomes the completed address and is selected.
    HRESULT OnDocumentComplete(IDispatch* pDisp, VARIANT* URL);

    // ID_NAVIGATE_GO: the chosen entry, or the typed text (which joins the
    // history), goes to the frame.
    void OnGo();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Commands of the buttons: Go is resolved here, the others go to the
    // frame unchanged.
    LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
    void OnSelectAddress();
    void RememberAddress(const QString& address);
    void LoadHistory();
    void SaveHistory();

    CNavigatorHost* m_pHost;
    CNavigatorFrame* m_pFrame = nullptr;
    CAddressList* m_pAddress;
    std::map<UINT, QToolButton*> m_buttons;
    CComPtr<IUnknown> m_pAnalyzer;  // the followed tab's; empty when none
    CDispEventSink<CNavigatorBar, &DIID_DWebBrowserEvents2> m_events{this};
    CMessageWnd m_wnd;
};
