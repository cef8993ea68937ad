/*
 * Builds and runs a page of settings for what happens around a scheduled action: dialling up
 * before it, hanging up or shutting down after it, and a login. The settings live in members,
 * which are copied into the controls once, when the page is first shown. From then on clicks flip
 * the flags in the members, while numbers, texts and choices stay in the controls until a getter
 * fetches them. A getter called before the first showing returns the member as it was set.
 */
#include "views/scheduler/prop_page_advanced.h"

#include "views/scheduler/ras_progress_dlg.h"
#include "views/scheduler/schedule_entry.h"

#include "app/app_messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxRedialAttempts = 99;
constexpr int kMaxShutdownDelay = 999;
// Keeps the log line within its 400-byte buffer: the words and number before the error text take
// at most 21 characters.
constexpr size_t kErrorTextChars = 255;

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    // Without this test std::equal would read past the end of the shorter text. An empty prefix
    // matches any text.
    if (prefix.size() > text.size())
        return false;
    // Compared as unsigned char, because tolower is undefined for the negative values that bytes
    // of UTF-8 text can have as plain char. Bytes are folded one at a time, so letters outside
    // ASCII are not matched across case.
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

QSpinBox* numberBox(int nMax, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setRange(0, nMax);
    box->setAlignment(Qt::AlignRight);
    box->setGroupSeparatorShown(false);
    box->setEnabled(false);
    return box;
}

}  // namespace

// Creates the controls with the dependent fields disabled and puts no settings into them;
// OnInitDialog does that later. The page is the parent of the controls and so deletes them.
CPropPageAdvanced::CPropPageAdvanced(ISchedulerHost* pHost, QWidget* pParent)
    : QWidget(pParent),
      m_pDialUpCheck(new QCheckBox(tr("Dial to the Internet"), this)),
      m_pConnections(new QComboBox(this)),
      m_pRedial(numberBox(kMaxRedialAttempts, this)),
      m_pDialUpNote(new QLabel(QString::fromUtf8(kDialUpUnavailable), this)),
      m_pHangUpCheck(new QCheckBox(tr("Hang Up connection"), this)),
      m_pShutdownCheck(new QCheckBox(tr("ShutDown"), this)),
      m_pShutdownKind(new QComboBox(this)),
      m_pDelay(numberBox(kMaxShutdownDelay, this)),
      m_pAuthorisationCheck(new QCheckBox(tr("Use authorisation"), this)),
      m_pLogin(new QLineEdit(this)),
      m_pPassword(new QLineEdit(this)),
      m_pHost(pHost)
{
    m_pConnections->setEnabled(false);
    // The position in this list is the value kept in m_nShutdown, so the order must follow the
    // shutdown constants. Adding a kind also means raising the upper limit of 4 in OnInitDialog.
    m_pShutdownKind->addItems({tr("Power Off"), tr("Restart"), tr("Suspend"), tr("Hibernate"), tr("Log Off")});
    m_pShutdownKind->setEnabled(false);
    m_pLogin->setEnabled(false);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pPassword->setEnabled(false);

    // The three groups share one grid of labels and fields: every label
    // column is as wide as the widest label, every unit stands beside its box.
    struct Row {
        const char* label;
        QWidget* field;
        const char* unit;
    };
    // Builds one titled group: check boxes across both columns, then a line for each label and
    // field. It adds its labels to the shared vector, so the widest can be found once all three
    // groups exist.
    auto group = [this](const QString& title, std::initializer_list<QWidget*> checks, std::initializer_list<Row> rows,
                        std::vector<QLabel*>& labels) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        grid->setColumnStretch(1, 1);
        int line = 0;
        for (QWidget* check : checks)
            grid->addWidget(check, line++, 0, 1, 2);
        for (const Row& row : rows) {
            auto* label = new QLabel(tr(row.label), box);
            label->setBuddy(row.field);
            labels.push_back(label);
            grid->addWidget(label, line, 0);
            // A number box goes into a row of its own with a stretch at the end, which keeps it
            // narrow and its unit next to it. Other fields fill the column.
            if (qobject_cast<QSpinBox*>(row.field)) {
                auto* fieldAndUnit = new QHBoxLayout;
                fieldAndUnit->addWidget(row.field);
                if (row.unit)
                    fieldAndUnit->addWidget(new QLabel(tr(row.unit), box));
                fieldAndUnit->addStretch(1);
                grid->addLayout(fieldAndUnit, line++, 1);
            } else {
                grid->addWidget(row.field, line++, 1);
            }
        }
        return std::make_pair(box, grid);
    };
    std::vector<QLabel*> labels;
    auto [before, beforeGrid] = group(tr("Before action"), {m_pDialUpCheck},
                                      {{"Connection", m_pConnections, nullptr}, {"Redial Attempts", m_pRedial, nullptr}},
                                      labels);
    // The note shows until the page has asked for the phone book, so the
    // dialog's first size has room for it.
    beforeGrid->addWidget(m_pDialUpNote, beforeGrid->rowCount(), 0, 1, 2);
    auto [after, afterGrid] = group(tr("After action"), {m_pHangUpCheck, m_pShutdownCheck},
                                    {{"Shutdown type", m_pShutdownKind, nullptr},
                                     {"Delay before shutdown", m_pDelay, "sec"}},
                                    labels);
    auto [login, loginGrid] = group(tr("Authorisation"), {m_pAuthorisationCheck},
                                    {{"Login", m_pLogin, nullptr}, {"Password", m_pPassword, nullptr}}, labels);
    // Measured after all groups are built, since a label in any of them may be the widest; the
    // common minimum lines the fields up across the group boxes.
    int labelWidth = 0;
    for (QLabel* label : labels)
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QGridLayout* grid : {beforeGrid, afterGrid, loginGrid})
        grid->setColumnMinimumWidth(0, labelWidth);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(before);
    layout->addWidget(after);
    layout->addWidget(login);
    layout->addStretch(1);

    // The clicked signal comes from the user and not from setChecked. With toggled instead,
    // filling the page or setting a box in a handler would flip the flag a second time.
    connect(m_pDialUpCheck, &QCheckBox::clicked, this, [this] { OnDialUpClicked(); });
    // Flips the flag rather than reading the box, so the two must start out equal; OnInitDialog
    // sees to that.
    connect(m_pHangUpCheck, &QCheckBox::clicked, this, [this] { m_bHangUp = !m_bHangUp; });
    connect(m_pShutdownCheck, &QCheckBox::clicked, this, [this] { OnShutdownClicked(); });
    connect(m_pAuthorisationCheck, &QCheckBox::clicked, this, [this] { OnAuthorisationClicked(); });
}

