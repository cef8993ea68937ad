// The caption strip above the work area (pane 5): the name and icon of the
// active view on a dark band. A double click shows or hides the navigation
// column; a right click offers the View menu. UI thread only.
#pragma once

#include "app/framework/view.h"

#include <QWidget>

class CMainDirector;

class CLabelView : public QWidget, public CView {
    Q_OBJECT
public:
    explicit CLabelView(CMainDirector* pDirector, QWidget* parent = nullptr);
    ~CLabelView() override;

    // The caption of a view index; "" outside 0..4.
    static const char* GetViewCaption(int nViewId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CMainDirector* m_pDirector;
};
