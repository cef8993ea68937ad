/*
 * Builds the about box in its constructor: a coloured banner with icon and name, the version line
 * and an OK button, stacked from top to bottom. The version is fetched once and kept in a label,
 * from which GetVersionText reads it back.
 */
#include "app/about_dlg.h"

#include "app/dunmere_app.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kBannerIcon = 48;
const QColor kBandColour(0x36, 0x43, 0x6E);
const QColor kLightText(0xC5, 0xCE, 0xEC);
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_pVersion(new QLabel)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About Orvane"));

    auto* banner = new QWidget;
    // A plain child widget does not paint its background by default; without this the band colour
    // would not show.
    banner->setAutoFillBackground(true);
    QPalette colours = banner->palette();
    colours.setColor(QPalette::Window, kBandColour);
    // The labels inside the banner inherit this palette, which keeps their text light on the dark
    // band.
    colours.setColor(QPalette::WindowText, kLightText);
    banner->setPalette(colours);
    auto* bannerLayout = new QHBoxLayout(banner);
    auto* icon = new QLabel;
    icon->setPixmap(QIcon(QStringLiteral(":/orvane/orvane.svg")).pixmap(kBannerIcon, kBannerIcon));
    auto* name = new QLabel(QStringLiteral("<span style='font-size:18pt; font-weight:bold'>Orvane</span><br>"
                                           "Internet radio player and recorder"));
    bannerLayout->addWidget(icon);
    bannerLayout->addWidget(name, 1);

    std::string version;
    CDunmereApp::GetProductVersion(version);
    m_pVersion->setObjectName(QStringLiteral("VersionText"));
    m_pVersion->setText(QStringLiteral("Version %1").arg(QString::fromStdString(version)));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    // Adding the widgets to the layout makes the dialog their parent, so they are deleted with it
    // and need no cleanup of their own.
    layout->addWidget(banner);
    layout->addWidget(m_pVersion);
    layout->addWidget(buttons);
}

CAboutDlg::~CAboutDlg() = default;

// Returns the whole line as shown, including the word "Version" in front of the number.
std::string CAboutDlg::GetVersionText() const { return m_pVersion->text().toStdString(); }
