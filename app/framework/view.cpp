/*
 * Walks a widget tree and tells each view in it about its start and its end, using a flag per view
 * so that repeated calls reach only views not yet told.
 */
#include "app/framework/view.h"

#include <QWidget>

#include <functional>

namespace {

// Pre-order over the widget tree: a parent before its children.
void forEachView(QWidget* root, const std::function<void(CView*)>& visit)
{
    if (!root)
        return;
    if (auto* view = dynamic_cast<CView*>(root))
        visit(view);
    // Read after the visit, so children a view creates in its own handler are visited too.
    const QObjectList children = root->children();
    for (QObject* child : children)
        if (auto* widget = qobject_cast<QWidget*>(child))
            forEachView(widget, visit);
}

}  // namespace

CView::CView() = default;

CView::~CView() = default;

void CView::OnInitialUpdate() {}

void CView::OnDestroy() {}

void SendInitialUpdate(QWidget* root)
{
    forEachView(root, [](CView* view) {
        if (view->m_bInitialized)
            return;
        // Set before the call, so a nested SendInitialUpdate from the handler does not enter this
        // view again.
        view->m_bInitialized = TRUE;
        view->OnInitialUpdate();
    });
}

void SendDestroy(QWidget* root)
{
    forEachView(root, [](CView* view) {
        if (view->m_bDestroyed)
            return;
        view->m_bDestroyed = TRUE;
        view->OnDestroy();
    });
}
