// Puts the equalizer dialog and the navigator's busy animation on the
// screen as a user sees them, for look.sh to take pictures of: the controls
// registered in a private hive, eq.xml with a state to show, the busy
// animation hosted as the navigator hosts it. Prints "ready" once both are
// up and stays until its input closes or a bound passes.
#include "views/equalizer/equalizer_dlg.h"

#include "VectorstageLib.h"
#include "movie/ax_window.h"
#include "movie/movie.h"
#include "movie/resource.h"

#include "com/runtime.h"
#include "win32/module.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

MOVIE_RESOURCE(228, "SWF", movie::kBusyMovie)

namespace {

constexpr int kBoundMs = 30000;

bool Register(const char* path)
{
    HMODULE module = LoadLibrary(path);
    auto entry = module ? ocom::FunctionCast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    const bool done = entry && SUCCEEDED(entry());
    if (module)
        FreeLibrary(module);
    return done;
}

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/orvane-look-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string home = folder;
    setenv("ORVANE_REGISTRY", (home + "/registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", home.c_str(), 1);
    std::ofstream(home + "/eq.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<equalizer onoff=\"1\" preamp=\"-4\"><band name=\"60\" "
           "value=\"14\"/><band name=\"170\" value=\"10\"/><band name=\"310\" value=\"4\"/><band name=\"600\" "
           "value=\"0\"/><band name=\"1000\" value=\"-6\"/><band name=\"3000\" value=\"-3\"/><band name=\"6000\" "
           "value=\"5\"/><band name=\"12000\" value=\"12\"/><band name=\"14000\" value=\"18\"/><band name=\"16000\" "
           "value=\"25\"/></equalizer>\n";

    QApplication application(argc, argv);
    CoInitialize(nullptr);
    if (!Register(TONEPANEL_MODULE) || !Register(VECTORSTAGE_MODULE)) {
        std::fprintf(stderr, "the control modules did not register\n");
        return 1;
    }

    // The navigator's link list with its busy animation: a square in the
    // middle, half the smaller side across, on the window colour.
    QWidget links;
    links.setWindowTitle(QStringLiteral("Links"));
    links.setGeometry(420, 60, 360, 240);
    links.setAutoFillBackground(true);
    links.setBackgroundRole(QPalette::Base);
    const int r = std::min(links.width() / 2, links.height() / 2) / 2;
    auto* busy = new movie::CAxWindow(&links);
    busy->setGeometry(links.width() / 2 - r, links.height() / 2 - r, 2 * r, 2 * r);
    links.show();
    if (FAILED(busy->CreateControl(kWFRCtrlProgId))) {
        std::fprintf(stderr, "the busy animation could not be made\n");
        return 1;
    }
    CComPtr<IWFRCtrl> control;
    busy->QueryControl(&control);
    std::string moviePath;
    if (!control || !movie::ExtractResourceToTempFile(228, "SWF", &moviePath))
        return 1;
    const QColor window = links.palette().color(QPalette::Base);
    control->put_Movie(CComBSTR(moviePath.c_str()));
    control->put_ScaleMode(NoBorder);
    control->put_AlignMode(CComBSTR("LT"));
    control->put_Quality(QAutoHigh);
    control->put_BackgroundColor(static_cast<LONG>((window.red() << 16) | (window.green() << 8) | window.blue()));
    std::remove(moviePath.c_str());

    WINDOWPLACEMENT placement{};
    placement.rcNormalPosition = {60, 60, 316, 188};
    CEqualizerDlg* dialog = CEqualizerDlg::Create(nullptr, &placement, nullptr);
    if (!dialog) {
        std::fprintf(stderr, "the equalizer dialog could not be made\n");
        return 1;
    }
    SetWindowPlacement(dialog, &placement);

    QTimer::singleShot(1500, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(kBoundMs, &application, &QApplication::quit);
    const int result = application.exec();
    delete dialog;
    control.Release();
    delete busy;
    CoUninitialize();
    std::filesystem::remove_all(home);
    return result;
}
