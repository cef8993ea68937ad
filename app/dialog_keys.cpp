#include "app/dialog_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <utility>

namespace {

constexpr const char* kKeysFilterName = "orvaneDialogKeysFilter";
constexpr const char* kDefaultSettled = "orvaneDefaultSettled";
constexpr const char* kTabStopWatched = "orvaneTabStopWatched";

// A button of a group of which one at most is checked.
QAbstractButton* OptionButton(QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || !button->isCheckable())
        return nullptr;
    if (QButtonGroup* group = button->group())
        return group->exclusive() ? button : nullptr;
    return button->autoExclusive() ? button : nullptr;
}

// The buttons that share button's group: its button group, else the
// auto-exclusive buttons beside it.
QList<QAbstractButton*> OptionGroupOf(QAbstractButton* button)
{
    if (QButtonGroup* group = button->group())
        return group->buttons();
    QList<QAbstractButton*> members;
    if (QWidget* parent = button->parentWidget()) {
        for (QAbstractButton* sibling : parent->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            if (sibling->isCheckable() && sibling->autoExclusive() && !sibling->group())
                members.push_back(sibling);
    }
    return members;
}

// The one of members Tab meets first in its window.
QAbstractButton* FirstInTabOrder(const QList<QAbstractButton*>& members)
{
    QWidget* window = members.front()->window();
    for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain())
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && members.contains(button))
            return button;
    return members.front();
}

// A button with the focus that Enter would not press: the dialog's default
// would take the key instead.
bool TakesEnterItself(QObject* watched, const QKeyEvent* key)
{
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!enter || modifiers != Qt::NoModifier || !button || !button->hasFocus() || !button->isEnabled() ||
        button->isCheckable() || !qobject_cast<QDialog*>(button->window()))
        return false;
    if (auto* push = qobject_cast<QPushButton*>(button))
        return !push->autoDefault() && !push->isDefault();
    return qobject_cast<QToolButton*>(button) != nullptr;
}

class DialogKeys : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // A window's first focus shows its mark as one Tab would, not
            // only after the first Tab.
            if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow() &&
                (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog))
                window->setAttribute(Qt::WA_KeyboardFocusChange);
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) {
                if (!dialog->property(kDefaultSettled).toBool()) {
                    dialog->setProperty(kDefaultSettled, true);
                    SettleDefaultButton(dialog);
                }
            } else if (QAbstractButton* button = OptionButton(watched)) {
                Watch(button);
                SettleOptionTabStop(button);
            }
            break;
        case QEvent::FocusOut:
            // Arrows move the focus inside the group; once it leaves, Tab
            // comes back to the checked button.
            if (QAbstractButton* button = OptionButton(watched))
                SettleOptionTabStop(button);
            break;
        case QEvent::KeyPress:
            if (TakesEnterItself(watched, static_cast<QKeyEvent*>(event))) {
                static_cast<QAbstractButton*>(watched)->click();
                return true;
            }
            break;
        default: break;
        }
        return false;
    }

private:
    // A check made from code moves the Tab stop as well.
    static void Watch(QAbstractButton* button)
    {
        if (button->property(kTabStopWatched).toBool())
            return;
        button->setProperty(kTabStopWatched, true);
        QObject::connect(button, &QAbstractButton::toggled, button, [button] { SettleOptionTabStop(button); });
    }
};

// The step a page key turns, or 0 for any other key.
int PageStep(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((modifiers & ~Qt::ShiftModifier) != Qt::ControlModifier)
        return 0;
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (key->key()) {
    case Qt::Key_Tab: return shift ? -1 : 1;
    // A keyboard's Shift+Tab arrives as Backtab, Shift among its modifiers
    // or not; the shortcut map would look it up without Shift.
    case Qt::Key_Backtab: return -1;
    case Qt::Key_PageDown: return shift ? -1 : 1;
    case Qt::Key_PageUp: return shift ? 0 : -1;
    default: return 0;
    }
}

// The page keys of one window, taken before the focused field or a
// shortcut sees them, however the platform spells the key.
class PageKeys : public QObject {
public:
    PageKeys(QWidget* window, std::function<void(int nStep)> turn) : QObject(window), m_turn(std::move(turn)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        const int step = PageStep(static_cast<QKeyEvent*>(event));
        if (!widget || !step || widget->window() != parent())
            return false;
        // Claimed as the window's own key, so it comes as a key press.
        event->accept();
        if (event->type() == QEvent::KeyPress)
            m_turn(step);
        return true;
    }

private:
    std::function<void(int nStep)> m_turn;
};

}  // namespace

void SettleDefaultButton(QDialog* dialog)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->window() != dialog || !button->isDefault())
            continue;
        // Set again from inside the dialog: a button made default before it
        // had a dialog is not the one the dialog goes back to, so the last
        // button that had the focus would stay the default.
        button->setDefault(false);
        button->setDefault(true);
        return;
    }
}

void SettleOptionTabStop(QAbstractButton* button)
{
    const QList<QAbstractButton*> members = OptionGroupOf(button);
    if (members.isEmpty())
        return;
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* member : members)
        if (member->isChecked())
            stop = member;
    if (!stop)
        stop = FirstInTabOrder(members);
    for (QAbstractButton* member : members) {
        const Qt::FocusPolicy policy = member->focusPolicy();
        const Qt::FocusPolicy wanted =
            member == stop ? Qt::FocusPolicy(policy | Qt::TabFocus) : Qt::FocusPolicy(policy & ~Qt::TabFocus);
        if (wanted != policy)
            member->setFocusPolicy(wanted);
    }
}

void AddPageSwitchKeys(QWidget* window, const std::function<void(int nStep)>& turn)
{
    // A child of the window: the filter goes with it.
    auto* keys = new PageKeys(window, turn);
    qApp->installEventFilter(keys);
}

bool FocusFirstField(const std::vector<QWidget*>& fields, Qt::FocusReason reason)
{
    for (QWidget* field : fields) {
        if (field->isEnabled() && field->isVisibleTo(field->window()) && (field->focusPolicy() & Qt::TabFocus)) {
            field->setFocus(reason);
            return true;
        }
    }
    return false;
}

void InstallDialogKeys()
{
    if (!qApp || qApp->findChild<QObject*>(kKeysFilterName, Qt::FindDirectChildrenOnly))
        return;
    auto* keys = new DialogKeys(qApp);
    keys->setObjectName(kKeysFilterName);
    qApp->installEventFilter(keys);
}
