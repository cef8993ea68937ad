// Shows the scheduler's dialogs as a user meets them and saves a picture of
// each (and of the whole screen, with look.sh) into the folder given, so
// someone can look at them. Nothing is powered off: the power control here
// refuses every action.
#include "views/scheduler/shut_down_dlg.h"
#include "views/scheduler/schedule_entry.h"
#include "views/scheduler/sys_auth_dlg.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

class NoPower : public power::IPowerControl {
public:
    power::Permission Can(power::PowerAction) override { return power::Permission::No; }
    bool Do(power::PowerAction, std::string* error) override
    {
        *error = "not in this program";
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    NoPower power;

    CSysAuthDlg account(nullptr);
    account.m_strAccountPassword = "secret";
    account.move(40, 40);
    account.show();
    CShutDownDlg* countdown = CShutDownDlg::Open(SHUTDOWN_HIBERNATE, 30, nullptr, &power);
    countdown->move(40, 360);
    CShutDownDlg* refused = CShutDownDlg::Open(SHUTDOWN_POWEROFF, 0, nullptr, &power);
    refused->move(420, 360);
    refused->OnTimer(CShutDownDlg::kCountdownTimer);

    QTimer::singleShot(1500, [&] {
        bool saved = account.grab().save(folder + "/account.png");
        saved = countdown->grab().save(folder + "/countdown.png") && saved;
        saved = refused->grab().save(folder + "/refused.png") && saved;
        std::printf("%s\n", saved ? "saved" : "not saved");
        std::fflush(stdout);
    });
    QTimer::singleShot(4000, &application, &QApplication::quit);
    return application.exec();
}
