/*
 * Builds the controls of three option pages in OnInitDialog and, for File Types and Custom,
 * carries the user's choices back in ApplyChanges. The options record is the shared state: it is
 * read once to set the controls, and written when the dialog applies the page. Both ApplyChanges
 * methods compare with the stored value first, so file type registration and the task-bar and tray
 * switches run only on a real change. OnInitDialog must come before ApplyChanges, because it
 * creates the controls that the latter reads. Both answer TRUE, which is the 1 that tells the
 * dialog no restart is needed.
 */
#include "app/options_pages_desktop.h"

#include "app/framework/win_app.h"
#include "app/main_director.h"
#include "app/main_options.h"
#include "app/registry_work_flow.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <strings.h>

namespace {

// The types whose "Open" verb the program takes as well as "Play".
bool takesOpenVerb(const std::string& extension)
{
    // The comparison ignores case and includes the dot, so ".ASF" matches while "asf" does not.
    for (const char* type : {".asx", ".ram", ".asf"})
        if (strcasecmp(extension.c_str(), type) == 0)
            return true;
    return false;
}

// The label has no parent yet; the layout it is added to passes it to the widget that carries the
// layout.
QLabel* wrapped(const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setWordWrap(true);
    return label;
}

// Display types by button, new-URL actions by button.
constexpr int kNewUrlActions[4] = {0, 1, 2, 3};

}  // namespace

// Holds labels only and reads nothing from the options, so this page has nothing to apply.
void CPropPageOptionsGeneral::OnInitDialog()
{
    auto* frame = new QGroupBox;
    auto* grid = new QGridLayout(frame);
    grid->addWidget(wrapped("The following options will allow you to customize many aspects of Orvane to best suit "
                            "your needs.  A brief overview follows:"),
                    0, 0, 1, 2);
    const char* topics[5][2] = {
        {"Play:", "Choose default player and define play options"},
        {"Record:", "Choose the work folder and set additional record parameters"},
        {"Network:", "Define client identification and relay port"},
        {"File Types:", "Define file associations"},
        {"Custom:", "Setup Orvane visualisation\nDefault actions for new URLs"},
    };
    // Row 0 is the introduction. The five topics take rows 1 to 5, which leaves row at 6 for the
    // warning below.
    int row = 1;
    for (const auto& topic : topics) {
        auto* name = new QLabel(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(topic[0])));
        grid->addWidget(name, row, 0, Qt::AlignTop);
        grid->addWidget(wrapped(topic[1]), row++, 1);
    }
    grid->addWidget(
        wrapped("WARNING: Some options in Play, Record\n and Network groups will be applied after restart\n "
                "Play/Record track"),
        row, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addStretch(1);
}

