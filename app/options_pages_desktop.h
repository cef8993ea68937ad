// The General, File Types and Custom pages of the options dialog: the
// overview text, the playlist types the program handles, and where the
// program shows itself and what a new address does. File Types and Custom
// act as soon as they are applied. UI thread.
#pragma once

#include "app/options_dlg.h"

#include <array>

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

class CPropPageOptionsGeneral : public COptionsPage {
    Q_OBJECT
public:
    using COptionsPage::COptionsPage;
    void OnInitDialog() override;
};

class CPropPageOptionsFileTypes : public COptionsPage {
    Q_OBJECT
public:
    using COptionsPage::COptionsPage;
    void OnInitDialog() override;
    int ApplyChanges() override;

    QListWidget* m_pList = nullptr;  // 1093
    QPushButton* m_pAll = nullptr;  // 1094
    QPushButton* m_pNone = nullptr;  // 1100
};

// What the Custom page says where the desktop has no tray.
inline constexpr const char* kNoTrayNote = "No system tray runs on this desktop: Orvane keeps its task bar button.";

class CPropPageOptionsCustom : public COptionsPage {
    Q_OBJECT
public:
    using COptionsPage::COptionsPage;
    void OnInitDialog() override;
    int ApplyChanges() override;

    // By display type: 1103 tray, 1104 task bar, 1105 both.
    std::array<QRadioButton*, 3> m_display{};
    // By new-URL action: 1125 play, 1127 record, 1128 both, 1130 nothing.
    std::array<QRadioButton*, 4> m_newUrlAction{};
    // Shown where the desktop has no tray.
    QLabel* m_pNoTray = nullptr;
};
