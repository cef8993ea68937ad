/*
 * Drives the program's windows from inside their own event loops. A modal dialog blocks the call
 * that opens it, so a timer started beforehand finds the dialog and runs the test's steps while
 * that call is still waiting. The program runner works the same way, handing the test's body to
 * the main window's run.
 */
#include "dialog_drive.h"

#include "app/app_paths.h"
#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/tip_dlg.h"
#include "program/plug_views.h"
#include "views/radio/location_list.h"

#include "shell_test_support.h"

#include "support/qt_test_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr int kActiveBoundMs = 3000;
constexpr int kDialogBoundMs = 20000;

}  // namespace

std::string NameOf(const QWidget* widget)
{
    if (!widget)
        return "(none)";
    const QString name = widget->objectName();
    return std::string(widget->metaObject()->className()) + (name.isEmpty() ? "" : " " + name.toStdString());
}

QAbstractButton* ButtonOf(QWidget* dialog, const char* text)
{
    // findChildren searches the whole tree, so the window check drops buttons that belong to a
    // dialog nested in this one.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->window() == dialog && button->text().remove('&').trimmed() == QString::fromUtf8(text).trimmed())
            return button;
    return nullptr;
}

void WriteTips()
{
    if (std::FILE* tips = std::fopen((GetProgramFolder() + "/" + kTipsFileName).c_str(), "w")) {
        std::fputs("; hints\nThe first hint.\nThe second hint.\n", tips);
        std::fclose(tips);
    }
}

void WithModalDialog(const std::function<void(QWidget* dialog)>& body, const std::function<void()>& open, QWidget* over)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog == over || seen)
            return;
        // Set before anything that runs events again, so a later tick cannot start body a second
        // time.
        seen = true;
        poll.stop();
        orvane::test::qtRunUntil([dialog] { return QApplication::activeWindow() == dialog; }, kActiveBoundMs);
        body(dialog);
        // A dialog left open would keep open() from returning, so it is reported and closed here.
        if (QApplication::activeModalWidget() == dialog) {
            ADD_FAILURE() << "the dialog stayed open: " << NameOf(dialog);
            dialog->close();
        }
    });
    poll.start();
    open();
    // Also covers an open() that returns before its dialog shows: the timer keeps polling until
    // body has run and the modal dialog is over again, or none when over is null.
    orvane::test::qtRunUntil([&] { return seen && QApplication::activeModalWidget() == over; }, kDialogBoundMs);
    poll.stop();
    EXPECT_TRUE(seen) << "no dialog came up";
}

void RunStationProgram(const std::function<void(CDunmereApp& app, CMainFrame* frame)>& body, int boundMs)
{
    std::remove(CLocationList::GetStationFilePath().c_str());
    CDunmereApp app;
    app.SetQuiet(TRUE);
    PlugViews(app);
    // Registered after PlugViews so that the empty factories replace any it set for these two
    // views.
    app.GetMainDirector()->RegisterViewFactory(VIEW_NAVIGATOR, {});
    app.GetMainDirector()->RegisterViewFactory(VIEW_LIBRARY, {});
    EXPECT_EQ(RunWithMainWindow(
                  app, [&](CMainFrame* frame) { body(app, frame); }, boundMs),
              0);
}
