// The framework's view: a command target inside a frame that is told once
// when the frame's layout is complete (OnInitialUpdate) and once when the
// frame goes, before any window is deleted (OnDestroy). The frame sends both
// to every view below it, parents before children. UI thread only.
#pragma once

#include "app/framework/cmd_target.h"

class QWidget;

class CView : public CCmdTarget {
public:
    CView();
    ~CView() override;

    virtual void OnInitialUpdate();
    virtual void OnDestroy();

    BOOL IsInitialized() const { return m_bInitialized; }
    BOOL IsDestroyed() const { return m_bDestroyed; }

private:
    friend void SendInitialUpdate(QWidget* root);
    friend void SendDestroy(QWidget* root);
    BOOL m_bInitialized = FALSE;
    BOOL m_bDestroyed = FALSE;
};

// OnInitialUpdate to root and every view below it that has not had it.
void SendInitialUpdate(QWidget* root);
// OnDestroy to root and every view below it that has not had it.
void SendDestroy(QWidget* root);
