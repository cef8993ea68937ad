#include "views/navigator/navigator_bar.h"

#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_host.h"

#include "com/bstr.h"
#include "com/variant.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kControlHeight = 20;
constexpr int kControlTop = 3;
constexpr int kMargin = 3;
constexpr int kDroppedListHeight = 271;
// The bar's fonts are 14 pixels high, line spacing included, as the
// buttons' widths expect.
constexpr int kFontHeight = 14;
constexpr int kButtonPadding = 4;  // left of a button's icon
constexpr int kIconGap = 3;  // between a button's icon and its caption

// The buttons, left to right, with their exact captions (the blanks pad the
// text beside the icon), tool tips, icons and widths; each stands a fixed
// distance left of the one after it, Home a fixed distance from the right.
struct BUTTON {
    UINT nID;
    const char* caption;
    const char* tip;
    const char* icon;
    int width;
    int step;  // from this button's left edge to the next one's, or to the right edge for Home
};
constexpr BUTTON kButtons[] = {
    {ID_NAVIGATE_GO, "Go   ", "Start Navigate", ":/navigator/go.svg", 52, 55},
    {ID_NAVIGATE_STOP, "Stop     ", "Stop Navigation", ":/navigator/stop.svg", 52, 55},
    {ID_NAVIGATE_BACK, "Back     ", "History back", ":/navigator/back.svg", 52, 55},
    {ID_NAVIGATE_FORWARD, "Forward          ", "History forward", ":/navigator/forward.svg", 75, 78},
    {ID_NAVIGATE_HOME, "Home        ", "Go to the Orvane home page", ":/navigator/home.svg", 60, 63},
};

QFont barFont(bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    for (int pixels = kFontHeight; pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= kFontHeight)
            break;
    }
    return font;
}

// A button drawn as the bar's buttons are: its face, then the icon and the
// caption from the left, so a caption's trailing blanks only pad it.
class CBarButton : public QToolButton {
public:
    explicit CBarButton(QWidget* parent) : QToolButton(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.text.clear();
        option.icon = QIcon();
        option.features &= ~QStyleOptionToolButton::HasMenu;
        painter.fillRect(rect(), palette().color(QPalette::Button));
        painter.drawPrimitive(QStyle::PE_PanelButtonTool, option);
        const QSize iconSize = this->iconSize();
        const int pressed = isDown() ? 1 : 0;
        const QPoint iconAt(kButtonPadding + pressed, (height() - iconSize.height()) / 2 + pressed);
        painter.drawPixmap(iconAt, icon().pixmap(iconSize, isEnabled() ? QIcon::Normal : QIcon::Disabled));
        QRect textRect = rect().adjusted(kButtonPadding + iconSize.width() + kIconGap + pressed, pressed, 0, pressed);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

}  // namespace

CAddressList::CAddressList(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Completion would choose entries on its own; the history is the list.
    setCompleter(nullptr);
    setMaxVisibleItems(kDroppedListHeight / std::max(1, fontMetrics().height() + 4));
    connect(this, &QComboBox::activated, this, [this](int index) {
        // The edit field also activates an entry its text matches when
        // editing ends (Enter, or the focus leaving); only a choice made in
        // the drop-down list counts here.
        if (m_bChoosing)
            emit entryChosen(index);
    });
}

void CAddressList::hidePopup()
{
    m_bChoosing = true;
    QComboBox::hidePopup();
    QTimer::singleShot(0, this, [this] { m_bChoosing = false; });
}

CNavigatorBar::CNavigatorBar(CNavigatorHost* pHost, QWidget* parent)
    : QWidget(parent), m_pHost(pHost), m_pAddress(new CAddressList(this))
{
    setObjectName(QStringLiteral("NavigatorBar"));
    setFont(barFont(true));
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });

    m_pAddress->setObjectName(QString::number(kAddressListId));
    m_pAddress->setFont(barFont(false));
    connect(m_pAddress, &CAddressList::entryChosen, this, [this](int) { OnSelectAddress(); });
    connect(m_pAddress->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { ::SendMessage(GetSafeHwnd(), WM_COMMAND, ID_NAVIGATE_GO, 0); });

    QPalette buttonColours = palette();
    buttonColours.setColor(QPalette::Button, palette().color(QPalette::Midlight));
    buttonColours.setColor(QPalette::ButtonText, Qt::black);
    for (const BUTTON& spec : kButtons) {
        auto* button = new CBarButton(this);
        button->setObjectName(QString::number(spec.nID));
        button->setText(QString::fromUtf8(spec.caption));
        button->setToolTip(QString::fromUtf8(spec.tip));
        button->setIcon(QIcon(QString::fromUtf8(spec.icon)));
        button->setIconSize(QSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setFont(barFont(true));
        button->setPalette(buttonColours);
        button->setAutoFillBackground(true);
        button->setFocusPolicy(Qt::TabFocus);
        const UINT nID = spec.nID;
        connect(button, &QToolButton::clicked, this, [this, nID] { ::SendMessage(GetSafeHwnd(), WM_COMMAND, nID, 0); });
        m_buttons[spec.nID] = button;
    }
    setMinimumHeight(kControlTop + kControlHeight);
}

