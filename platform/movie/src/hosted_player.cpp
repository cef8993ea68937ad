// The hosted player of a windowed control.
#include "movie/hosted_player.h"

#include "movie/ax_window.h"

#include "com/connection.h"

namespace movie {

// The host has no parent, so nothing deletes it automatically; it is created without being shown.
QWidget* CreateHiddenHost(const char* title)
{
    auto* host = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    host->setWindowTitle(QString::fromUtf8(title));
    host->resize(0, 0);
    return host;
}

CHostedPlayer::CHostedPlayer(CContainedWindow::Handler playerWindowHook) : m_wndPlayer(std::move(playerWindowHook)) {}

CHostedPlayer::~CHostedPlayer() { TearDown(); }

// Returns 0 on success and -1 on failure. An empty host pointer is filled with a new hidden host,
// which remains with the caller even if a later step fails.
int CHostedPlayer::CreateFlash(QPointer<QWidget>* host, IDispatch* sink)
{
    if (!host)
        return -1;
    if (!*host)
        *host = CreateHiddenHost();
    if (m_spPlayer)
        TearDown();  // the host stays

    CComPtr<IClassFactory> factory;
    if (FAILED(MoviePlayerGetClassObject(CLSID_MoviePlayer, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return -1;
    CComPtr<IDispatch> player;
    if (FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&player))))
        return -1;
    if (FAILED(AtlAxAttachControl(player, *host)))
        return -1;
    // Stored before the sink is connected, so that TearDown can detach the player if connecting
    // fails.
    m_spPlayer = player;
    m_host = *host;
    if (sink) {
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        if (FAILED(player.QueryInterface(&container)) ||
            FAILED(container->FindConnectionPoint(DIID__IMoviePlayerEvents, &point)) ||
            FAILED(point->Advise(sink, &m_dwCookie))) {
            TearDown();
            return -1;
        }
        m_eventPoint = point;
    }

    CComPtr<IOleWindow> oleWindow;
    QWidget* window = nullptr;
    // The hook is optional: a player that gives no window still counts as created.
    if (SUCCEEDED(player.QueryInterface(&oleWindow)) && SUCCEEDED(oleWindow->GetWindow(&window)) && window)
        m_wndPlayer.SubclassWindow(window);

    m_spTypeInfo = GetPlayerTypeInfo();
    return 0;
}

// The popup goes first, then the player; a null or empty popup just skips the deletion.
void CHostedPlayer::DestroyFlash(QPointer<QWidget>* popup)
{
    if (popup && *popup) {
        delete popup->data();
        *popup = nullptr;
    }
    TearDown();
}

// Resetting both point and cookie makes a repeated call do nothing.
void CHostedPlayer::Unadvise()
{
    if (m_eventPoint && m_dwCookie)
        m_eventPoint->Unadvise(m_dwCookie);
    m_eventPoint.Release();
    m_dwCookie = 0;
}

// Events are cut off first, so the sink is not called through this connection while the player is
// detached and released. It also copes with a half-finished CreateFlash, since members not yet set
// are skipped or cleared.
void CHostedPlayer::TearDown()
{
    Unadvise();
    m_wndPlayer.UnsubclassWindow();
    m_spTypeInfo = nullptr;
    if (m_host)
        AtlAxDetachControl(m_host);
    m_host = nullptr;
    m_spPlayer.Release();
}

}  // namespace movie
