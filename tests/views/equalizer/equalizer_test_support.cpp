/*
 * Opens equalizer dialogs for the tests and reads their panels. StartQt has to come first, since
 * the waiting here runs in Qt's loop, and RegisterPanel before a dialog can host the control.
 * PanelOf and StateOf then both reach the panel through the dialog's GetEqualizerControl.
 */
#include "equalizer_test_support.h"

#include "platform/movie/equalizer_panel.h"

#include "app/app_paths.h"
#include "support/qt_test_app.h"

#include "support/com_test_support.h"

#include <QThread>

namespace equalizer::test {

void StartQt()
{
    orvane::test::qtTestApp();
    // Static, so repeated calls share one pump.
    static CMessagePump* pump = new CMessagePump;  // lives with the program, as the application's does
    (void)pump;
}

HRESULT RegisterPanel() { return ocom::test::CallRegistrationEntry(TONEPANEL_MODULE, false); }

bool RunUntil(const std::function<bool()>& done, int boundMs) { return orvane::test::qtRunUntil(done, boundMs); }

QPointer<CEqualizerDlg> OpenDialog(IXStreamRipper* manager, WINDOWPLACEMENT* placement)
{
    QPointer<CEqualizerDlg> dialog = CEqualizerDlg::Create(nullptr, placement, manager);
    if (!dialog)
        return nullptr;
    // Placed hidden, so the wait below succeeds only once the panel has had the dialog shown.
    placement->showCmd = SW_HIDE;
    SetWindowPlacement(dialog, placement);
    // The dialog may be deleted during the wait, hence the null check.
    if (!RunUntil([&] { return dialog && dialog->isVisible(); }))
        return nullptr;
    return dialog;
}

QWidget* PanelOf(CEqualizerDlg* dialog)
{
    CComQIPtr<IOleWindow> oleWindow(dialog ? dialog->GetEqualizerControl() : nullptr);
    QWidget* window = nullptr;
    if (!oleWindow || FAILED(oleWindow->GetWindow(&window)) || !window)
        return nullptr;
    const auto children = window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.front();
}

PanelState StateOf(CEqualizerDlg* dialog)
{
    PanelState state;
    IEqualizer* control = dialog ? dialog->GetEqualizerControl() : nullptr;
    for (size_t i = 0; i < state.size(); ++i) {
        // Entry 0 is enable and entry i is slider i - 1, so entry 4 is slider 3. An unreadable
        // variable leaves a marker that fails the comparison.
        const char* name = i == 0 ? "enable" : movie::test::kPanelSliders[i - 1];
        CComVariant value;
        if (control && SUCCEEDED(control->GetVar(CComBSTR(name), &value)) && SUCCEEDED(value.ChangeType(VT_BSTR)))
            state[i] = ocom::FromBSTR(value.bstrVal);
        else
            state[i] = "<none>";
    }
    return state;
}

std::string ProgramFile(const std::string& name) { return GetProgramFolder() + "/" + name; }

}  // namespace equalizer::test
