// Pumps the UI thread's win32 message queue from Qt's event loop: the queue's
// eventfd wakes a socket notifier, and a timer follows the queue's next win32
// timer. Works inside modal dialogs and nested loops, since those run the same
// Qt loop. Made once on the UI thread by the application.
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

class CMessagePump : public QObject {
    Q_OBJECT
public:
    explicit CMessagePump(QObject* parent = nullptr);
    ~CMessagePump() override;

    // Serves sent messages and dispatches posted ones and due timers. WM_QUIT
    // ends Qt's loop with its exit code.
    void Pump();

private:
    void ScheduleTimer();

    int m_eventFd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    QTimer m_timer;
};
