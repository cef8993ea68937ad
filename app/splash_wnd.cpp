/*
 * Shows a start picture with the version drawn on it and takes it away after a time or at the
 * first key press, mouse press or close event. g_pSplash holds the one live splash: the
 * constructor sets it, tells the director, installs the application's event filter and starts the
 * timer, and Detach undoes all of this. EnableSplash must come before ShowSplash, as the flag
 * starts out FALSE.
 */
#include "app/splash_wnd.h"

#include "app/dunmere_app.h"

#include <QApplication>
#include <QBitmap>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>

namespace {

constexpr const char* kPicture = ":/orvane/splash.svg";
constexpr QRgb kTextColour = qRgb(245, 206, 122);
constexpr int kFontPixels = 10;

BOOL g_bShowSplash = FALSE;
CSplashWnd* g_pSplash = nullptr;

// Gives the splash the first look at every event of the program.
class SplashFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override { return CSplashWnd::FilterAppMessage(event); }
};

// Installing and removing must name the same filter object, hence the single static one.
SplashFilter& splashFilter()
{
    static SplashFilter filter;
    return filter;
}

QFont splashFont()
{
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(kFontPixels);
    font.setBold(true);
    return font;
}

void setSplashVisible(BOOL bVisible)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->SetSplashVisible(bVisible);
}

}  // namespace

void CSplashWnd::EnableSplash(BOOL bEnable) { g_bShowSplash = bEnable; }

CSplashWnd* CSplashWnd::GetSplash() { return g_pSplash; }

// Gives a null image when the picture cannot be loaded, and the bare picture for an empty version.
QImage CSplashWnd::RenderPicture(const std::string& version)
{
    QImage picture(QString::fromUtf8(kPicture));
    if (picture.isNull())
        return picture;
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!version.empty()) {
        QPainter painter(&picture);
        const QFont font = splashFont();
        const QFontMetrics metrics(font);
        const QString text = QString::fromStdString(version);
        const int x = picture.width() - metrics.horizontalAdvance(text) - kTextRightMargin;
        // The top of the text lies two line heights and the margin above the lower edge; drawText
        // wants the baseline, so the ascent is added.
        const int y = picture.height() - 2 * metrics.height() - kTextBottomMargin;
        painter.setFont(font);
        painter.setPen(QColor(kTextColour));
        painter.drawText(x, y + metrics.ascent(), text);
    }
    return picture;
}

void CSplashWnd::ShowSplash(QWidget* pOwner)
{
    if (!g_bShowSplash || g_pSplash)
        return;
    auto* splash = new CSplashWnd(pOwner);
    const QImage picture = RenderPicture(splash->m_strVersion);
    // The constructor has already registered the splash; deleting it undoes that through Detach.
    if (picture.isNull()) {
        delete splash;
        return;
    }
    splash->setFixedSize(picture.size());
    // Shaped also where no compositor blends the transparent corners.
    splash->setMask(QBitmap::fromImage(picture.createAlphaMask()));
    // Needs the fixed size set above. A 400 by 300 picture on a 1920 by 1080 screen at the origin
    // goes to 959 - 199 = 760, 539 - 149 = 390.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        splash->move(screen->geometry().center() - splash->rect().center());
    splash->show();
    // Paints at once instead of waiting for the event loop.
    splash->repaint();
}

// TRUE swallows the event, so the key or click that removes the splash does not reach its target.
BOOL CSplashWnd::FilterAppMessage(QEvent* event)
{
    if (!g_pSplash)
        return FALSE;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::Close: HideSplash(); return TRUE;
    default: return FALSE;
    }
}

void CSplashWnd::HideSplash()
{
    if (!g_pSplash)
        return;
    CSplashWnd* splash = g_pSplash;
    // Detached before hiding, so events caused by hide no longer find a splash to filter for.
    splash->Detach();
    splash->hide();
    // It may be the receiver of the event being filtered.
    splash->deleteLater();
}

// Runs from HideSplash and again from the destructor. The first test makes the second run
// harmless, even if a new splash has been shown in between.
void CSplashWnd::Detach()
{
    if (g_pSplash != this)
        return;
    if (m_nTimer)
        killTimer(m_nTimer);
    m_nTimer = 0;
    qApp->removeEventFilter(&splashFilter());
    g_pSplash = nullptr;
    setSplashVisible(FALSE);
}

CSplashWnd::CSplashWnd(QWidget* pOwner)
    : QWidget(pOwner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    CDunmereApp::GetProductVersion(m_strVersion);
    g_pSplash = this;
    setSplashVisible(TRUE);
    qApp->installEventFilter(&splashFilter());
    m_nTimer = startTimer(kTimerMs, Qt::PreciseTimer);
}

CSplashWnd::~CSplashWnd() { Detach(); }

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode replaces the pixels together with their alpha, so transparent corners stay
    // transparent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, RenderPicture(m_strVersion));
}

void CSplashWnd::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_nTimer)
        HideSplash();
}
