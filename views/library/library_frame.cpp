/*
 * Builds the Library pane from nested splitters: the burn list on top, the stream editor below it,
 * and the folder tree beside the file list at the bottom. The tree holds the current folder: its
 * folderSelected signal makes the list show that folder, and opening a folder in the list goes
 * back through the tree's SelectPath, so the two stay together. Commands are offered to the panes
 * in turn by the frame. Pane sizes are read from the director in the constructor and written back
 * in OnDestroy.
 */
#include "views/library/library_frame.h"

#include "views/library/editor_view.h"
#include "views/library/library_view.h"

#include "app/controls/list_view_ex.h"
#include "app/dunmere_app.h"
#include "app/file_icon_cache.h"
#include "app/main_director.h"
#include "app/main_options.h"
#include "app/my_splitter.h"
#include "app/resource.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kNameColumnWidth = 260;

// Null when there is no application object; the frame then starts with default sizes and stores
// none.
CMainDirector* DefaultDirector()
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetMainDirector() : nullptr;
}

}  // namespace

// --- folder tree ---------------------------------------------------------

CShellTreeView::CShellTreeView(QWidget* parent)
    : QTreeView(parent), m_pIcons(std::make_unique<CFileIconCache>(false)), m_pModel(new QFileSystemModel(this))
{
    m_pModel->setIconProvider(m_pIcons.get());
    m_pModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_pModel->setRootPath(QDir::rootPath());
    setModel(m_pModel);
    for (int column = 1; column < m_pModel->columnCount(); ++column)
        hideColumn(column);
    setHeaderHidden(true);
    setAnimated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would be to the old one.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { emit folderSelected(m_pModel->filePath(current)); });
    // The folders load and sort in the background: the chosen one is kept in
    // view as they come, until the user scrolls the tree.
    connect(m_pModel, &QFileSystemModel::directoryLoaded, this, &CShellTreeView::PostShowCurrentFolder);
    connect(m_pModel, &QAbstractItemModel::layoutChanged, this, &CShellTreeView::PostShowCurrentFolder);
    connect(m_pModel, &QAbstractItemModel::rowsInserted, this, &CShellTreeView::PostShowCurrentFolder);
    // actionTriggered comes from the user's scrolling and not from scrollTo, so the tree's own
    // moves do not end the following.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { m_bFollowCurrent = FALSE; });
}

// The model uses the icon provider in m_pIcons, and members are destroyed before child objects;
// deleting the model here keeps it from outliving its icons.
CShellTreeView::~CShellTreeView() { delete m_pModel; }

void CShellTreeView::OnWorkFolderChanged()
{
    if (CDunmereApp* app = GetDunmereApp())
        SelectPath(app->GetOptions()->m_strWorkFolder);
}

// Changing the current index emits folderSelected, which is how the file list follows. A path the
// model does not know leaves the tree as it is.
void CShellTreeView::SelectPath(const std::string& path)
{
    const QModelIndex index = m_pModel->index(QString::fromStdString(path));
    if (!index.isValid())
        return;
    // A row inside a closed branch has no place on screen, so the folders above it are opened
    // before scrolling.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    setCurrentIndex(index);
    // Starts the following again even if the user had scrolled away from an earlier folder.
    m_bFollowCurrent = TRUE;
    scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void CShellTreeView::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    PostShowCurrentFolder();
}

void CShellTreeView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    PostShowCurrentFolder();
}

// Loading a folder can send many signals in a row; m_bShowPosted lets one pending call serve them
// together.
void CShellTreeView::PostShowCurrentFolder()
{
    if (!m_bFollowCurrent || m_bShowPosted)
        return;
    // Once the rows that came are laid out.
    m_bShowPosted = TRUE;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that a change arriving from here on can post the next call.
        m_bShowPosted = FALSE;
        const QModelIndex current = currentIndex();
        // The state is tested again because the user may have scrolled since the call was posted.
        // A row already fully in view is left alone, so the tree does not jump to centre it.
        if (m_bFollowCurrent && current.isValid() && isVisible() && !viewport()->rect().contains(visualRect(current)))
            scrollTo(current, QAbstractItemView::PositionAtCenter);
    });
}

