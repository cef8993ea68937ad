// The keys every dialog answers, on dialogs put together the ways the
// program's are: Tab enters a group of option buttons on its checked one
// (a button group or buttons that exclude each other by themselves; none
// checked: the first), also after the check moved by arrows or from code;
// Enter presses the default button made before it had a dialog, whatever
// button had the focus before, and a focused button presses only itself.
#include "app/dialog_keys.h"
#include "app/dialog_look.h"

#include "qt_app.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

std::string NameOf(const QWidget* widget) { return widget ? widget->objectName().toStdString() : "(none)"; }

std::pair<QWidget*, QWidget*> Both(QWidget* widget) { return {widget, widget}; }

void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, key, modifiers);
}

// A field, three option buttons, a field.
struct OPTIONS_DIALOG {
    explicit OPTIONS_DIALOG(bool grouped)
    {
        auto* layout = new QVBoxLayout(&dialog);
        before->setObjectName("before");
        after->setObjectName("after");
        layout->addWidget(before);
        auto* group = new QButtonGroup(&dialog);
        for (size_t i = 0; i < options.size(); ++i) {
            options[i] = new QRadioButton(QString("option %1").arg(i));
            options[i]->setObjectName(options[i]->text());
            if (grouped)
                group->addButton(options[i]);
            layout->addWidget(options[i]);
        }
        layout->addWidget(after);
    }
    void show()
    {
        dialog.show();
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    // Where Tab from the field before and Shift+Tab from the one after land.
    std::pair<QWidget*, QWidget*> Entries()
    {
        before->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Tab);
        QWidget* forward = QApplication::focusWidget();
        after->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Backtab, Qt::ShiftModifier);
        return {forward, QApplication::focusWidget()};
    }

    QDialog dialog;
    QLineEdit* before = new QLineEdit;
    QLineEdit* after = new QLineEdit;
    std::array<QRadioButton*, 3> options{};
};

TEST(DialogKeys, TabEntersAGroupOfOptionsOnItsCheckedOne)
{
    qtApp();
    InstallDialogLook();
    for (bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "button group" : "auto-exclusive");
        OPTIONS_DIALOG page(grouped);
        page.options[1]->setChecked(true);
        page.show();
        const auto [forward, backward] = page.Entries();
        EXPECT_EQ(forward, page.options[1]) << NameOf(forward);
        EXPECT_EQ(backward, page.options[1]) << NameOf(backward);
        // Tab leaves the group from its checked option; Space there keeps it.
        page.options[1]->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        EXPECT_TRUE(page.options[1]->isChecked());
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), page.after);

        // An arrow moves the check; Tab comes back to it.
        page.options[1]->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Down);
        EXPECT_TRUE(page.options[2]->isChecked());
        EXPECT_EQ(page.Entries(), Both(page.options[2]));

        // A check made from code moves the Tab stop as well.
        page.options[0]->setChecked(true);
        EXPECT_EQ(page.Entries(), Both(page.options[0]));
    }
}

TEST(DialogKeys, WithNoneCheckedTabEntersOnTheFirstOption)
{
    qtApp();
    InstallDialogLook();
    OPTIONS_DIALOG page(true);
    page.show();
    EXPECT_EQ(page.Entries(), Both(page.options[0]));
    // The arrows move the focus without a check; once it leaves, the
    // first option is the group's stop again.
    page.options[0]->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), page.options[1]);
    EXPECT_FALSE(page.options[1]->isChecked());
    Key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.after);
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), page.options[0]);
}

TEST(DialogKeys, EnterPressesTheDefaultButtonOrTheFocusedButtonOnly)
{
    qtApp();
    InstallDialogLook();
    QDialog dialog;
    auto* field = new QLineEdit;
    // As the program's dialogs are made: OK made default in a button box
    // that has no dialog yet; a push button that is never the default; a
    // tool button.
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    auto* fetch = new QPushButton("...");
    fetch->setAutoDefault(false);
    auto* tool = new QToolButton;
    tool->setText("tool");
    tool->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(&dialog);
    for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(fetch), static_cast<QWidget*>(tool),
                            static_cast<QWidget*>(buttons)})
        layout->addWidget(widget);
    QSignalSpy okPressed(ok, &QPushButton::clicked), cancelPressed(cancel, &QPushButton::clicked),
        fetchPressed(fetch, &QPushButton::clicked), toolPressed(tool, &QToolButton::clicked);
    const auto open = [&dialog] {
        dialog.show();
        dialog.activateWindow();
        return QTest::qWaitForWindowActive(&dialog);
    };
    ASSERT_TRUE(open());

    const struct {
        QWidget* focus;
        QSignalSpy* pressed;
    } cases[] = {
        {cancel, &cancelPressed}, {field, &okPressed},  {fetch, &fetchPressed},
        {field, &okPressed},      {tool, &toolPressed}, {field, &okPressed},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(NameOf(each.focus) + " " + std::to_string(&each - cases));
        each.focus->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), each.focus);
        for (QSignalSpy* spy : {&okPressed, &cancelPressed, &fetchPressed, &toolPressed})
            spy->clear();
        Key(Qt::Key_Return);
        for (QSignalSpy* spy : {&okPressed, &cancelPressed, &fetchPressed, &toolPressed})
            EXPECT_EQ(spy->count(), spy == each.pressed ? 1 : 0);
        // OK and Cancel close it; it opens again for the next key.
        if (!dialog.isVisible()) {
            ASSERT_TRUE(open());
        }
    }
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(cancel->isDefault());
}

}  // namespace
