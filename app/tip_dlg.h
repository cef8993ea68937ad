// Tip of the day: one short hint at a time from the hints file beside the
// program ("Tips.tip"), continuing where the last showing stopped, with the
// choice to show hints at start-up. Each dialog object reads one hint when
// it is made and keeps its place in the profile when it goes. UI thread.
#pragma once

#include "win32/types.h"

#include <QDialog>

#include <cstdio>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
namespace Profile {
class CProfileStream;
}

inline constexpr const char* kTipsFileName = "Tips.tip";
inline constexpr const char* kNoTipsFileText = "Tips file does not exist in the prescribed directory";
inline constexpr const char* kTipsTroubleText = "Trouble reading the tips file";
inline constexpr const char* kDidYouKnowText = "Did you know...";

class CTipDlg : public QDialog {
    Q_OBJECT
public:
    // Longest line read as one hint; a longer one goes on as the next read.
    static constexpr int kMaxLine = 1000;

    explicit CTipDlg(QWidget* pParent = nullptr, Profile::CProfileStream* pStream = nullptr);
    ~CTipDlg() override;

    // The dialog when the hints file is open; else a beep and IDOK.
    int DoModal();
    BOOL GetStartup() const { return m_bStartup; }
    const std::string& GetTip() const { return m_strTip; }

    void OnNextTip();
    void OnOK();
    void OnCancel();
    void reject() override { OnCancel(); }

    QCheckBox* m_pStartup = nullptr;
    QPushButton* m_pNext = nullptr;
    QPushButton* m_pOk = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void GetNextTipString(std::string& tip);
    void BuildControls();

    Profile::CProfileStream* m_pStream;
    BOOL m_bStartup = TRUE;
    std::string m_strTip;
    std::FILE* m_pTipFile = nullptr;
    QLabel* m_pTipText = nullptr;
};