bool CShellTreeView::IsFolderInView(const std::string& path) const
{
    const QModelIndex index = m_pModel->index(QString::fromStdString(path));
    // A row cut off by the edge of the viewport counts as out of view.
    return index.isValid() && viewport()->rect().contains(visualRect(index));
}

QSize CShellTreeView::minimumSizeHint() const
{
    return QSize(QTreeView::minimumSizeHint().width(), ListHeightFor(this, CListViewEx::kLeastRows));
}

std::string CShellTreeView::GetSelectedPath() const
{
    const QModelIndex index = currentIndex();
    return index.isValid() ? m_pModel->filePath(index).toStdString() : std::string();
}

// --- file list -----------------------------------------------------------

CShellView::CShellView(QWidget* parent)
    : QTreeView(parent), m_pIcons(std::make_unique<CFileIconCache>()), m_pModel(new QFileSystemModel(this))
{
    m_pModel->setIconProvider(m_pIcons.get());
    m_pModel->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    setModel(m_pModel);
    // A flat list of one folder: subfolders do not unfold in place but are opened through the
    // tree.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    // Files can be dragged out but not dropped in, and the default action is a copy, which leaves
    // them in their folder.
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    header()->resizeSection(0, kNameColumnWidth);
    // Opens folders alone; a double click on a file does nothing here, and neither does one before
    // SetTreeWnd has been called.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (m_pModel->isDir(index) && m_pTree)
            m_pTree->SelectPath(m_pModel->filePath(index).toStdString());
    });
}

// As in the tree, the model has to go before the icon provider it uses.
CShellView::~CShellView() { delete m_pModel; }

void CShellView::SetTreeWnd(CShellTreeView* pTree)
{
    m_pTree = pTree;
    connect(pTree, &CShellTreeView::folderSelected, this, &CShellView::ShowFolder);
}

void CShellView::ShowFolder(const QString& path)
{
    // setRootPath makes the model load and watch the folder; it is setRootIndex that makes the
    // view show its contents.
    m_pModel->setRootPath(path);
    setRootIndex(m_pModel->index(path));
}

QString CShellView::GetFolder() const { return m_pModel->rootPath(); }

// Enter opens a folder through the tree or, on a file, runs m_addFiles, and is not passed on to
// the base class. Other keys, and Enter without a current row, are.
void CShellView::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QModelIndex current = currentIndex();
    if (!enter || !current.isValid()) {
        QTreeView::keyPressEvent(event);
        return;
    }
    if (m_pModel->isDir(current)) {
        if (m_pTree)
            m_pTree->SelectPath(m_pModel->filePath(current).toStdString());
    } else if (m_addFiles) {
        m_addFiles();
    }
}

QSize CShellView::minimumSizeHint() const
{
    return QSize(QTreeView::minimumSizeHint().width(), ListHeightFor(this, CListViewEx::kLeastRows));
}

std::vector<std::string> CShellView::GetSelectedPaths() const
{
    std::vector<std::string> paths;
    // One index for each selected row, taken from the name column, so a file is not listed once
    // per column.
    for (const QModelIndex& index : selectionModel()->selectedRows(0))
        paths.push_back(m_pModel->filePath(index).toStdString());
    return paths;
}

// --- frame ---------------------------------------------------------------

