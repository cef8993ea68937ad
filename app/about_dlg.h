// The about box: the program's banner, its version from the build and OK.
// UI thread only.
#pragma once

#include <QDialog>

#include <string>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    std::string GetVersionText() const;

private:
    QLabel* m_pVersion;
};
