/*
 * Wraps a QFileDialog behind Windows-style arguments and results. The constructor translates the
 * flags, default names and filter pairs into dialog settings; DoModal runs the dialog and stores
 * the chosen path, from which GetFileExt then cuts the extension.
 */
#include "views/radio/centered_file_dialog.h"

CCenteredFileDialog::CCenteredFileDialog(BOOL bOpen, const char* pszDefExt, const char* pszFileName,
                                         const char* pszInitialDir, DWORD dwFlags,
                                         const std::vector<std::pair<std::string, std::string>>& filter,
                                         QWidget* pParent)
    : m_dialog(pParent ? pParent->window() : nullptr)
{
    m_dialog.setOption(QFileDialog::DontUseNativeDialog);
    m_dialog.setAcceptMode(bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Without OFN_FILEMUSTEXIST an Open dialog also takes a typed name that does not exist yet, as
    // a Save dialog does.
    m_dialog.setFileMode(bOpen && (dwFlags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt asks before overwriting by default, so it is the missing flag that needs an action.
    if (!bOpen && !(dwFlags & OFN_OVERWRITEPROMPT))
        m_dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (pszDefExt)
        m_dialog.setDefaultSuffix(QString::fromUtf8(pszDefExt));
    // The directory goes first, so that a bare file name is selected inside it.
    if (pszInitialDir)
        m_dialog.setDirectory(QString::fromUtf8(pszInitialDir));
    if (pszFileName)
        m_dialog.selectFile(QString::fromUtf8(pszFileName));
    QStringList filters;
    for (const auto& [description, pattern] : filter)
        filters << NameFilter(description, pattern);
    m_dialog.setNameFilters(filters);
}

int CCenteredFileDialog::DoModal()
{
    // On cancel the path from an earlier run stays as it was.
    if (m_dialog.exec() != QDialog::Accepted || m_dialog.selectedFiles().isEmpty())
        return IDCANCEL;
    m_strPathName = m_dialog.selectedFiles().front().toStdString();
    return IDOK;
}

std::string CCenteredFileDialog::GetFileExt() const
{
    const size_t slash = m_strPathName.rfind('/');
    const size_t dot = m_strPathName.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.b/list" gives "", while
    // "/a.b/list.PLS" gives "PLS".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return m_strPathName.substr(dot + 1);
}

QString NameFilter(const std::string& description, const std::string& pattern)
{
    QString patterns = QString::fromStdString(pattern);
    // Qt separates patterns with blanks, so "*.pls;*.m3u" becomes "*.pls *.m3u".
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString text = QString::fromStdString(description);
    if (text.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
        return text;
    return text + QStringLiteral(" (") + patterns + QLatin1Char(')');
}
