/*
 * Builds the dialog around an index that ties everything together: a tree item's user data, a slot
 * in the page array and the page switch all use the same number. A tree click, a page switch key
 * or a failed check ends in ShowPage, which makes the page if its slot is empty, fills it, puts it
 * in the stack and then starts watching its fields so that a change enables Apply. OK and Apply
 * both validate first, then let the made pages write into the shared options record, then save it.
 * Only OK goes on to the restart warning, the observers and closing.
 */
#include "app/options_dlg.h"

#include "app/dialog_keys.h"
#include "app/dunmere_app.h"
#include "app/framework/cmd_target.h"
#include "app/main_director.h"
#include "app/main_options.h"
#include "app/options_pages_desktop.h"
#include "app/options_pages_stream.h"
#include "app/resource.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

constexpr int kTreeWidth = 150;

// The handler lives in a function-local static, so it is constructed on first use and stays in
// force for every later dialog until it is replaced.
OptionsMessageHandler& messageHandler()
{
    static OptionsMessageHandler handler;
    return handler;
}

// Both arrays are indexed by OPTIONS_PAGE, so their order must follow the enum; a new page needs
// an entry in each, as well as a case in MakePage.
const char* const kPageNames[OPTIONS_PAGE_COUNT] = {"General", "Play", "Record", "Network", "File Types", "Custom"};
const char* const kPageIcons[OPTIONS_PAGE_COUNT] = {"preferences-system", "media-playback-start",
                                                    "media-record",       "network-wired",
                                                    "text-x-generic",     "preferences-desktop"};

// The frame has no parent here; it gets one, and with it an owner, when the layout that holds it
// becomes part of the dialog's layout.
QFrame* line(QFrame::Shape shape)
{
    auto* frame = new QFrame;
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

}  // namespace

// An empty handler brings the message boxes back, because ShowOptionsMessage tests the function
// before calling it.
void SetOptionsMessageHandler(OptionsMessageHandler handler) { messageHandler() = std::move(handler); }

// With a handler set, the text and icon go to it and no box opens, so parent is not used and the
// call does not wait for the user.
void ShowOptionsMessage(QWidget* parent, const std::string& text, OptionsMessageIcon icon)
{
    if (messageHandler()) {
        messageHandler()(text, icon);
        return;
    }
    const QString message = QString::fromUtf8(text);
    switch (icon) {
    case OptionsMessageIcon::Error: QMessageBox::critical(parent, QStringLiteral("Orvane"), message); break;
    case OptionsMessageIcon::Warning: QMessageBox::warning(parent, QStringLiteral("Orvane"), message); break;
    case OptionsMessageIcon::Information: QMessageBox::information(parent, QStringLiteral("Orvane"), message); break;
    }
}

COptionsPage::COptionsPage(COptionsDlg* pDialog, CMainOptions* pOptions, CMainDirector* pDirector)
    : m_pDialog(pDialog), m_pOptions(pOptions), m_pDirector(pDirector)
{
}

// The answer of ApplyChanges is dropped, so a refusal (2) or a change that needs a restart (0)
// does not reach the caller from here.
BOOL COptionsPage::OnApply()
{
    ApplyChanges();
    return TRUE;
}

