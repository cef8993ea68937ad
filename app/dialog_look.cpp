#include "app/dialog_look.h"

#include "app/dialog_keys.h"
#include "app/file_icon_cache.h"
#include "app/framework/win_app.h"
#include "app/framework/window_placement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QWindow>

#include <algorithm>

namespace {

constexpr const char* kLookApplied = "orvaneDialogLook";
constexpr const char* kLookFilterName = "orvaneDialogLookFilter";
// A file dialog's room: side bar, name, size, type and date columns, in
// average characters; and rows.
constexpr int kFileDialogChars = 118;
constexpr int kFileDialogLines = 28;
// The share of the screen a file dialog may take at most, in percent.
constexpr int kFileDialogScreenShare = 90;

// The detail view's columns: size, type and date as wide as what they show,
// the name the rest.
void FitColumns(QFileDialog* dialog)
{
    for (QTreeView* details : dialog->findChildren<QTreeView*>()) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        for (int column = 0; column < header->count(); ++column)
            header->setSectionResizeMode(column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
}

// The program's icon cache for a file dialog's model; a child of the
// dialog made after its model, so it goes after the model.
class DialogIcons : public QObject {
public:
    using QObject::QObject;
    CFileIconCache icons;
};

class DialogLook : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                OnShow(dialog);
        return false;
    }

private:
    static void OnShow(QDialog* dialog)
    {
        const Qt::WindowFlags flags = dialog->windowFlags();
        // Frameless windows (the equalizer) draw their own frame.
        if (dialog->windowType() != Qt::Dialog || (flags & Qt::FramelessWindowHint))
            return;
        if (const Qt::WindowFlags wanted = DialogWindowFlags(flags); wanted != flags) {
            // Changed in place: setWindowFlags would hide the window again.
            dialog->overrideWindowFlags(wanted);
            if (QWindow* handle = dialog->windowHandle())
                handle->setFlags(wanted);
        }
        if (dialog->property(kLookApplied).toBool())
            return;
        dialog->setProperty(kLookApplied, true);
        bool resized = false;
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            files->setIconProvider(&(new DialogIcons(files))->icons);
            files->setViewMode(QFileDialog::Detail);
            FitColumns(files);
            const QScreen* screen = dialog->screen();
            const QSize size =
                FileDialogSize(dialog->fontMetrics(), screen ? screen->availableGeometry().size() : dialog->size());
            if (size.width() > dialog->width() || size.height() > dialog->height()) {
                dialog->resize(size.expandedTo(dialog->size()));
                resized = true;
            }
        }
        // A place the dialog was given stays; else it sits over its owner.
        if (dialog->testAttribute(Qt::WA_Moved) && !resized)
            return;
        QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (!owner)
            if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd && app->m_pMainWnd->isVisible())
                owner = app->m_pMainWnd.data();
        CenterWindowOnOwner(dialog, owner);
    }
};

}  // namespace

QPoint CenteredPosition(const QRect& window, const QRect& owner, const QRect& screen)
{
    auto place = [](int ownerStart, int ownerLength, int length, int screenStart, int screenLength) {
        int at = ownerStart + (ownerLength - length) / 2;
        if (at + length > screenStart + screenLength)
            at = screenStart + screenLength - length;
        if (at < screenStart)
            at = screenStart;
        return at;
    };
    return {place(owner.left(), owner.width(), window.width(), screen.left(), screen.width()),
            place(owner.top(), owner.height(), window.height(), screen.top(), screen.height())};
}

void CenterWindowOnOwner(QWidget* window, QWidget* owner)
{
    if (!window)
        return;
    QScreen* screen = owner ? owner->screen() : window->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(), window->frameGeometry().size());
    const QRect around = owner ? owner->frameGeometry() : area;
    // Before its first showing the window has no frame yet: it will get
    // one as its owner's, and the whole of it stays on the screen.
    QRect frame = window->frameGeometry();
    if (frame == window->geometry() && !(window->windowFlags() & Qt::FramelessWindowHint))
        frame = frame.marginsAdded(FrameMarginsOf(owner ? owner : window));
    window->move(CenteredPosition(frame, around, area));
}

Qt::WindowFlags DialogWindowFlags(Qt::WindowFlags flags)
{
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowMinMaxButtonsHint);
    return flags | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
        Qt::WindowCloseButtonHint;
}

QSize FileDialogSize(const QFontMetrics& metrics, const QSize& available)
{
    const QSize wanted(metrics.averageCharWidth() * kFileDialogChars, metrics.height() * kFileDialogLines);
    return wanted.boundedTo(available * kFileDialogScreenShare / 100);
}

void InstallDialogLook()
{
    InstallDialogKeys();
    if (!qApp || qApp->findChild<QObject*>(kLookFilterName, Qt::FindDirectChildrenOnly))
        return;
    auto* look = new DialogLook(qApp);
    look->setObjectName(kLookFilterName);
    qApp->installEventFilter(look);
}
