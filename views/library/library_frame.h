// The Library view: the burn list on top, the stream editor below it, and
// at the bottom the folder tree beside the file list of the folder chosen in
// the tree, in three splitters whose sizes the director keeps. Commands go
// to the burn list first, then to the folder tree and the file list. The
// folder panes show the file system with hidden entries left out; files are
// dragged from the file list to the burn list, the editor or the desktop.
// UI thread only.
#pragma once

#include "app/framework/view.h"
#include "app/services/library_services.h"
#include "app/services/observers.h"

#include <QTreeView>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEditorView;
class CFileIconCache;
class CLibraryView;
class CMainDirector;
class CMySplitter;
class QFileSystemModel;

// The folder tree: folders only, the work folder selected when asked.
class CShellTreeView : public QTreeView, public CView, public IOptionsChangeObserver, public IFolderTree {
    Q_OBJECT
public:
    explicit CShellTreeView(QWidget* parent = nullptr);
    ~CShellTreeView() override;

    void OnOptionsChanged() override {}
    // Moves to the options' work folder.
    void OnWorkFolderChanged() override;
    void SelectPath(const std::string& path) override;
    // The folder selected; "" when none.
    std::string GetSelectedPath() const;
    // The folder's row shows whole in the tree.
    bool IsFolderInView(const std::string& path) const;
    // A few rows: the least the tree is shown at.
    QSize minimumSizeHint() const override;

signals:
    void folderSelected(const QString& path);

protected:
    // The chosen folder is brought into view once the tree has its size.
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Brings the chosen folder into view once the event loop comes back,
    // while the tree follows it.
    void PostShowCurrentFolder();

    std::unique_ptr<CFileIconCache> m_pIcons;
    // Deleted first: its threads ask m_pIcons.
    QFileSystemModel* m_pModel;
    // From SelectPath until the user scrolls the tree.
    BOOL m_bFollowCurrent = FALSE;
    BOOL m_bShowPosted = FALSE;
};

// The file list of the folder selected in the tree: a multi-selection list
// with name, size, type and date.
class CShellView : public QTreeView, public CView {
    Q_OBJECT
public:
    explicit CShellView(QWidget* parent = nullptr);
    ~CShellView() override;

    // The list follows the folder selected in pTree.
    void SetTreeWnd(CShellTreeView* pTree);
    void ShowFolder(const QString& path);
    QString GetFolder() const;
    // The full paths of the selected entries, in selection order.
    std::vector<std::string> GetSelectedPaths() const;
    // What Enter on chosen files runs (the burn list's Add files).
    void SetAddFiles(std::function<void()> addFiles) { m_addFiles = std::move(addFiles); }
    // The header and a few rows: the least the list is shown at.
    QSize minimumSizeHint() const override;

protected:
    // Enter opens a folder in the tree and adds chosen files, so the
    // keyboard alone fills the burn list.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<CFileIconCache> m_pIcons;
    // Deleted first: its threads ask m_pIcons.
    QFileSystemModel* m_pModel;
    CShellTreeView* m_pTree = nullptr;
    std::function<void()> m_addFiles;
};

class CLibraryFrame : public QWidget, public CView, public ILibraryFrame {
    Q_OBJECT
public:
    static constexpr int kEditorHeight = 95;
    // The burn list gives way to the folder panes down to a header and a
    // few rows.
    static constexpr int kLeastBurnHeight = 80;

    // pDirector: where the pane sizes are kept (the application's when null).
    explicit CLibraryFrame(QWidget* parent = nullptr, CMainDirector* pDirector = nullptr);
    ~CLibraryFrame() override;

    QWidget* GetLibraryView() override;
    QWidget* GetShellListView() override;
    QWidget* GetShellTreeView() override;
    QWidget* GetEditorView() override;
    CLibraryView* LibraryView() const { return m_pLibraryView; }
    CEditorView* EditorView() const { return m_pEditorView; }
    CShellTreeView* ShellTree() const { return m_pTree; }
    CShellView* ShellList() const { return m_pList; }
    CMySplitter* MainSplitter() const { return m_pMainSplitter; }
    CMySplitter* EditorSplitter() const { return m_pEditorSplitter; }
    CMySplitter* FolderSplitter() const { return m_pFolderSplitter; }

    // What its panes need to be used: its splitters' least size.
    QSize minimumSizeHint() const override;
    // The burn list, then the folder tree, then the file list.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
    // Keeps the pane sizes in the director's layout values.
    void OnDestroy() override;
    // At the first show without a kept burn-list height (a fresh profile): the
    // folder panes get at least three fifths of the height beside the editor,
    // the burn list giving way.
    void FitPanes();

protected:
    void showEvent(QShowEvent* event) override;

private:
    CMainDirector* m_pDirector;
    CMySplitter* m_pMainSplitter = nullptr;
    CMySplitter* m_pEditorSplitter = nullptr;
    CMySplitter* m_pFolderSplitter = nullptr;
    CLibraryView* m_pLibraryView = nullptr;
    CEditorView* m_pEditorView = nullptr;
    CShellTreeView* m_pTree = nullptr;
    CShellView* m_pList = nullptr;
    BOOL m_bShownOnce = FALSE;
};
