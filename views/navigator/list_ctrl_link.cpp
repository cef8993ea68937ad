/*
 * Fills a list widget with the stream links of a loaded page and drives a busy movie over it
 * through IDispatch. Advise connects two event sinks to the analyzer: OnNavigateComplete gets the
 * page's objects and rebuilds the rows, while OnDownloadBegin and OnDownloadComplete create and
 * delete the animation window. Each link row owns its link data, and the placeholder row is a
 * plain item without any, so GetLinkItem is the test that clicks, Enter and the mouse cursor rely
 * on. Init must have set the owner window before a click can be passed on.
 */
#include "views/navigator/list_ctrl_link.h"

#include "views/navigator/navigator_events.h"
#include "views/navigator/navigator_host.h"

#include "app/app_messages.h"
#include "app/log_text.h"

#include "TonepanelLib.h"
#include "VectorstageLib.h"
#include "movie/ax_window.h"
#include "movie/movie.h"
#include "movie/resource.h"

#include "com/bstr.h"
#include "com/variant.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cctype>
#include <string_view>

// The busy movie the link lists play while their page loads.
MOVIE_RESOURCE(228, "SWF", movie::kBusyMovie)

namespace {

// Marks the rows that are CLinkRow objects; GetLinkItem checks it before its cast.
constexpr int kLinkItemType = QListWidgetItem::UserType + 1;
// Where a scheme and its "//" end in an address ("http://").
constexpr size_t kHostStart = 7;

// A row that shows a link and owns its LINK_ITEM.
class CLinkRow : public QListWidgetItem {
public:
    // The base class is built before m_link, so the name is read from link before link is moved
    // away.
    CLinkRow(const QIcon& icon, CListCtrlLink::LINK_ITEM link)
        : QListWidgetItem(icon, QString::fromStdString(link.Name), nullptr, kLinkItemType), m_link(std::move(link))
    {
    }
    const CListCtrlLink::LINK_ITEM& Link() const { return m_link; }

private:
    CListCtrlLink::LINK_ITEM m_link;
};

bool equalNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, because std::equal with one end iterator would otherwise read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    // An empty prefix matches any text.
    return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equalNoCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

HRESULT CPropertyHelper::PutProperty(IDispatch* pDispatch, const char* name, const VARIANT& value)
{
    if (!pDispatch || !name)
        return E_POINTER;
    // The name is looked up anew at each call, so a misspelt or unknown property comes back as the
    // look-up's failure and nothing is invoked.
    CComBSTR member(name);
    LPOLESTR names[] = {member.m_str};
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = pDispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr))
        return hr;
    VARIANT argument = value;  // borrowed, not copied
    // Automation requires a property put to name its value argument DISPID_PROPERTYPUT; that is
    // why there is one argument and one named argument.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    const VARTYPE type = value.vt;
    // VT_BYREF is masked off first, so a reference to an object counts as an object too.
    const bool byReference =
        (type & ~VT_BYREF) == VT_DISPATCH || (type & ~VT_BYREF) == VT_UNKNOWN || (type & VT_ARRAY) || (type & VT_BYREF);
    // Not every object offers a put by reference, so a failure here is not final: the plain put
    // below is tried and its result is what the caller gets.
    if (byReference) {
        hr = pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &params, nullptr,
                               nullptr, nullptr);
        if (SUCCEEDED(hr))
            return hr;
    }
    return pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                             nullptr);
}

CListCtrlLink::CListCtrlLink(CNavigatorHost* pHost, QWidget* parent) : QListWidget(parent), m_pHost(pHost)
{
    setObjectName(QString::number(kListId));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Long names are cut off at the edge instead of making the list scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemClicked, this, &CListCtrlLink::OnClick);
}

CListCtrlLink::~CListCtrlLink()
{
    // Listening ends first, so no event can add rows or start an animation while the list is being
    // taken down.
    if (m_pAnalyzer)
        Unadvise(m_pAnalyzer);
    DeleteRows();
    DestroyAnimation();
}

void CListCtrlLink::Init(HWND hOwner)
{
    // Qt reports mouse moves without a pressed button only when tracking is on, and mouseMoveEvent
    // needs them to change the cursor. The viewport is the widget that gets the mouse.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    m_underlined = font();
    m_underlined.setUnderline(true);
    m_hOwner = hOwner;
}

