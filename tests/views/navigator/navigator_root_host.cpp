// The program's navigator host making its first browser control and showing
// a page, as its own process, for the test of the web engine run as root:
// prints the host's log lines ("log: ...") and "loaded" once the page is
// shown, and exits 0; 3 when no control could be made, 4 after a minute.
#include "views/navigator/navigator_host.h"

#include "browser/browser_control.h"
#include "com/ptr.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>

namespace {

constexpr int kBoundMs = 60000;

class PrintingHost : public CNavigatorHost {
public:
    void AddLogEntry(const std::string& text, int, BOOL) override
    {
        std::printf("log: %s\n", text.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    browser::PrepareApplication();
    QApplication application(argc, argv);
    PrintingHost host;
    CComPtr<IUnknown> control;
    if (FAILED(host.CreateBrowserControl(nullptr, &control)) || !control)
        return 3;
    auto* view = qobject_cast<QWebEngineView*>(browser::ControlWidget(control));
    if (!view)
        return 3;
    QObject::connect(view, &QWebEngineView::loadFinished, [](bool) {
        std::printf("loaded\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    QTimer::singleShot(kBoundMs, [] { QCoreApplication::exit(4); });
    view->resize(320, 240);
    view->show();
    view->setHtml(QStringLiteral("<p>a page</p>"));
    const int result = application.exec();
    control.Release();
    return result;
}
