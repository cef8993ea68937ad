// Where the program's dialogs land and how their windows are dressed: a
// dialog centred on its owner and kept on the owner's screen, also when it
// is larger than the screen or the owner sits on a second screen; dialog
// windows without minimise and maximise; file dialogs large enough for
// their columns; dialogs without an owner over the main window.
#include "app/dialog_look.h"
#include "app/file_icon_cache.h"
#include "app/framework/win_app.h"

#include "qt_app.h"

#include <QDialog>
#include <QFileDialog>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(DialogLook, CentresOnTheOwnerInsideTheOwnersScreen)
{
    struct Case {
        const char* what;
        QRect window, owner, screen;
        QPoint expected;
    };
    const QRect first(0, 0, 1920, 1080);
    // A second screen right of the first, its top 200 pixels lower.
    const QRect second(1920, 200, 1280, 1024);
    const Case cases[] = {
        {"centred", {0, 0, 600, 400}, {100, 100, 1000, 800}, first, {300, 300}},
        {"flush with the right edge", {0, 0, 600, 400}, {1700, 100, 400, 300}, first, {1320, 50}},
        {"owner partly above the screen", {0, 0, 600, 400}, {100, -300, 1000, 500}, first, {300, 0}},
        {"owner off the bottom left", {0, 0, 600, 400}, {-500, 900, 300, 300}, first, {0, 680}},
        {"wider and taller than the screen", {0, 0, 2000, 1200}, {0, 0, 1920, 1080}, first, {0, 0}},
        {"taller than the screen, owner low", {0, 0, 600, 1200}, {100, 700, 800, 300}, first, {200, 0}},
        {"on the second screen", {0, 0, 600, 400}, {2000, 300, 800, 600}, second, {2100, 400}},
        {"flush with the second screen's right edge", {0, 0, 600, 400}, {2900, 300, 300, 300}, second, {2600, 250}},
        {"owner above the second screen's top", {0, 0, 600, 400}, {2200, 0, 400, 100}, second, {2100, 200}},
        {"larger than the second screen", {0, 0, 1400, 1100}, {2000, 300, 800, 600}, second, {1920, 200}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(CenteredPosition(test.window, test.owner, test.screen), test.expected) << test.what;
}

TEST(DialogLook, FileDialogsHaveRoomForTheirColumnsWithinTheScreen)
{
    qtApp();
    const QFontMetrics metrics(QApplication::font());
    const QSize roomy = FileDialogSize(metrics, QSize(4000, 3000));
    // Name, size, type and date columns beside the side bar: well over the
    // toolkit's own first size.
    EXPECT_GT(roomy.width(), 80 * metrics.averageCharWidth());
    EXPECT_GT(roomy.height(), 20 * metrics.height());
    // Never more than most of a small screen.
    const QSize small = FileDialogSize(metrics, QSize(640, 480));
    EXPECT_LE(small.width(), 640);
    EXPECT_LE(small.height(), 480);
}

// A file dialog open on a folder being recorded into asks for the icons of
// its entries at every change, as the Library's panes do: from the same cache.
TEST(DialogLook, FileDialogsTakeTheirIconsFromTheProgramsCache)
{
    qtApp();
    InstallDialogLook();
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&files));
    EXPECT_NE(dynamic_cast<const CFileIconCache*>(files.iconProvider()), nullptr);
}

TEST(DialogLook, DialogWindowsHaveNoMinimiseOrMaximise)
{
    qtApp();
    InstallDialogLook();
    QMainWindow owner;
    owner.setGeometry(100, 80, 500, 400);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    // A dialog asked for with every button of a main window.
    QDialog dialog(&owner, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    dialog.resize(200, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowHandle()->flags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.frameGeometry().center(), owner.frameGeometry().center());
    dialog.hide();

    // A frameless window keeps its own frame and place.
    QDialog frameless(&owner, Qt::Dialog | Qt::FramelessWindowHint);
    frameless.setGeometry(10, 20, 120, 60);
    frameless.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frameless));
    EXPECT_EQ(frameless.pos(), QPoint(10, 20));
    EXPECT_TRUE(frameless.windowFlags() & Qt::FramelessWindowHint);
}

TEST(DialogLook, OwnerlessDialogsAndFileDialogsSitOverTheMainWindow)
{
    qtApp();
    InstallDialogLook();
    CWinApp app;
    auto owned = std::make_unique<QMainWindow>();
    QMainWindow* main = owned.get();
    app.m_pMainWnd = main;
    main->setGeometry(40, 30, 560, 420);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));

    QDialog tip;
    tip.resize(240, 120);
    tip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tip));
    EXPECT_EQ(tip.frameGeometry().center(), main->frameGeometry().center());

    QFileDialog& files = *new QFileDialog(main);
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&files));
    EXPECT_EQ(files.viewMode(), QFileDialog::Detail);
    const QRect screen = main->screen()->availableGeometry();
    const QSize wanted = FileDialogSize(files.fontMetrics(), screen.size());
    EXPECT_GE(files.width(), wanted.width());
    EXPECT_GE(files.height(), wanted.height());
    EXPECT_TRUE(screen.contains(files.frameGeometry()));
}

}  // namespace