BOOL CListCtrlLink::Advise(IUnknown* pAnalyzer)
{
    if (!pAnalyzer)
        return FALSE;
    m_parserEvents.Advise(pAnalyzer);
    m_browserEvents.Advise(pAnalyzer);
    // Held so that the destructor can disconnect from the analyzer without being told which one it
    // was.
    m_pAnalyzer = pAnalyzer;
    return TRUE;
}

BOOL CListCtrlLink::Unadvise(IUnknown* pAnalyzer)
{
    if (!pAnalyzer)
        return FALSE;
    if (m_parserEvents.IsAdvised()) {
        m_parserEvents.Unadvise(pAnalyzer);
        m_browserEvents.Unadvise(pAnalyzer);
    }
    // IsEqualObject compares the identity of the COM objects, so another interface pointer to the
    // same analyzer also releases it.
    if (m_pAnalyzer.IsEqualObject(pAnalyzer))
        m_pAnalyzer.Release();
    return TRUE;
}

LINK_CLASS CListCtrlLink::ClassifyLink(const std::string& link, const std::string& page)
{
    // The stream tests come before the site test, so a playlist on the page's own host is a
    // stream. The extension must end the address: "a.M3U" is a stream, "a.m3u?id=1" is not one by
    // this test.
    if (startsWithNoCase(link, "mms:"))
        return LINK_STREAM;
    for (std::string_view playlist : {".m3u", ".pls", ".asx", ".ram"})
        if (endsWithNoCase(link, playlist))
            return LINK_STREAM;
    std::string site = page;
    if (site.size() > kHostStart)
        if (size_t slash = site.find('/', kHostStart); slash != std::string::npos)
            site.resize(slash);
    return startsWithNoCase(link, site) ? LINK_SAME_SITE : LINK_OTHER_SITE;
}

const CListCtrlLink::LINK_ITEM* CListCtrlLink::GetLinkItem(int nRow) const
{
    // item() gives null for a row out of range. The type check makes the cast valid; the pointer
    // returned lives only as long as the row.
    QListWidgetItem* row = item(nRow);
    if (!row || row->type() != kLinkItemType)
        return nullptr;
    return &static_cast<CLinkRow*>(row)->Link();
}

// clear() deletes the items and with them their links, so pointers from GetLinkItem are no longer
// valid after this.
void CListCtrlLink::DeleteRows() { clear(); }

// Failures also return S_OK: the event's sender is not told, and the list keeps the rows it has at
// that point.
HRESULT CListCtrlLink::OnNavigateComplete(BSTR strURL, IDispatch* Objects)
{
    if (!Objects)
        return S_OK;
    CComQIPtr<IWHObjects> objects(Objects);
    LONG count = 0;
    if (!objects || FAILED(objects->get_Count(&count)))
        return S_OK;
    const std::string page = ocom::FromBSTR(strURL);
    // An empty collection leaves the old rows. One with objects removes them even if none is a
    // stream: with 12 objects and no stream, links stays 0 and the placeholder is added below.
    if (count > 0)
        DeleteRows();
    int links = 0;
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IWHObject> object;
        CComBSTR url, name;
        // A collection that fails to answer ends the rebuild where it is.
        if (FAILED(objects->get_Item(i, &object)) || !object || FAILED(object->get_URL(&url)) ||
            FAILED(object->get_Name(&name)))
            return S_OK;
        LINK_ITEM link{ocom::FromBSTR(url), ocom::FromBSTR(name)};
        // A link without a name shows its address, so no row is blank.
        if (link.Name.empty())
            link.Name = link.URL;
        if (ClassifyLink(link.URL, page) != LINK_STREAM)
            continue;
        auto* row = new CLinkRow(m_linkIcon, std::move(link));
        row->setFont(m_underlined);
        addItem(row);
        ++links;
    }
    if (links > 0)
        m_pHost->AddLogEntry(CountText(links, "link", "links") + " found", LOG_INFO, FALSE);
    // The class name is needed because the local count hides the member function. The placeholder
    // is a plain item, so GetLinkItem gives null for it and it cannot be clicked as a link.
    if (QListWidget::count() == 0)
        addItem(QString::fromUtf8(kNoLinks));
    return S_OK;
}