CLibraryFrame::CLibraryFrame(QWidget* parent, CMainDirector* pDirector)
    : QWidget(parent), m_pDirector(pDirector ? pDirector : DefaultDirector())
{
    SPLITTER_SIZES sizes;
    if (m_pDirector)
        sizes = *m_pDirector->GetSplitterSizes();

    // Each splitter is placed in the lower row of the one before it, so the outer one must be made
    // first. A size of 0 in CreateView stands where no preferred size is given.
    m_pMainSplitter = new CMySplitter(this, FALSE);
    m_pMainSplitter->CreateStatic(this, 2, 1);
    m_pLibraryView = new CLibraryView(nullptr, m_pDirector);
    m_pMainSplitter->CreateView(0, 0, m_pLibraryView, QSize(0, sizes.CDPaneHeight));

    m_pEditorSplitter = new CMySplitter(m_pMainSplitter, TRUE);
    m_pEditorSplitter->CreateStatic(nullptr, 2, 1);
    m_pMainSplitter->CreateView(1, 0, m_pEditorSplitter, QSize(0, 0));
    m_pEditorView = new CEditorView;
    // The editor is shown whole: its bar cannot be dragged.
    m_pEditorView->setMinimumHeight(kEditorHeight);
    m_pEditorSplitter->CreateView(0, 0, m_pEditorView, QSize(0, kEditorHeight));

    m_pFolderSplitter = new CMySplitter(m_pEditorSplitter, FALSE);
    m_pFolderSplitter->CreateStatic(nullptr, 1, 2);
    m_pEditorSplitter->CreateView(1, 0, m_pFolderSplitter, QSize(0, 0));
    m_pTree = new CShellTreeView;
    m_pList = new CShellView;
    m_pFolderSplitter->CreateView(0, 0, m_pTree, QSize(sizes.ShellTreeWidth, 0));
    m_pFolderSplitter->CreateView(0, 1, m_pList, QSize(sizes.ShellListWidth, 0));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pMainSplitter);

    m_pList->SetTreeWnd(m_pTree);
    m_pLibraryView->SetShellListCtrl(m_pList, [list = m_pList] { return list->GetSelectedPaths(); });
    // Enter in the list takes the same path as the command itself, so the burn list view is asked
    // first.
    m_pList->SetAddFiles([this] { OnCmdMsg(ID_ADD_FILES, CN_COMMAND, nullptr, nullptr); });
}

CLibraryFrame::~CLibraryFrame() = default;

QWidget* CLibraryFrame::GetLibraryView() { return m_pLibraryView; }

QWidget* CLibraryFrame::GetShellListView() { return m_pList; }

QWidget* CLibraryFrame::GetShellTreeView() { return m_pTree; }

QWidget* CLibraryFrame::GetEditorView() { return m_pEditorView; }

QSize CLibraryFrame::minimumSizeHint() const { return m_pMainSplitter->minimumSizeHint(); }

// The first pane that handles the command ends the search: burn list, tree, file list, then the
// frame's own base class. The order decides who gets a command that several could take.
BOOL CLibraryFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    for (CCmdTarget* target : {static_cast<CCmdTarget*>(m_pLibraryView), static_cast<CCmdTarget*>(m_pTree),
                               static_cast<CCmdTarget*>(m_pList)}) {
        if (target->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
            return TRUE;
    }
    return CView::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CLibraryFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_bShownOnce)
        return;
    m_bShownOnce = TRUE;
    // A height kept from an earlier run is not overruled. Otherwise the fit waits for the event
    // loop, when the splitters have been laid out and their heights can be measured.
    if (!m_pDirector || !m_pDirector->GetSplitterSizes()->CDPaneHeightKept)
        QTimer::singleShot(0, this, [this] { FitPanes(); });
}

void CLibraryFrame::FitPanes()
{
    const int folders = m_pFolderSplitter->height();
    // The folder row should have three fifths of what it shares with the burn list; the editor's
    // fixed height is left out. With 500 for the burn list and 200 for the folders, 420 is wanted
    // and 220 is short; with 200 and 400 the result is -40 and nothing changes.
    const int shortBy = (m_pMainSplitter->GetRowSize(0) + folders) * 3 / 5 - folders;
    if (shortBy <= 0)
        return;
    const CRowColInfo burn = m_pMainSplitter->GetRowInfo(0);
    // The burn list gives up what is short, down to kLeastBurnHeight: in the example it goes from
    // 500 to 280 if that is not below the limit.
    m_pMainSplitter->SetRowInfo(0, std::max(kLeastBurnHeight, burn.nCurSize - shortBy), burn.nMinSize);
    m_pMainSplitter->RecalcLayout();
}

void CLibraryFrame::OnDestroy()
{
    if (m_pDirector) {
        SPLITTER_SIZES* sizes = m_pDirector->GetSplitterSizes();
        sizes->CDPaneHeight = m_pMainSplitter->GetRowSize(0);
        // Tells the next frame that the height is a kept one, so that its first show skips
        // FitPanes.
        sizes->CDPaneHeightKept = true;
        sizes->ShellTreeWidth = m_pFolderSplitter->GetColumnSize(0);
        sizes->ShellListWidth = m_pFolderSplitter->GetColumnSize(1);
    }
    CView::OnDestroy();
}