// The input controls in their order on the page, top to bottom. The labels and the dial-up note
// are left out.
std::vector<QWidget*> CPropPageAdvanced::Fields() const
{
    return {m_pDialUpCheck,   m_pConnections, m_pRedial,          m_pHangUpCheck, m_pShutdownCheck,
            m_pShutdownKind, m_pDelay,       m_pAuthorisationCheck, m_pLogin,       m_pPassword};
}

// Fills the controls before the page appears. Hiding it and showing it again keeps what the user
// has entered.
void CPropPageAdvanced::showEvent(QShowEvent* event)
{
    EnsureCreated();
    QWidget::showEvent(event);
}

void CPropPageAdvanced::EnsureCreated()
{
    if (m_bCreated)
        return;
    // Set before the fill, so a call that arrives while it runs does not start another.
    m_bCreated = true;
    OnInitDialog();
}

// Has three outcomes: no dial-up service, which clears m_bDialUpAvailable; another error, which is
// logged and leaves the list empty while dial-up still counts as available; or a sorted list with
// its first name selected.
void CPropPageAdvanced::FillConnections()
{
    m_pConnections->clear();
    std::vector<std::string> names;
    ras::IRasService* service = m_pHost->GetRasService();
    // A missing service object is treated like a service that cannot start, so both lead to the
    // note on the page.
    const DWORD error = service ? service->RasEnumEntries(&names) : ras::ERROR_RASMAN_CANNOT_INITIALIZE;
    // Without a dial-up service the page says so; it is not an error of this machine.
    m_bDialUpAvailable = error != ras::ERROR_RASMAN_CANNOT_INITIALIZE;
    if (!m_bDialUpAvailable)
        return;
    if (error != 0) {
        char text[400];
        std::snprintf(text, sizeof text, "RAS Error %u %s", static_cast<unsigned>(error),
                      ras::RasGetErrorString(error).substr(0, kErrorTextChars).c_str());
        m_pHost->AddLogEntry(text, LOG_ERROR, FALSE);
        return;
    }
    // Compared as Unicode text without regard to case. OnInitDialog relies on this order when it
    // looks for the stored connection.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    for (const std::string& name : names)
        m_pConnections->addItem(QString::fromStdString(name));
    if (m_pConnections->count() > 0)
        m_pConnections->setCurrentIndex(0);
}

