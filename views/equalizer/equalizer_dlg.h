// The equalizer dialog: a borderless modeless window whose whole face is the
// equalizer control. The panel's commands go to the rippers manager's
// equalizer; when the panel asks ("show") it gets the state of eq.xml and
// the dialog appears; presets come from EQPresets.xml. The equalizer writes
// eq.xml when the dialog goes and after each preset. The director makes and
// closes it (through the factory the program registers) and keeps its
// placement; its preset commands are routed to it. UI thread only.
#pragma once

#include "app/framework/cmd_target.h"
#include "app/framework/window_placement.h"

#include "TaplineLib.h"
#include "TonepanelLib.h"
#include "com/dispevent.h"
#include "com/ptr.h"
#include "movie/ax_window.h"

#include <QDialog>

#include <string>

class CEqualizerDlg : public QDialog, public CCmdTarget {
public:
    // The control of the dialog's template, and the preset menu's commands
    // the director routes here.
    static constexpr int kControlId = 1216;
    static constexpr UINT kFirstPresetCommand = 1024;
    static constexpr UINT kLastPresetCommand = 1061;

    // pPlacement receives the window's placement when it goes (may be null);
    // the equalizer is pRippersManager's (may be null: the panel still
    // works, and nothing reaches an equalizer).
    CEqualizerDlg(QWidget* pParent, WINDOWPLACEMENT* pPlacement, IXStreamRipper* pRippersManager);
    // A dialog deleted before it went writes its placement and eq.xml now.
    ~CEqualizerDlg() override;

    // The director's factory: a new hidden dialog, or null, with a line in
    // the program's log, when its control cannot be made.
    static CEqualizerDlg* Create(QWidget* pParent, WINDOWPLACEMENT* pPlacement, IXStreamRipper* pRippersManager);

    // Takes the manager's equalizer; TRUE when there is one.
    BOOL OnInitDialog();
    // One command of the panel (names compared without regard to case).
    void OnFSCommand(const std::string& command, const std::string& args);
    // Escape, and the panel's "quit": the window goes.
    void OnCancel();

    // The panel's control, null when it could not be made.
    IEqualizer* GetEqualizerControl() const { return m_pControl; }
    bool HasEqualizer() const { return m_pEqualizer != nullptr; }

    // The panel's events.
    OCOM_SINK_TABLE(CEqualizerDlg)
    OCOM_DISP_METHOD(1, "OnReadyStateChange", OnReadyStateChange)
    OCOM_DISP_METHOD(2, "OnFSCommand", OnFSCommandEvent)
    OCOM_END_DISPATCH_TABLE();
    HRESULT OnFSCommandEvent(BSTR command, BSTR args);
    HRESULT OnReadyStateChange(LONG) { return S_OK; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnShow();
    // The preset menu, at the screen place "x$y" of args.
    void OnPresets(const std::string& args);
    // The preset at nIndex of EQPresets.xml, band by band, then eq.xml
    // written and the panel shown the new state; an index past the last
    // preset does nothing.
    void ApplyPreset(size_t nIndex);
    // Stores the placement (OnDestroy), lets the control go, has the
    // equalizer write eq.xml (PostNcDestroy); the dialog is deleted later
    // when bDelete.
    void DestroyWindow(bool bDelete);

    WINDOWPLACEMENT* m_pPlacement;
    CComPtr<IXStreamRipper> m_pRippersManager;
    CComPtr<IXEqulazer> m_pEqualizer;
    movie::CAxWindow* m_pHost;
    CComPtr<IEqualizer> m_pControl;
    CDispEventSink<CEqualizerDlg, &DIID__IEqualizerEvents> m_sink{this};
    bool m_bDestroyed = false;
};
