// The login dialog ("Media login required") the station list shows when a
// stream asks for a user name and password and its row holds none. Modal,
// for one request; the caller reads the entered pair after OK. UI thread.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;

class CAuthDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids of the dialog (also the object names of its controls).
    static constexpr int IDC_SERVER = 1072;
    static constexpr int IDC_REALM = 1075;
    static constexpr int IDC_USER_NAME = 1069;
    static constexpr int IDC_PASSWORD = 1052;
    // The longest user name or password taken, in characters.
    static constexpr int kMaxCredentialChars = 1023;

    explicit CAuthDlg(QWidget* parent = nullptr);
    ~CAuthDlg() override;

    // Shows the dialog with the texts and edits set from the members below;
    // IDOK (the edits read back into them) or IDCANCEL.
    int DoModal();

    std::string m_strServer;
    std::string m_strRealm;
    std::string m_strUserName;
    std::string m_strPassword;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnOK();

    QLabel* m_pServer;
    QLabel* m_pRealm;
    QLineEdit* m_pUserName;
    QLineEdit* m_pPassword;
};
