// The options dialog: a tree of six pages beside the chosen page, with OK,
// Cancel and Apply. Pages are made when first shown and write their values
// into the options record when applied; every shown page is checked before
// any is applied, so a refused value leaves the options as they were. After
// OK the option observers are told and a restart warning is shown when a
// changed value cannot reach the station that plays now. Modal, UI thread.
#pragma once

#include "app/services/observers.h"
#include "win32/types.h"

#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

class CMainDirector;
class CMainOptions;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
namespace Profile {
class CProfileStream;
}

// Page indices, in the dialog's page order.
enum OPTIONS_PAGE : int {
    OPTIONS_PAGE_GENERAL = 0,
    OPTIONS_PAGE_PLAY = 1,
    OPTIONS_PAGE_RECORD = 2,
    OPTIONS_PAGE_NETWORK = 3,
    OPTIONS_PAGE_FILE_TYPES = 4,
    OPTIONS_PAGE_CUSTOM = 5,
    OPTIONS_PAGE_COUNT = 6,
};

inline constexpr const char* kRestartWarningText = "Settings will be changed after next start playing/recording item";

// Message boxes of the dialog and its pages; tests may take them instead.
enum class OptionsMessageIcon { Error, Warning, Information };
using OptionsMessageHandler = std::function<void(const std::string& text, OptionsMessageIcon icon)>;
void SetOptionsMessageHandler(OptionsMessageHandler handler);
void ShowOptionsMessage(QWidget* parent, const std::string& text, OptionsMessageIcon icon);

class COptionsDlg;

// A page of the dialog: made and filled from the options when first shown.
class COptionsPage : public QWidget {
    Q_OBJECT
public:
    COptionsPage(COptionsDlg* pDialog, CMainOptions* pOptions, CMainDirector* pDirector);

    // Fills the controls from the options.
    virtual void OnInitDialog() {}
    // FALSE, after telling the user, when a value cannot be stored.
    virtual BOOL Validate() { return TRUE; }
    // Writes the controls into the options. 0: a value changed that takes
    // effect at the next play or record; 1: no such change; 2: refused.
    virtual int ApplyChanges() { return 1; }
    // ApplyChanges, whatever it answers.
    BOOL OnApply();

protected:
    COptionsDlg* m_pDialog;
    CMainOptions* m_pOptions;
    CMainDirector* m_pDirector;
};

class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    // pStream: where the options are saved after they are applied (may be null).
    COptionsDlg(QWidget* pParent, int nInitialPage, CMainOptions* pOptions, CMainDirector* pDirector,
                Profile::CProfileStream* pStream);
    ~COptionsDlg() override;

    // Moves the observer to the end of the list; null is ignored. Not owned.
    void AddObserver(IOptionsChangeObserver* pObserver);
    void NotifyOptionsChanged();
    void NotifyWorkFolderChanged();

    // The page at index, made when it was shown; null before.
    COptionsPage* GetPage(int nIndex) const;
    // Shows the page, making it when needed.
    COptionsPage* ShowPage(int nIndex);
    int GetActivePage() const;
    QTreeWidget* GetTree() const { return m_pTree; }

    void OnApply();
    void OnOK();
    void OnCancel();

    // The window's close button and Escape: Cancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    COptionsPage* MakePage(int nIndex);
    // The page's fields Tab reaches, in order.
    std::vector<QWidget*> PageFields(QWidget* page) const;
    // Enables Apply when a field of page changes.
    void WatchChanges(QWidget* page);
    // Shows the page nStep pages on, round the tree's order.
    void TurnPage(int nStep);
    QSize LargestPageSize();
    QTreeWidgetItem* TreeItemOf(int nIndex) const;
    BOOL ValidatePages();
    void SaveOptions();

    CMainOptions* m_pOptions;
    CMainDirector* m_pDirector;
    Profile::CProfileStream* m_pStream;
    QTreeWidget* m_pTree = nullptr;
    QStackedWidget* m_pSheet = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pApply = nullptr;
    std::array<COptionsPage*, OPTIONS_PAGE_COUNT> m_pages{};
    std::vector<IOptionsChangeObserver*> m_observers;
};

// The director's options dialog: modal over pParent on page nPage.
int RunOptionsDialog(QWidget* pParent, int nPage, const std::vector<IOptionsChangeObserver*>& observers);