// The order matters: the tree, the stack and the buttons must exist before the first ShowPage,
// since that call selects in the tree, adds to the stack and connects fields to the Apply button.
COptionsDlg::COptionsDlg(QWidget* pParent, int nInitialPage, CMainOptions* pOptions, CMainDirector* pDirector,
                         Profile::CProfileStream* pStream)
    : QDialog(pParent), m_pOptions(pOptions), m_pDirector(pDirector), m_pStream(pStream)
{
    setWindowTitle(QStringLiteral("Options"));
    setModal(true);

    m_pTree = new QTreeWidget;
    m_pTree->setHeaderHidden(true);
    m_pTree->setFixedWidth(kTreeWidth);
    m_pTree->setRootIsDecorated(true);
    auto* root = new QTreeWidgetItem(m_pTree, {QString::fromUtf8(kPageNames[0])});
    QFont bold = root->font(0);
    bold.setBold(true);
    root->setFont(0, bold);
    // The root is itself the General page, index 0; the loop below hangs pages 1 to 5 under it.
    root->setData(0, Qt::UserRole, 0);
    root->setIcon(0, QIcon::fromTheme(QString::fromUtf8(kPageIcons[0])));
    for (int page = OPTIONS_PAGE_PLAY; page < OPTIONS_PAGE_COUNT; ++page) {
        auto* item = new QTreeWidgetItem(root, {QString::fromUtf8(kPageNames[page])});
        item->setData(0, Qt::UserRole, page);
        item->setIcon(0, QIcon::fromTheme(QString::fromUtf8(kPageIcons[page])));
    }
    root->setExpanded(true);
    // Reacts to selection rather than to clicks, so the arrow keys turn pages too. The isSelected
    // test ignores a change that only deselects the current item, which leaves the present page in
    // view.
    connect(m_pTree, &QTreeWidget::itemSelectionChanged, this, [this] {
        QTreeWidgetItem* item = m_pTree->currentItem();
        if (item && item->isSelected())
            ShowPage(item->data(0, Qt::UserRole).toInt());
    });

    m_pSheet = new QStackedWidget;
    m_pOk = new QPushButton(QStringLiteral("OK"));
    m_pCancel = new QPushButton(QStringLiteral("Cancel"));
    m_pApply = new QPushButton(QStringLiteral("Apply"));
    m_pOk->setDefault(true);
    // Nothing to apply until a field changes.
    m_pApply->setEnabled(false);
    connect(m_pOk, &QPushButton::clicked, this, &COptionsDlg::OnOK);
    connect(m_pCancel, &QPushButton::clicked, this, &COptionsDlg::OnCancel);
    connect(m_pApply, &QPushButton::clicked, this, &COptionsDlg::OnApply);

    auto* banner = new QLabel(QStringLiteral("<b>Orvane options</b>"));
    banner->setContentsMargins(12, 8, 12, 8);
    auto* body = new QHBoxLayout;
    body->addWidget(m_pTree);
    body->addWidget(line(QFrame::VLine));
    body->addWidget(m_pSheet, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pOk);
    buttons->addWidget(m_pCancel);
    buttons->addWidget(m_pApply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(banner);
    layout->addWidget(line(QFrame::HLine));
    layout->addLayout(body, 1);
    layout->addWidget(line(QFrame::HLine));
    layout->addLayout(buttons);

    // One size for every page: the room the largest one needs.
    m_pSheet->setMinimumSize(LargestPageSize());
    // An index out of range still opens a page: -1 gives page 0 and 9 gives page 5.
    ShowPage(std::clamp(nInitialPage, 0, OPTIONS_PAGE_COUNT - 1));
    AddPageSwitchKeys(this, [this](int nStep) { TurnPage(nStep); });
    // The keyboard starts in the tree; Tab goes on to the page, then to
    // the buttons.
    m_pTree->setFocus();
}

// Starts from an invalid size of -1 by -1 and takes the larger value of each dimension separately,
// so pages of 300x200 and 250x260 give 300x260. OnInitDialog has to run first, because an unfilled
// page has no controls to measure.
QSize COptionsDlg::LargestPageSize()
{
    QSize largest;
    for (int index = 0; index < OPTIONS_PAGE_COUNT; ++index) {
        // A page made only to be measured: never shown, never applied.
        std::unique_ptr<COptionsPage> page(MakePage(index));
        page->OnInitDialog();
        largest = largest.expandedTo(page->sizeHint()).expandedTo(page->minimumSizeHint());
    }
    return largest;
}

// The iterator visits the root as well as its children, so index 0 is found like the others. Null
// means that no item carries the index.
QTreeWidgetItem* COptionsDlg::TreeItemOf(int nIndex) const
{
    for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == nIndex)
            return *it;
    return nullptr;
}

COptionsDlg::~COptionsDlg() = default;

// Removing before appending keeps an observer in the list once, so it is told once per change:
// adding A to the list A, B gives B, A.
void COptionsDlg::AddObserver(IOptionsChangeObserver* pObserver)
{
    if (!pObserver)
        return;
    std::erase(m_observers, pObserver);
    m_observers.push_back(pObserver);
}

// Walks a copy of the list, so an observer that calls AddObserver from its callback cannot
// invalidate the loop. The newcomer is told from the next notification on.
void COptionsDlg::NotifyOptionsChanged()
{
    for (IOptionsChangeObserver* observer : std::vector<IOptionsChangeObserver*>(m_observers))
        observer->OnOptionsChanged();
}

void COptionsDlg::NotifyWorkFolderChanged()
{
    for (IOptionsChangeObserver* observer : std::vector<IOptionsChangeObserver*>(m_observers))
        observer->OnWorkFolderChanged();
}

COptionsPage* COptionsDlg::GetPage(int nIndex) const
{
    return nIndex >= 0 && nIndex < OPTIONS_PAGE_COUNT ? m_pages[static_cast<size_t>(nIndex)] : nullptr;
}

