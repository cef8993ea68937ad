// The column of four picture buttons at the left of the stream editor
// control: Split, Merge, Play and Stop, each with its tooltip. The buttons
// are drawn by the toolbar, not windows of their own; a click runs the
// control's action. UI thread only.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <array>
#include <string>

class CSplitToolbar;
class CStreamSplitter;

class CToolbarButton {
public:
    enum Picture { NORMAL = 0, HOT = 1, PRESSED = 2, DISABLED = 3 };

    CToolbarButton(int nCommand, const char* name);
    virtual ~CToolbarButton();

    // The normal picture when bEnable, else the disabled one; no redraw.
    void Enable(bool bEnable) { m_current = bEnable ? NORMAL : DISABLED; }
    bool IsEnabled() const { return m_current != DISABLED; }
    // Both edges belong to the button.
    bool HitTest(const QPoint& p) const;
    // Sets an enabled button's picture; true when it changed.
    bool SetPicture(Picture picture);

    QRect m_rect;
    int m_nCommand;
    std::string m_name;
    std::array<QPixmap, 4> m_pictures;
    Picture m_current = NORMAL;
};

class CSplitToolbar : public QWidget {
    Q_OBJECT
public:
    enum Command { ID_SPLIT = 1, ID_MERGE = 2, ID_PLAY = 3, ID_STOP = 4 };

    explicit CSplitToolbar(CStreamSplitter* pOwner, QWidget* parent = nullptr);
    ~CSplitToolbar() override;

    CToolbarButton& Button(int nCommand) { return m_buttons[nCommand - 1]; }
    const CToolbarButton& Button(int nCommand) const { return m_buttons[nCommand - 1]; }
    void OnButton(int nCommand);
    // The button under p, or null.
    CToolbarButton* ButtonAt(const QPoint& p);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CStreamSplitter* m_pOwner;
    std::array<CToolbarButton, 4> m_buttons;
};
