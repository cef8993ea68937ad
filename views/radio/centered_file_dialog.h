// The program's Open and Save dialog: a file dialog filled from a few
// arguments that opens centred on its owner window, kept inside the screen.
// The station list's Open and Save commands use it. UI thread, modal.
#pragma once

#include "app/services/view_factories.h"
#include "win32/types.h"

#include <QFileDialog>
#include <QRect>
#include <QSize>

#include <string>
#include <utility>
#include <vector>

// Flags of the dialog that are honoured here.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CCenteredFileDialog {
public:
    // filter: description and pattern pairs ("Play List(*.pls)", "*.pls").
    CCenteredFileDialog(BOOL bOpen, const char* pszDefExt, const char* pszFileName, const char* pszInitialDir,
                        DWORD dwFlags, const std::vector<std::pair<std::string, std::string>>& filter,
                        QWidget* pParent);

    // IDOK when the user chose a file, else IDCANCEL.
    int DoModal();
    std::string GetPathName() const { return m_strPathName; }
    // The chosen name's extension without its dot, as typed; "" when it has none.
    std::string GetFileExt() const;
    QFileDialog& GetDialog() { return m_dialog; }

private:
    QFileDialog m_dialog;
    QWidget* m_pOwner;
    std::string m_strPathName;
};

// Where a window of size window lands centred on owner, kept inside screen.
QPoint CenteredPosition(const QRect& window, const QRect& owner, const QSize& screen);
// Moves window to that place over owner, on the owner's screen.
void CenterWindowOnOwner(QWidget* window, QWidget* owner);
