// The program's Open and Save dialog: a file dialog filled from a few
// arguments, owned by the window of its parent. The application's dialog
// look (app/dialog_look.h) opens it in its detail view, large enough for
// its columns, centred on that window and kept inside its screen. The
// station list's Open and Save commands use it. UI thread, modal.
#pragma once

#include "app/services/view_factories.h"
#include "win32/types.h"

#include <QFileDialog>

#include <string>
#include <utility>
#include <vector>

// Flags of the dialog that are honoured here.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CCenteredFileDialog {
public:
    // filter: description and pattern pairs ("Play List (*.pls)", "*.pls");
    // a description that names its pattern already is shown as it is.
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
    std::string m_strPathName;
};

// The name filter a description and pattern pair shows as: the description,
// with the pattern in brackets unless the description ends in it already.
QString NameFilter(const std::string& description, const std::string& pattern);
