#include "app/framework/idle_driver.h"

#include <QCoreApplication>

CIdleDriver::CIdleDriver(IdleHandler onIdle, QObject* parent) : QObject(parent), m_onIdle(std::move(onIdle))
{
    // A zero timer fires once the events waiting now have been handled.
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &CIdleDriver::RunIdle);
    QCoreApplication::instance()->installEventFilter(this);
    m_timer.start();
}

CIdleDriver::~CIdleDriver()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool CIdleDriver::eventFilter(QObject* watched, QEvent* event)
{
    // Our own timer, and what the idle handler itself causes synchronously,
    // are not new work.
    if (watched != &m_timer && !m_bInIdle && !m_timer.isActive()) {
        m_lCount = 0;
        m_timer.start();
    }
    return QObject::eventFilter(watched, event);
}

void CIdleDriver::RunIdle()
{
    m_bInIdle = true;
    const BOOL more = m_onIdle(m_lCount);
    m_bInIdle = false;
    if (more) {
        ++m_lCount;
        m_timer.start();
    }
}