// The page comes back without a parent, so the caller owns it until it is added to the stack. It
// is also still empty: OnInitDialog must be called before it is measured or shown.
COptionsPage* COptionsDlg::MakePage(int nIndex)
{
    switch (nIndex) {
    case OPTIONS_PAGE_GENERAL: return new CPropPageOptionsGeneral(this, m_pOptions, m_pDirector);
    case OPTIONS_PAGE_PLAY: return new CPropPageOptionsPlay(this, m_pOptions, m_pDirector);
    case OPTIONS_PAGE_RECORD: return new CPropPageOptionsRecord(this, m_pOptions, m_pDirector);
    case OPTIONS_PAGE_NETWORK: return new CPropPageOptionsNetwork(this, m_pOptions, m_pDirector);
    case OPTIONS_PAGE_FILE_TYPES: return new CPropPageOptionsFileTypes(this, m_pOptions, m_pDirector);
    case OPTIONS_PAGE_CUSTOM: return new CPropPageOptionsCustom(this, m_pOptions, m_pDirector);
    default: return nullptr;
    }
}

// Later calls for the same index reuse the page with whatever the user has entered, since
// OnInitDialog runs once, when the slot is filled.
COptionsPage* COptionsDlg::ShowPage(int nIndex)
{
    if (nIndex < 0 || nIndex >= OPTIONS_PAGE_COUNT)
        return nullptr;
    COptionsPage*& page = m_pages[static_cast<size_t>(nIndex)];
    if (!page) {
        page = MakePage(nIndex);
        page->OnInitDialog();
        // The stack becomes the page's parent and owner. This must come before PageFields, which
        // finds the fields by walking the dialog's focus chain, and they join that chain only with
        // this step.
        m_pSheet->addWidget(page);
        // Tab goes from the tree into the page's fields, then to the buttons.
        QWidget* previous = m_pTree;
        for (QWidget* field : PageFields(page)) {
            setTabOrder(previous, field);
            previous = field;
        }
        // Connected after OnInitDialog has filled the controls, so that loading the stored values
        // does not enable Apply.
        WatchChanges(page);
    }
    m_pSheet->setCurrentWidget(page);
    // The tree marks the page that shows, however it was chosen.
    if (QTreeWidgetItem* item = TreeItemOf(nIndex); item && m_pTree->currentItem() != item) {
        // Without the blocker, setCurrentItem would emit the selection signal and call ShowPage
        // again from inside itself.
        const QSignalBlocker quiet(m_pTree);
        m_pTree->setCurrentItem(item);
    }
    return page;
}

// The focus chain is a ring through the dialog, so the walk ends when it comes back to its start.
// The policy is tested as a bit: StrongFocus (11) contains TabFocus (1) and counts, ClickFocus (2)
// does not. The result is a separate list, which lets ShowPage relink the chain while it goes
// through it.
std::vector<QWidget*> COptionsDlg::PageFields(QWidget* page) const
{
    std::vector<QWidget*> fields;
    for (QWidget* field = nextInFocusChain(); field != this; field = field->nextInFocusChain())
        if (page->isAncestorOf(field) && (field->focusPolicy() & Qt::TabFocus))
            fields.push_back(field);
    return fields;
}

// Buttons that are not checkable, such as All and None on the File Types page, are passed over;
// their effect is noticed through the selection model of the list they change.
void COptionsDlg::WatchChanges(QWidget* page)
{
    const auto changed = [this] { m_pApply->setEnabled(true); };
    for (QWidget* field : page->findChildren<QWidget*>()) {
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            connect(edit, &QLineEdit::textChanged, this, changed);
        else if (auto* button = qobject_cast<QAbstractButton*>(field); button && button->isCheckable())
            connect(button, &QAbstractButton::toggled, this, changed);
        else if (auto* combo = qobject_cast<QComboBox*>(field))
            connect(combo, &QComboBox::currentIndexChanged, this, changed);
        else if (auto* slider = qobject_cast<QAbstractSlider*>(field))
            connect(slider, &QAbstractSlider::valueChanged, this, changed);
        else if (auto* view = qobject_cast<QAbstractItemView*>(field); view && view->selectionModel())
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, changed);
    }
}