void CPropPageOptionsFileTypes::OnInitDialog()
{
    auto* box = new QGroupBox(QStringLiteral("File Types"));
    m_pList = new QListWidget;
    // In this mode a plain click toggles one type and leaves the others selected, so the selection
    // can serve as a set of check marks.
    m_pList->setSelectionMode(QAbstractItemView::MultiSelection);
    m_pAll = new QPushButton(QStringLiteral("All"));
    m_pNone = new QPushButton(QStringLiteral("None"));
    // Both buttons change only the selection. Nothing is registered until ApplyChanges compares it
    // with the stored values.
    connect(m_pAll, &QPushButton::clicked, m_pList, &QListWidget::selectAll);
    connect(m_pNone, &QPushButton::clicked, m_pList, &QListWidget::clearSelection);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Associated file types")), 0, 0);
    grid->addWidget(m_pList, 1, 0, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Set selection:")), 1, 1);
    grid->addWidget(m_pAll, 2, 1);
    grid->addWidget(m_pNone, 3, 1, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch(1);

    // Each type goes to the top, so the list reads in descending order.
    for (const auto& [extension, enabled] : m_pOptions->m_mapFileTypes) {
        m_pList->insertItem(0, QString::fromStdString(extension));
        // The item must be in the list before it can be selected, because the selection belongs to
        // the view. Any value other than 0 shows as selected.
        m_pList->item(0)->setSelected(enabled != 0);
    }
}

// Only transitions act: 0 and selected becomes 1, 1 and deselected becomes 0. A second Apply with
// the same selection therefore registers nothing again.
int CPropPageOptionsFileTypes::ApplyChanges()
{
    // The list exists only after OnInitDialog; without it there is nothing to compare.
    if (!m_pList)
        return TRUE;
    for (int row = 0; row < m_pList->count(); ++row) {
        QListWidgetItem* item = m_pList->item(row);
        const std::string extension = item->text().toStdString();
        // The item's text is the key into the map, so it must stay exactly the extension that
        // OnInitDialog put there. The reference lets the branches below update the stored value in
        // place.
        int& value = m_pOptions->m_mapFileTypes[extension];
        const bool selected = item->isSelected();
        if (value == 0 && selected) {
            value = 1;
            CRegistryWorkFlow workFlow;
            // Newly selecting ".ram" registers both "Play" and "Open"; a type outside the
            // takesOpenVerb list gets "Play" alone.
            workFlow.Register(extension, "Play");
            if (takesOpenVerb(extension))
                workFlow.Register(extension, "Open");
        }
        // Cannot follow the branch above in the same pass, since that one needs the item selected
        // and this one needs it deselected.
        if (value == 1 && !selected) {
            value = 0;
            CRegistryWorkFlow workFlow;
            if (workFlow.Register(extension, "Play"))
                workFlow.Restore();
            if (takesOpenVerb(extension) && workFlow.Register(extension, "Open"))
                workFlow.Restore();
        }
    }
    return TRUE;
}

void CPropPageOptionsCustom::OnInitDialog()
{
    auto* show = new QGroupBox(QStringLiteral("Show Orvane in"));
    // The order is the stored display type: 0 tray, 1 task bar, 2 both. The doubled ampersand
    // shows as a single one, as a single one would mark a shortcut key.
    const char* displays[3] = {" System Tray", " Task Bar", " System Tray && Task Bar"};
    // The group makes its buttons exclusive, so choosing one clears the others. The new-URL
    // buttons have a group of their own and are not affected.
    auto* displayGroup = new QButtonGroup(this);
    auto* showLayout = new QVBoxLayout(show);
    for (size_t i = 0; i < m_display.size(); ++i) {
        m_display[i] = new QRadioButton(QString::fromUtf8(displays[i]));
        displayGroup->addButton(m_display[i]);
        showLayout->addWidget(m_display[i]);
    }
    // Nothing could bring a window back from a tray that is not there.
    if (m_pDirector && !m_pDirector->IsTrayAvailable()) {
        m_pNoTray = new QLabel(QString::fromUtf8(kNoTrayNote));
        m_pNoTray->setWordWrap(true);
        showLayout->addWidget(m_pNoTray);
    }
    auto* action = new QGroupBox(QStringLiteral("Default action for new URL"));
    const char* actions[4] = {" Start Playing", " Start Recording", " Start Play && Record", " No Action"};
    auto* actionGroup = new QButtonGroup(this);
    // The array index stands for the stored action, whatever place the button takes on the page.
    // Moving a button in the layout is harmless, but reordering the array changes what is saved.
    for (size_t i = 0; i < m_newUrlAction.size(); ++i) {
        m_newUrlAction[i] = new QRadioButton(QString::fromUtf8(actions[i]));
        actionGroup->addButton(m_newUrlAction[i]);
    }
    auto* actionLayout = new QVBoxLayout(action);
    // "No Action" comes first on the page.
    actionLayout->addWidget(m_newUrlAction[3]);
    for (size_t i = 0; i < 3; ++i)
        actionLayout->addWidget(m_newUrlAction[i]);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(show);
    layout->addWidget(action);
    layout->addStretch(1);

    // A stored value out of range checks no button, and ApplyChanges then leaves that value as it
    // is unless the user picks one. The same holds for the new-URL action.
    const int display = m_pOptions->m_nDisplayType;
    if (display >= 0 && display < static_cast<int>(m_display.size()))
        m_display[static_cast<size_t>(display)]->setChecked(true);
    const int newUrl = m_pOptions->m_nNewURLAction;
    if (newUrl >= 0 && newUrl < static_cast<int>(m_newUrlAction.size()))
        m_newUrlAction[static_cast<size_t>(newUrl)]->setChecked(true);
}

int CPropPageOptionsCustom::ApplyChanges()
{
    // Null when there is no application object; it is only passed on to ShowTrayIcon.
    QWidget* mainWindow = AfxGetApp() ? AfxGetApp()->m_pMainWnd.data() : nullptr;
    // Task-bar button and tray icon for each display type.
    const BOOL shows[3][2] = {{FALSE, TRUE}, {TRUE, FALSE}, {TRUE, TRUE}};
    for (int type = 0; type < 3; ++type) {
        if (!m_display[static_cast<size_t>(type)]->isChecked())
            continue;
        // Going from type 1 to type 0 takes the row FALSE, TRUE: the task-bar button goes and the
        // tray icon appears at once. An unchanged type leaves both alone, and without a director
        // the choice is stored only.
        if (m_pOptions->m_nDisplayType != type) {
            m_pOptions->m_nDisplayType = type;
            if (m_pDirector) {
                m_pDirector->ShowTaskbarButton(shows[type][0]);
                m_pDirector->ShowTrayIcon(shows[type][1], mainWindow);
            }
        }
        break;
    }
    // Stores the action of the one checked button. This has no immediate effect to trigger, so it
    // is written without comparing it first.
    for (size_t i = 0; i < m_newUrlAction.size(); ++i)
        if (m_newUrlAction[i]->isChecked()) {
            m_pOptions->m_nNewURLAction = kNewUrlActions[i];
            break;
        }
    return TRUE;
}