CNavigatorBar::~CNavigatorBar()
{
    SendDestroy(this);
    m_wnd.DestroyWindow();
}

void CNavigatorBar::SetFrame(CNavigatorFrame* pFrame)
{
    m_pFrame = pFrame;
    if (m_pFrame)
        m_pFrame->AddEventsHandler(this);
}

QToolButton* CNavigatorBar::GetButton(UINT nID) const
{
    auto it = m_buttons.find(nID);
    return it == m_buttons.end() ? nullptr : it->second;
}

void CNavigatorBar::OnInitialUpdate() { LoadHistory(); }

void CNavigatorBar::OnDestroy()
{
    if (m_pFrame)
        m_pFrame->RemoveEventsHandler(this);
    if (m_pAnalyzer)
        Unadvise(m_pAnalyzer);
    if (IsInitialized())
        SaveHistory();
    m_pFrame = nullptr;
}

LRESULT CNavigatorBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return message == WM_COMMAND ? OnCommand(wParam, lParam) : 0;
}

LRESULT CNavigatorBar::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT nID = LOWORD(wParam);
    if (nID == ID_NAVIGATE_GO) {
        OnGo();
        return 1;
    }
    if (nID >= ID_NAVIGATE_STOP && nID <= ID_NAVIGATE_HOME) {
        if (m_pFrame)
            ::SendMessage(m_pFrame->GetSafeHwnd(), WM_COMMAND, wParam, lParam);
        return 1;
    }
    return OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr);
}

void CNavigatorBar::OnSelectAddress()
{
    // The chosen entry moves to the top, which the completed page then
    // replaces: no other entry of the history is lost to it.
    const int chosen = m_pAddress->currentIndex();
    if (chosen > 0) {
        const QString address = m_pAddress->itemText(chosen);
        m_pAddress->removeItem(chosen);
        m_pAddress->insertItem(0, address);
        m_pAddress->setCurrentIndex(0);
    }
    ::SendMessage(GetSafeHwnd(), WM_COMMAND, ID_NAVIGATE_GO, 0);
}

void CNavigatorBar::OnGo()
{
    const int selected = m_pAddress->currentIndex();
    QString address = m_pAddress->currentText();
    if (selected < 0 || m_pAddress->itemText(selected) != address)
        RememberAddress(address);
    else
        address = m_pAddress->itemText(selected);
    const std::string text = address.toStdString();
    if (m_pFrame)
        ::SendMessage(m_pFrame->GetSafeHwnd(), WM_COMMAND, ID_NAVIGATE_GO, reinterpret_cast<LPARAM>(text.c_str()));
}

void CNavigatorBar::RememberAddress(const QString& address)
{
    if (address.isEmpty())
        return;
    const int found = m_pAddress->findText(address, Qt::MatchExactly);
    if (found >= 0)
        m_pAddress->removeItem(found);
    m_pAddress->insertItem(0, address);
    while (m_pAddress->count() > kHistorySize)
        m_pAddress->removeItem(m_pAddress->count() - 1);
    m_pAddress->setCurrentIndex(0);
}