// Adding the page count before the remainder keeps a step back from the first page positive: (0 -
// 1 + 6) % 6 = 5, and forward from the last (5 + 1 + 6) % 6 = 0.
void COptionsDlg::TurnPage(int nStep)
{
    QWidget* focus = QApplication::focusWidget();
    // Asked before ShowPage, because hiding the old page takes the focus away from its fields.
    // Focus in the tree or on a button stays where it is.
    const bool inPage = focus && m_pSheet->isAncestorOf(focus);
    const int active = std::max(GetActivePage(), 0);
    COptionsPage* page = ShowPage((active + nStep + OPTIONS_PAGE_COUNT) % OPTIONS_PAGE_COUNT);
    // From a field of the old page the keyboard goes on in the new one, or
    // in the tree when the page has no field.
    if (inPage && page && !FocusFirstField(PageFields(page)))
        m_pTree->setFocus(Qt::TabFocusReason);
}

// The null test on the slot is needed: an empty stack has a null current widget, which would
// otherwise match the first unmade page and answer 0 instead of -1.
int COptionsDlg::GetActivePage() const
{
    for (int i = 0; i < OPTIONS_PAGE_COUNT; ++i)
        if (m_pages[static_cast<size_t>(i)] && m_pSheet->currentWidget() == m_pages[static_cast<size_t>(i)])
            return i;
    return -1;
}

// Pages not yet made hold no edits and are skipped. The first page that refuses is brought to the
// front, and the later ones are not asked.
BOOL COptionsDlg::ValidatePages()
{
    for (int i = 0; i < OPTIONS_PAGE_COUNT; ++i) {
        COptionsPage* page = m_pages[static_cast<size_t>(i)];
        if (page && !page->Validate()) {
            ShowPage(i);
            return FALSE;
        }
    }
    return TRUE;
}

// With a null stream the applied values stay in the options record in memory only.
void COptionsDlg::SaveOptions()
{
    // Saved at once, so the engine reads what the user chose at its next
    // start and nothing is lost if the program does not end cleanly.
    if (m_pStream)
        m_pOptions->Save(m_pStream);
}

void COptionsDlg::OnApply()
{
    if (!ValidatePages())
        return;
    // Answers are not collected here, so Apply gives no restart warning, and it does not notify
    // the observers either.
    for (COptionsPage* page : m_pages)
        if (page)
            page->OnApply();
    SaveOptions();
    // Applied: the focus leaves the button before it goes grey.
    if (m_pApply->hasFocus())
        m_pOk->setFocus(Qt::TabFocusReason);
    m_pApply->setEnabled(false);
}

void COptionsDlg::OnOK()
{
    if (!ValidatePages())
        return;
    bool restartNeeded = false;
    // Starts after General, which holds only text.
    for (int i = OPTIONS_PAGE_PLAY; i < OPTIONS_PAGE_COUNT; ++i) {
        COptionsPage* page = m_pages[static_cast<size_t>(i)];
        if (!page)
            continue;
        const int answer = page->ApplyChanges();
        // A refusal at this stage keeps the dialog open without notifying anyone. Pages before
        // this one have already written their values, so these are saved.
        if (answer == 2) {
            SaveOptions();
            return;
        }
        // One 0 among the answers is enough: 1, 0, 1 asks for the warning.
        restartNeeded = restartNeeded || answer == 0;
    }
    SaveOptions();
    if (restartNeeded && m_pDirector && (m_pDirector->IsPlaying(kActiveRow) || m_pDirector->IsRecording(kActiveRow)))
        ShowOptionsMessage(this, kRestartWarningText, OptionsMessageIcon::Information);
    NotifyOptionsChanged();
    done(IDOK);
}

// Drops only what has not been applied; values written by an earlier Apply remain in force.
void COptionsDlg::OnCancel() { done(IDCANCEL); }

// QDialog's own reject would end with 0, while callers of RunOptionsDialog get IDCANCEL, so it is
// routed through OnCancel.
void COptionsDlg::reject() { OnCancel(); }

void COptionsDlg::keyPressEvent(QKeyEvent* event)
{
    // F1 is used up even when the parent is no command target. Other keys must reach QDialog,
    // which handles Enter and Escape.
    if (event->key() == Qt::Key_F1) {
        // The program's help, as the main window's command.
        if (auto* owner = dynamic_cast<CCmdTarget*>(parentWidget()))
            owner->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Returns IDOK or IDCANCEL, the latter also when there is no application object. The observers are
// kept as plain pointers and must stay alive until exec returns.
int RunOptionsDialog(QWidget* pParent, int nPage, const std::vector<IOptionsChangeObserver*>& observers)
{
    CDunmereApp* app = GetDunmereApp();
    if (!app)
        return IDCANCEL;
    COptionsDlg dialog(pParent, nPage, app->GetOptions(), app->GetMainDirector(), app->GetProfileStream());
    for (IOptionsChangeObserver* observer : observers)
        dialog.AddObserver(observer);
    return dialog.exec();
}
