// The Play, Record and Network pages of the options dialog: the player and
// its buffer, the record folder and track options, the client
// identification, the relay and the proxy. What they store reaches the
// rippers manager when the station list next plays or records. Also the
// folder picker of the Record page. UI thread.
#pragma once

#include "app/options_dlg.h"

#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

inline constexpr const char* kPathDoesNotExistText = "Path doesn't exist";
inline constexpr const char* kCantWriteOnDiskText = "Orvane can't write on this disk";
inline constexpr const char* kBufferTipFormat = "Buffer size %d Kb";
inline constexpr const char* kRelayPortRangeText = "The relay port must be a number from 1 to 65535.";
inline constexpr const char* kProxyPortRangeText = "The proxy port must be a number from 1 to 65535.";
inline constexpr const char* kRelayAddressText =
    "The relay address must be an IPv4 address: 127.0.0.1 (this computer only), 0.0.0.0 (every network) or "
    "the address of one of this computer's networks.";
inline constexpr int kMaxBufferSize = 0x100000;
inline constexpr int kBufferTickStep = 0x19999;

// The folder picker: IDOK and the chosen folder, or IDCANCEL.
class CMyBrowseForFolder {
public:
    explicit CMyBrowseForFolder(QWidget* pOwner) : m_pOwner(pOwner) {}
    virtual ~CMyBrowseForFolder() = default;
    int DoModal(const std::string& initialFolder);
    std::string GetFolder() const { return m_strFolder; }

private:
    QWidget* m_pOwner;
    std::string m_strFolder;
};

class CPropPageOptionsPlay : public COptionsPage {
    Q_OBJECT
public:
    using COptionsPage::COptionsPage;
    void OnInitDialog() override;
    // FALSE (0) when the player or its path changed.
    int ApplyChanges() override;
    void UpdateEnabling();

    QRadioButton* m_pDefaultPlayer = nullptr;  // 1082
    QRadioButton* m_pExternalPlayer = nullptr;  // 1084
    QRadioButton* m_pInternalPlayer = nullptr;  // 1083
    QLineEdit* m_pPath = nullptr;  // 1036
    QPushButton* m_pBrowse = nullptr;  // 1003
    QSlider* m_pBuffer = nullptr;  // 1080
};

class CPropPageOptionsRecord : public COptionsPage {
    Q_OBJECT
public:
    using COptionsPage::COptionsPage;
    void OnInitDialog() override;
    BOOL Validate() override;
    int ApplyChanges() override;

    QLineEdit* m_pFolder = nullptr;  // 1042
    QPushButton* m_pBrowse = nullptr;  // 1011
    QCheckBox* m_pSeparateFolder = nullptr;  // 1086
    QCheckBox* m_pOverwriteTrack = nullptr;  // 1087
    QCheckBox* m_pDatetimeFolder = nullptr;  // 1088
    QCheckBox* m_pRecognizeTracks = nullptr;  // 1214
};

class CPropPageOptionsNetwork : public COptionsPage {
    Q_OBJECT
public:
    using COptionsPage::COptionsPage;
    void OnInitDialog() override;
    BOOL Validate() override;
    int ApplyChanges() override;
    void UpdateRelayEnabling();
    void UpdateProxyEnabling();

    QComboBox* m_pClient = nullptr;  // 1089
    QCheckBox* m_pUseRelay = nullptr;  // 1092
    QLineEdit* m_pRelayPort = nullptr;  // 1090
    QCheckBox* m_pSearchRelay = nullptr;  // 1015
    QLineEdit* m_pRelayAddress = nullptr;
    QLineEdit* m_pDirectoryHost = nullptr;
    QCheckBox* m_pUseProxy = nullptr;  // 1141
    QLineEdit* m_pProxyAddress = nullptr;  // 1148
    QLineEdit* m_pProxyPort = nullptr;  // 1150
    QLineEdit* m_pProxyLogin = nullptr;  // 1152
    QLineEdit* m_pProxyPassword = nullptr;  // 1154
    std::array<QLabel*, 4> m_proxyLabels{};  // 1143, 1149, 1151, 1153
};

// The client identifications offered, in list order.
inline constexpr std::array<const char*, 5> kClientIdentifications = {"XMMS/1.2.5", "WinAmp/1.0", "WinAmp/2.0",
                                                                      "WinAmp/3.0", "RealOne Player"};
// The entry a combo box's select-string search from index 0 finds for text
// (the first, after index 0 and wrapping round, that begins with it in any
// case); -1 when none does.
int FindClientIdentification(const std::string& text);
// A port text of 1 to 65535.
bool IsPortText(const std::string& text);
// A dotted IPv4 address the relay can listen on.
bool IsRelayAddress(const std::string& text);
