/*
 * Finds toolbar buttons by command id, labels and hides them, and keeps their SVG icons legible on
 * dark palettes. Command lookups go through one linear search over the toolbar's actions, whose
 * positions also serve as the indexes for label access. An artwork's path is stored on its action,
 * so a palette change can draw the icon again from the file.
 */
#include "app/tool_bar.h"

#include "app/framework/cmd_target.h"

#include <QAction>
#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QRegularExpression>

#include <utility>

namespace {

constexpr const char* kArtworkProperty = "orvaneArtwork";
// The artwork's colours on a dark bar: its dark blue inks and white paper
// change places, its red is lightened; the others stand out as they are.
constexpr std::pair<const char*, const char*> kDarkBarColours[] = {
    {"#2f3a5c", "#c5ceec"}, {"#36436e", "#d7dbe8"}, {"#c5ceec", "#2f3a5c"},
    {"#ffffff", "#36436e"}, {"#d23c3c", "#f06a6a"}, {"#8c2222", "#f06a6a"},
};
// The sizes the artwork is drawn at: the bar's, and for larger scales.
constexpr int kArtworkSizes[] = {16, 24, 32, 48, 64};

// Judges by contrast, not by a fixed threshold: the bar is dark when its background is darker than
// its text. Equal lightness counts as light.
bool IsDarkBar(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

}  // namespace

CMyToolBarWnd::CMyToolBarWnd(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("MainToolBar"));
    setWindowTitle(QStringLiteral("Tools"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));
    setMovable(true);
    setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
}

CMyToolBarWnd::~CMyToolBarWnd() = default;

// Hidden buttons keep their place in the action list, so hiding one doesn't shift the indexes of
// the others. If two actions share an id, the first wins.
int CMyToolBarWnd::CommandToIndex(UINT nID) const
{
    const QList<QAction*> buttons = actions();
    for (int index = 0; index < buttons.size(); ++index)
        if (GetCommandId(buttons[index]) == nID)
            return index;
    return -1;
}

QAction* CMyToolBarWnd::GetButton(UINT nID) const
{
    const int index = CommandToIndex(nID);
    return index == -1 ? nullptr : actions().at(index);
}

BOOL CMyToolBarWnd::SetButtonText(int nIndex, const std::string& text)
{
    const QList<QAction*> buttons = actions();
    if (nIndex < 0 || nIndex >= buttons.size())
        return FALSE;
    // The labels carry trailing blanks for spacing; the toolbar spaces its buttons itself.
    buttons[nIndex]->setIconText(QString::fromStdString(text).trimmed());
    return TRUE;
}

std::string CMyToolBarWnd::GetButtonText(int nIndex) const
{
    const QList<QAction*> buttons = actions();
    if (nIndex < 0 || nIndex >= buttons.size())
        return {};
    return buttons[nIndex]->iconText().toStdString();
}

void CMyToolBarWnd::SetButtonArtwork(QAction* button, const QString& path)
{
    button->setProperty(kArtworkProperty, path);
    button->setIcon(ArtworkIcon(path, palette()));
}

QIcon CMyToolBarWnd::ArtworkIcon(const QString& path, const QPalette& palette)
{
    QFile file(path);
    // A light bar needs no recolouring, and a file that can't be opened takes the same way out,
    // leaving the path to QIcon.
    if (!IsDarkBar(palette) || !file.open(QIODevice::ReadOnly))
        return QIcon(path);
    // Every colour changed in one pass, so none is changed twice.
    const QString source = QString::fromUtf8(file.readAll());
    QString inked;
    qsizetype done = 0;
    static const QRegularExpression colour(QStringLiteral("#[0-9a-fA-F]{6}"));
    // Each match is looked up as it stood in the source. Replacing one table row after another
    // over the whole text would turn #2f3a5c into #c5ceec and then back again. Short forms such as
    // #fff don't match and pass through unchanged.
    for (const QRegularExpressionMatch& match : colour.globalMatch(source)) {
        inked += source.mid(done, match.capturedStart() - done);
        QString replacement = match.captured();
        for (const auto& [from, to] : kDarkBarColours)
            if (match.captured().compare(QLatin1String(from), Qt::CaseInsensitive) == 0)
                replacement = QLatin1String(to);
        inked += replacement;
        done = match.capturedEnd();
    }
    // Keeps the text after the last colour, or the whole source when none matched.
    inked += source.mid(done);
    QByteArray svg = inked.toUtf8();
    QIcon icon;
    for (int size : kArtworkSizes) {
        QBuffer buffer(&svg);
        QImageReader reader(&buffer, "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    // If no size could be decoded, the icon falls back to the original colours.
    return icon.isNull() ? QIcon(path) : icon;
}

void CMyToolBarWnd::changeEvent(QEvent* event)
{
    QToolBar::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    for (QAction* button : actions()) {
        // Actions without the property give an empty path and keep their icons.
        const QString path = button->property(kArtworkProperty).toString();
        if (!path.isEmpty())
            button->setIcon(ArtworkIcon(path, palette()));
    }
}

void CMyToolBarWnd::HideButton(UINT nID, BOOL bHide)
{
    if (QAction* button = GetButton(nID))
        button->setVisible(!bHide);
}

BOOL CMyToolBarWnd::IsButtonHidden(UINT nID) const
{
    QAction* button = GetButton(nID);
    // An unknown command reports FALSE, just as a visible button does.
    return button && !button->isVisible();
}