void CPropPageAdvanced::OnInitDialog()
{
    // Must come first: the lines below need to know whether dial-up is available, and the search
    // for the stored name needs the filled list.
    FillConnections();
    m_pDialUpNote->setVisible(!m_bDialUpAvailable);
    // An entry that asked for dial-up keeps the choice, and may drop it.
    m_pDialUpCheck->setEnabled(m_bDialUpAvailable || m_bDialUp);
    m_pDialUpCheck->setChecked(m_bDialUp);
    m_pConnections->setEnabled(m_bDialUp);
    m_pRedial->setEnabled(m_bDialUp);
    if (m_bDialUp) {
        for (int i = 0; i < m_pConnections->count(); ++i) {
            // Takes the first name that begins with the stored one. In the sorted list "Home"
            // stands before "Home 2", so a full match wins over a longer name. With no match, the
            // first connection stays selected.
            if (startsWithNoCase(m_pConnections->itemText(i).toStdString(), m_strConnection)) {
                m_pConnections->setCurrentIndex(i);
                break;
            }
        }
    }
    m_pHangUpCheck->setChecked(m_bHangUp);
    const bool shutdown = m_nShutdown != SHUTDOWN_NONE;
    // With no shutdown set, power off is preselected, so it is what a first tick of the box
    // chooses. A stored kind outside the list is drawn to its nearest end.
    m_pShutdownKind->setCurrentIndex(shutdown ? std::clamp(m_nShutdown, 0, 4) : SHUTDOWN_POWEROFF);
    m_pShutdownCheck->setChecked(shutdown);
    m_pShutdownKind->setEnabled(shutdown);
    m_pDelay->setEnabled(shutdown);
    m_pAuthorisationCheck->setChecked(m_bAuthorisation);
    m_pLogin->setEnabled(m_bAuthorisation);
    m_pPassword->setEnabled(m_bAuthorisation);
    // The limit is applied while the value is still unsigned; cast first, a huge one could turn
    // negative. A stored 150 shows as 99, and 99 is what the getter returns from then on.
    m_pRedial->setValue(static_cast<int>(std::min<UINT>(m_nRedialAttempts, kMaxRedialAttempts)));
    m_pDelay->setValue(static_cast<int>(std::min<UINT>(m_nShutdownDelay, kMaxShutdownDelay)));
    m_pLogin->setText(QString::fromStdString(m_strLogin));
    m_pPassword->setText(QString::fromStdString(m_strPassword));
}

// Fetches all four values at once, whichever getter asked. Before the first showing the controls
// are still blank, and reading them would replace the stored settings with zeros and empty texts.
void CPropPageAdvanced::ReadControls()
{
    if (!m_bCreated)
        return;
    m_nRedialAttempts = static_cast<UINT>(m_pRedial->value());
    m_nShutdownDelay = static_cast<UINT>(m_pDelay->value());
    m_strLogin = m_pLogin->text().toStdString();
    m_strPassword = m_pPassword->text().toStdString();
}

// The flag leads and the box is set to follow it. The selected connection and the redial count
// stay in their disabled controls, so another tick brings them back.
void CPropPageAdvanced::OnDialUpClicked()
{
    m_bDialUp = !m_bDialUp;
    m_pDialUpCheck->setChecked(m_bDialUp);
    m_pConnections->setEnabled(m_bDialUp);
    m_pRedial->setEnabled(m_bDialUp);
}

void CPropPageAdvanced::OnShutdownClicked()
{
    if (m_nShutdown == SHUTDOWN_NONE) {
        // Unticking forgets the kind in the member but not in the list, so ticking again restores
        // the same choice.
        m_nShutdown = m_pShutdownKind->currentIndex();
    } else {
        m_nShutdown = SHUTDOWN_NONE;
    }
    const bool on = m_nShutdown != SHUTDOWN_NONE;
    m_pShutdownCheck->setChecked(on);
    m_pShutdownKind->setEnabled(on);
    m_pDelay->setEnabled(on);
}

// Turning this off disables the two fields but does not clear them: GetLogin and GetPassword still
// return their text, and the flag alone tells whether it applies.
void CPropPageAdvanced::OnAuthorisationClicked()
{
    m_bAuthorisation = !m_bAuthorisation;
    m_pAuthorisationCheck->setChecked(m_bAuthorisation);
    m_pLogin->setEnabled(m_bAuthorisation);
    m_pPassword->setEnabled(m_bAuthorisation);
}

// Once the page has been shown, the answer follows the controls: the selected name with dial-up
// on, an empty string with it off. The stored name is overwritten on the way.
std::string CPropPageAdvanced::GetConnection()
{
    if (m_bCreated)
        m_strConnection = m_bDialUp ? m_pConnections->currentText().toStdString() : std::string();
    return m_strConnection;
}

// Within 0 to 99 once the page has been shown; before that, the stored number comes back
// unlimited.
int CPropPageAdvanced::GetRedialAttempts()
{
    ReadControls();
    return static_cast<int>(m_nRedialAttempts);
}

int CPropPageAdvanced::GetShutdown()
{
    // No signal follows the list of kinds, so a choice made after the box was ticked is picked up
    // here. m_nShutdown may be out of date until then.
    if (m_nShutdown != SHUTDOWN_NONE && m_bCreated)
        m_nShutdown = m_pShutdownKind->currentIndex();
    return m_nShutdown;
}

// In seconds, as the unit beside the box says.
int CPropPageAdvanced::GetShutdownDelay()
{
    ReadControls();
    return static_cast<int>(m_nShutdownDelay);
}

std::string CPropPageAdvanced::GetLogin()
{
    ReadControls();
    return m_strLogin;
}

std::string CPropPageAdvanced::GetPassword()
{
    ReadControls();
    return m_strPassword;
}
