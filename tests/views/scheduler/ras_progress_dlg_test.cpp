#include "views/scheduler/ras_progress_dlg.h"

#include "support/private_bus.h"
#include "support/qt_test_app.h"

#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using orvane::test::qtRunUntil;

namespace {

class RecordingObserver : public IRASObserver {
public:
    void OnRASConnected(int nTaskId) override { connected.push_back(nTaskId); }
    void OnRASConnectFailed(DWORD dwError, int nTaskId) override { failed.emplace_back(dwError, nTaskId); }
    std::vector<int> connected;
    std::vector<std::pair<DWORD, int>> failed;
};

class RasProgressDlg : public ::testing::Test {
protected:
    void SetUp() override { orvane::test::qtTestApp(); }

    void startNetworkManager(const std::string& parameters)
    {
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(bus.startMock(NM_MOCK_TEMPLATE, "org.freedesktop.NetworkManager", parameters));
        service = ras::CreateNetworkManagerRas();
    }

    // A dialog whose countdown ticks only by hand.
    QPointer<CRASProgressDlg> open(const std::string& entry, UINT attempts, int taskId)
    {
        auto* dialog = CRASProgressDlg::Open(entry, attempts, taskId, nullptr, service.get());
        dialog->SetTickPeriod(3600 * 1000);
        EXPECT_TRUE(dialog->AddObserver(&observer));
        EXPECT_FALSE(dialog->AddObserver(&observer));
        return dialog;
    }

    static bool gone(const QPointer<CRASProgressDlg>& dialog)
    {
        return qtRunUntil([&] {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        });
    }

    int activations() const
    {
        const std::string log = bus.callLog();
        int count = 0;
        for (size_t at = log.find("ActivateConnection"); at != std::string::npos;
             at = log.find("ActivateConnection", at + 1))
            ++count;
        return count;
    }

    std::vector<std::string> activeNames()
    {
        std::vector<ras::RASCONN> conns;
        EXPECT_EQ(service->RasEnumConnections(&conns), 0u);
        std::vector<std::string> names;
        for (const auto& conn : conns)
            names.push_back(conn.szEntryName);
        return names;
    }

    orvane::test::PrivateBus bus;
    std::unique_ptr<ras::IRasService> service;
    RecordingObserver observer;
};

}  // namespace

// The first dial comes up: the observers hear the entry's number once, the
// window goes and the connection stays up.
TEST_F(RasProgressDlg, AConnectionUpOnTheFirstDialClosesTheDialogAndStaysUp)
{
    startNetworkManager(R"({"connections": {"Office DSL": "succeed"}})");
    QPointer<CRASProgressDlg> dialog = open("Office DSL", 99, 7);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Connecting Office DSL...");
    EXPECT_EQ(dialog->GetStatus(), "Connecting...");
    EXPECT_FALSE(dialog->DialButton()->isVisible());
    ASSERT_TRUE(qtRunUntil([&] { return dialog && dialog->GetStatus() == "Connecting device..."; }));
    // A state the dialog does not name leaves the text as it was.
    dialog->OnRASDialEvent(ras::RASCS_AllDevicesConnected, 0);
    EXPECT_EQ(dialog->GetStatus(), "Connecting device...");
    ASSERT_TRUE(gone(dialog));
    EXPECT_EQ(observer.connected, std::vector<int>{7});
    EXPECT_TRUE(observer.failed.empty());
    EXPECT_EQ(activeNames(), std::vector<std::string>{"Office DSL"});
    EXPECT_EQ(bus.callLog().find("DeactivateConnection"), std::string::npos);
}