QRect CListCtrlLink::CenterAnimationRect() const
{
    const int w = viewport()->width();
    const int h = viewport()->height();
    // For a view of 200 by 300, r is min(100, 150) / 2 = 50 and the centre is (100, 150), so the
    // corners are (50, 100) and (150, 200). QRect includes both corners, which makes the square
    // 101 pixels wide.
    const int r = std::min(w / 2, h / 2) / 2;
    const QPoint centre(w / 2, h / 2);
    return QRect(QPoint(centre.x() - r, centre.y() - r), QPoint(centre.x() + r, centre.y() + r));
}

QWidget* CListCtrlLink::GetAnimation() const { return m_pAnimation.data(); }

LONG CListCtrlLink::WindowColor() const
{
    const QColor window = palette().color(QPalette::Base);
    // Red is in the high byte, the reverse of a Windows COLORREF: 255, 128, 0 gives 0xFF8000.
    return static_cast<LONG>((window.red() << 16) | (window.green() << 8) | window.blue());
}

HRESULT CListCtrlLink::OnDownloadBegin()
{
    if (m_pAnimation)
        return S_OK;
    auto* animation = new movie::CAxWindow(viewport());
    animation->setObjectName(QString::number(kAnimationId));
    animation->setGeometry(CenterAnimationRect());
    animation->show();
    // Stored before the control is created, so that if a step below fails, OnDownloadComplete
    // still finds the window and removes it, and a second begin event adds no other.
    m_pAnimation = animation;
    CComPtr<IDispatch> control;
    if (FAILED(animation->CreateControl(kWFRCtrlProgId)) || FAILED(animation->QueryControl(&control)) || !control)
        return S_OK;  // an empty window until the download completes
    std::string moviePath;
    if (!movie::ExtractResourceToTempFile(kBusyMovieId, "SWF", &moviePath))
        return S_OK;
    // The results of the puts are ignored: a property the control refuses costs only that part of
    // the look.
    CPropertyHelper::PutProperty(control, "Movie", CComVariant(moviePath.c_str()));
    CPropertyHelper::PutProperty(control, "ScaleMode", CComVariant(LONG{NoBorder}));
    CPropertyHelper::PutProperty(control, "AlignMode", CComVariant("LT"));
    CPropertyHelper::PutProperty(control, "Quality", CComVariant(LONG{QAutoHigh}));
    CPropertyHelper::PutProperty(control, "BackgroundColor", CComVariant(WindowColor()));
    // The temporary copy is removed at once, which relies on the control having read the movie
    // when "Movie" was set.
    std::remove(moviePath.c_str());
    return S_OK;
}

HRESULT CListCtrlLink::OnDownloadComplete()
{
    DestroyAnimation();
    return S_OK;
}

void CListCtrlLink::DestroyAnimation()
{
    // The QPointer becomes null when the window is deleted, so a repeated call, or one with no
    // animation, does nothing.
    if (m_pAnimation)
        delete m_pAnimation.data();
}

// The owner gets the row in wParam and this list in lParam. SendMessage waits for the handler, so
// the row is still in place when the owner looks up its link. The placeholder row and a list
// without an owner send nothing.
void CListCtrlLink::OnClick(QListWidgetItem* clicked)
{
    const int nRow = row(clicked);
    if (nRow < 0 || !GetLinkItem(nRow) || !m_hOwner)
        return;
    ::SendMessage(m_hOwner, WM_LINK_CLICKED, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(this));
}

void CListCtrlLink::keyPressEvent(QKeyEvent* event)
{
    // A plain Enter is used up here even on the placeholder, where OnClick does nothing; with a
    // modifier it goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        currentItem()) {
        OnClick(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void CListCtrlLink::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    // The animation is not in a layout, so it has to be centred again by hand.
    if (m_pAnimation)
        m_pAnimation->setGeometry(CenterAnimationRect());
}

void CListCtrlLink::changeEvent(QEvent* event)
{
    QListWidget::changeEvent(event);
    // The movie's background was set once at the start; without this it would keep the old colour
    // when the theme changes during a load.
    if (event->type() != QEvent::PaletteChange || !m_pAnimation)
        return;
    CComPtr<IDispatch> control;
    if (SUCCEEDED(m_pAnimation->QueryControl(&control)) && control)
        CPropertyHelper::PutProperty(control, "BackgroundColor", CComVariant(WindowColor()));
}

void CListCtrlLink::mouseMoveEvent(QMouseEvent* event)
{
    QListWidget::mouseMoveEvent(event);
    // The hand over a link, as over a hyperlink.
    const int nRow = row(itemAt(event->position().toPoint()));
    if (nRow >= 0 && GetLinkItem(nRow))
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}