HRESULT CNavigatorBar::Advise(IUnknown* pAnalyzer)
{
    if (m_events.IsAdvised())
        return S_OK;
    if (!pAnalyzer)
        return E_POINTER;
    m_pAnalyzer = pAnalyzer;
    HRESULT hr = m_events.Advise(pAnalyzer);
    if (FAILED(hr))
        m_pAnalyzer.Release();
    return hr;
}

HRESULT CNavigatorBar::Unadvise(IUnknown* pAnalyzer)
{
    if (!m_events.IsAdvised())
        return S_OK;
    if (!pAnalyzer)
        return E_POINTER;
    // Cookies are numbered per connection point: the same number may name
    // another sink on another tab's browser, so the analyzer decides.
    if (!IsFollowing(pAnalyzer))
        return CONNECT_E_NOCONNECTION;
    CComPtr<IUnknown> followed = m_pAnalyzer;
    HRESULT hr = m_events.Unadvise(followed);
    if (FAILED(hr))
        return hr;
    m_pAnalyzer.Release();
    return S_OK;
}

BOOL CNavigatorBar::IsFollowing(IUnknown* pAnalyzer) const
{
    return m_pAnalyzer && m_pAnalyzer.IsEqualObject(pAnalyzer) ? TRUE : FALSE;
}

HRESULT CNavigatorBar::OnDocumentComplete(IDispatch*, VARIANT* URL)
{
    CComVariant text;
    if (!URL || FAILED(VariantChangeType(&text, URL, 0, VT_BSTR)))
        return S_OK;
    const QString address = QString::fromStdString(ocom::FromBSTR(text.bstrVal));
    if (m_pAddress->count() == 0) {
        m_pAddress->addItem(address);
    } else {
        m_pAddress->setItemText(0, address);
        for (int i = m_pAddress->count() - 1; i > 0; --i)
            if (m_pAddress->itemText(i) == address)
                m_pAddress->removeItem(i);
    }
    m_pAddress->setCurrentIndex(0);
    m_pAddress->setEditText(address);
    return S_OK;
}

void CNavigatorBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // From the right edge: Home, Forward, Back, Stop, Go; the address list
    // fills what is left of them. A caption wider than its button in the
    // desktop's font widens the button rather than being cut.
    int right = width();
    for (auto spec = std::rbegin(kButtons); spec != std::rend(kButtons); ++spec) {
        QToolButton* button = m_buttons[spec->nID];
        const int needed = kButtonPadding + button->iconSize().width() + kIconGap +
            QFontMetrics(button->font()).horizontalAdvance(button->text().trimmed()) + kButtonPadding;
        const int extra = std::max(0, needed - spec->width);
        right -= spec->step + extra;
        button->setGeometry(right, kControlTop, spec->width + extra, kControlHeight);
    }
    m_pAddress->setGeometry(kMargin, kControlTop, std::max(0, right - 2 * kMargin), kControlHeight);
}

void CNavigatorBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
}

void CNavigatorBar::LoadHistory()
{
    Profile::CProfileStream* profile = m_pHost->GetProfile();
    if (!profile || !profile->BeginRead(kHistoryName))
        return;
    const int count = std::clamp(profile->ReadInt("Count", 0), 0, kHistorySize);
    m_pAddress->clear();
    for (int i = 0; i < count; ++i) {
        const QString item = QString::fromStdString(profile->ReadString("Item" + std::to_string(i), ""));
        if (!item.isEmpty() && m_pAddress->findText(item, Qt::MatchExactly) < 0)
            m_pAddress->addItem(item);
    }
    profile->EndRead();
    m_pAddress->setCurrentIndex(-1);
    m_pAddress->setEditText(QString());
}

void CNavigatorBar::SaveHistory()
{
    Profile::CProfileStream* profile = m_pHost->GetProfile();
    if (!profile || !profile->BeginWrite(kHistoryName))
        return;
    profile->WriteInt("Count", m_pAddress->count());
    for (int i = 0; i < m_pAddress->count(); ++i)
        profile->WriteString("Item" + std::to_string(i), m_pAddress->itemText(i).toStdString());
    profile->EndWrite();
}