// Three attempts on a line that always fails: every failure is reported and
// shown, ten seconds are counted down after the first and the second, and
// after the third only Cancel is left.
TEST_F(RasProgressDlg, FailedDialsAreRetriedAfterACountdownUntilTheAttemptsAreUsed)
{
    startNetworkManager(R"({"connections": {"Bad login": "fail:10"}})");
    QPointer<CRASProgressDlg> dialog = open("Bad login", 3, 4);
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(qtRunUntil([&] { return observer.failed.size() == attempt; }));
        EXPECT_EQ(observer.failed.back(), std::make_pair(ras::ERROR_AUTHENTICATION_FAILURE, 4));
        EXPECT_EQ(dialog->GetError(), "Error(691): The login or password was refused");
        EXPECT_TRUE(dialog->DialButton()->isVisible());
        EXPECT_EQ(dialog->GetAttempts(), attempt);
        EXPECT_LT(dialog->DialButton()->geometry().right(), dialog->CancelButton()->geometry().left());
        if (attempt == 3)
            break;
        EXPECT_TRUE(dialog->IsCounting());
        EXPECT_TRUE(dialog->DialButton()->isEnabled());
        for (int second = 9; second >= 1; --second) {
            dialog->OnTimer(CRASProgressDlg::ID_TIMER_REDIAL);
            EXPECT_EQ(dialog->GetRedial(), "Redial in " + std::to_string(second) + " sec");
        }
        dialog->OnTimer(CRASProgressDlg::ID_TIMER_REDIAL);
        EXPECT_FALSE(dialog->DialButton()->isVisible());
        EXPECT_TRUE(dialog->GetError().empty());
    }
    EXPECT_FALSE(dialog->IsCounting());
    EXPECT_FALSE(dialog->DialButton()->isEnabled());
    EXPECT_EQ(activations(), 3);
    EXPECT_TRUE(activeNames().empty());
    EXPECT_TRUE(dialog->isVisible());
    dialog->CancelButton()->click();
    ASSERT_TRUE(gone(dialog));
    EXPECT_EQ(observer.failed.back(), std::make_pair(kDialCancelled, 4));
}

// Cancel during a countdown stops it, tells the observers -1 and closes;
// Dial during a countdown dials at once and counts as an attempt.
TEST_F(RasProgressDlg, DialAndCancelDuringTheCountdown)
{
    startNetworkManager(R"({"connections": {"Slow": "fail:6"}})");
    QPointer<CRASProgressDlg> dialog = open("Slow", 5, 2);
    ASSERT_TRUE(qtRunUntil([&] { return observer.failed.size() == 1; }));
    dialog->OnTimer(CRASProgressDlg::ID_TIMER_REDIAL);
    dialog->DialButton()->click();
    EXPECT_EQ(dialog->GetAttempts(), 2u);
    EXPECT_FALSE(dialog->IsCounting());
    ASSERT_TRUE(qtRunUntil([&] { return observer.failed.size() == 2; }));
    EXPECT_TRUE(dialog->IsCounting());
    dialog->close();
    ASSERT_TRUE(gone(dialog));
    ASSERT_EQ(observer.failed.size(), 3u);
    EXPECT_EQ(observer.failed.back(), std::make_pair(kDialCancelled, 2));
    EXPECT_EQ(activations(), 2);
}

// Cancel while a dial runs hangs it up.
TEST_F(RasProgressDlg, CancelWhileDiallingHangsUp)
{
    startNetworkManager(R"({"connections": {"Stuck": "hang"}})");
    QPointer<CRASProgressDlg> dialog = open("Stuck", 1, 3);
    ASSERT_TRUE(qtRunUntil([&] { return activeNames().size() == 1; }));
    dialog->CancelButton()->click();
    ASSERT_TRUE(gone(dialog));
    EXPECT_TRUE(activeNames().empty());
    EXPECT_EQ(observer.failed, (std::vector<std::pair<DWORD, int>>{{kDialCancelled, 3}}));
    EXPECT_TRUE(observer.connected.empty());
}

// A connection that is no longer there fails like any attempt (the run would
// otherwise wait for ever); a dialog for a run nobody watches closes once its
// attempts are used up.
TEST_F(RasProgressDlg, AMissingConnectionFailsAndAnUnwatchedDialogClosesAtTheEnd)
{
    startNetworkManager(R"({"connections": {"Office DSL": "succeed"}})");
    QPointer<CRASProgressDlg> dialog = open("Deleted profile", 1, 9);
    dialog->SetCloseWhenExhausted(true);
    ASSERT_TRUE(gone(dialog));
    EXPECT_EQ(observer.failed, (std::vector<std::pair<DWORD, int>>{{ras::ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, 9}}));
    EXPECT_EQ(activations(), 0);
}
