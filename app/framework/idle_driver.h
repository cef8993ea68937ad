// Idle time for the UI thread: once Qt's loop has handled what was waiting
// after any event, the idle handler runs with a count that starts at 0 and
// goes up while the handler asks for more. A quiet loop runs it no more.
// Made once on the UI thread by the application.
#pragma once

#include "win32/types.h"

#include <QObject>
#include <QTimer>

#include <functional>

class CIdleDriver : public QObject {
    Q_OBJECT
public:
    // Returns TRUE to be called again with the next count.
    using IdleHandler = std::function<BOOL(LONG lCount)>;

    explicit CIdleDriver(IdleHandler onIdle, QObject* parent = nullptr);
    ~CIdleDriver() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunIdle();

    IdleHandler m_onIdle;
    QTimer m_timer;
    LONG m_lCount = 0;
    bool m_bInIdle = false;
};
