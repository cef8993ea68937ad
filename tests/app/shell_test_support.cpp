/*
 * Registers the COM servers the shell needs and runs the application's loop around a test body
 * that a timer starts, with a watchdog bounding the whole run.
 */
#include "shell_test_support.h"

#include "qt_app.h"

#include <QTest>
#include <QTimer>

void RegisterShellServers()
{
    ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
    ASSERT_EQ(capturehub::test::RegisterRipperDoubles(true, true), S_OK);
}

int RunWithMainWindow(CDunmereApp& app, const std::function<void(CMainFrame* frame)>& body, int boundMs)
{
    qtApp();
    // Queued before Run() but fired by its event loop. Without a CMainFrame the body is skipped
    // and nothing here closes the application.
    QTimer::singleShot(0, [&] {
        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
        if (!frame)
            return;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
        body(frame);
        if (app.m_pMainWnd)
            app.m_pMainWnd->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the application ran too long";
        QCoreApplication::exit(1);
    });
    watchdog.start(boundMs);
    return app.Run();
}

std::string ProfileKey(const std::string& section) { return "Software\\Quellix\\Orvane\\" + section; }
