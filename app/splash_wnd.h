// The picture shown while the program starts: shaped and partly
// transparent, centred on the screen, with the program's version in its
// lower right corner. It closes itself after three seconds, or at once on a
// key or mouse button pressed anywhere in the program, which that press then
// does nothing else. At most one at a time. UI thread.
#pragma once

#include "win32/types.h"

#include <QFont>
#include <QImage>
#include <QObject>
#include <QWidget>

#include <string>

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 3000;
    static constexpr int kTextRightMargin = 22;
    static constexpr int kTextBottomMargin = 29;

    static void EnableSplash(BOOL bEnable);
    // Makes and shows the splash when splashes are allowed and none shows.
    static void ShowSplash(QWidget* pOwner);
    // TRUE when the event closed the splash and is to be swallowed.
    static BOOL FilterAppMessage(QEvent* event);
    static void HideSplash();
    static CSplashWnd* GetSplash();

    // The picture with the version drawn in; a null image without picture.
    static QImage RenderPicture(const std::string& version);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    explicit CSplashWnd(QWidget* pOwner);
    ~CSplashWnd() override;
    // No longer the splash: the timer, the event filter and the director's
    // flag go.
    void Detach();

    std::string m_strVersion;
    int m_nTimer = 0;
};
