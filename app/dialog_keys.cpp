#include "app/dialog_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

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
    const std::pair<QKeySequence, int> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_PageDown), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& [sequence, step] : keys) {
        auto* shortcut = new QShortcut(sequence, window);
        QObject::connect(shortcut, &QShortcut::activated, window, [turn, step = step] { turn(step); });
    }
}

void InstallDialogKeys()
{
    if (!qApp || qApp->findChild<QObject*>(kKeysFilterName, Qt::FindDirectChildrenOnly))
        return;
    auto* keys = new DialogKeys(qApp);
    keys->setObjectName(kKeysFilterName);
    qApp->installEventFilter(keys);
}
