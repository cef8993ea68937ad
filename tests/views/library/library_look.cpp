// Not a test: shows the Library view filled the way a user would have it
// (a burn list of recordings, two streams in the editor, the folder panes on
// the recordings' folder) for look.sh to take a picture of. The modules are
// registered in a private hive in a temporary folder. With "burn" the CD
// writing dialog is open over it.
//   library_look FOLDER [SECONDS] [burn]
#include "views/library/editor_view.h"
#include "views/library/library_frame.h"
#include "views/library/library_view.h"
#include "views/library/write_cd_dlg.h"

#include "mp3_test_files.h"

#include "app/main_director.h"

#include "com/runtime.h"

#include "support/com_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: library_look FOLDER [SECONDS]\n");
        return 2;
    }
    const fs::path folder = fs::path(argv[1]) / "Aufnahmen";
    fs::create_directories(folder / "Sendungen über Nacht");
    setenv("ORVANE_REGISTRY", (fs::path(argv[1]) / "registry.reg").c_str(), 1);
    QApplication app(argc, argv);
    CoInitialize(nullptr);
    for (const char* module : {ORVANE_TAGPROBE_MODULE, ORVANE_ENGINE_MODULE, ORVANE_CUTDESK_MODULE})
        ocom::test::CallRegistrationEntry(module, false);

    const char* names[] = {"Morgenmagazin 06-00.mp3", "Jazz am Abend – Teil 1.mp3", "Nachrichten.mp3",
                           "Hörspiel Die Brücke.mp3"};
    const double seconds[] = {14, 31, 6, 22};
    for (int i = 0; i < 4; ++i) {
        library::test::TaggedMp3 spec;
        spec.seconds = seconds[i];
        library::test::makeTaggedMp3((folder / names[i]).string(), spec);
    }

    CMainDirector director;
    CLibraryFrame frame(nullptr, &director);
    frame.setWindowTitle("Orvane - Library");
    frame.resize(980, 700);
    frame.LibraryView()->OnInitialUpdate();
    frame.show();
    frame.EditorView()->CreateEditorItem();
    frame.ShellTree()->SelectPath(folder.string());
    for (const char* name : names)
        frame.LibraryView()->AddFile((folder / name).string());
    frame.LibraryView()->WaitIdle(60000);
    if (CEditorCntrItem* item = frame.EditorView()->GetItem()) {
        item->InsertFile(-1, folder / names[1]);
        item->InsertFile(-1, folder / names[3]);
        item->MovePointer(0, item->Streams()[0].size / 3);
    }
    std::unique_ptr<CWriteCDDlg> burn;
    if (argc > 3 && std::string(argv[3]) == "burn") {
        burn = std::make_unique<CWriteCDDlg>(frame.LibraryView(), &frame, &director);
        burn->LabelBox()->setCurrentText("Nachtprogramm");
        burn->show();
    }
    QTimer::singleShot(argc > 2 ? std::atoi(argv[2]) * 1000 : 8000, &app, &QApplication::quit);
    const int result = app.exec();
    frame.OnDestroy();
    return result;
}
