/*
 * Builds the row of panes from one table and keeps each pane's full text apart from the shortened
 * text on show. CRadioStatusBar addresses panes by their index in that table or by command id, and
 * hands texts, tips and icons to CStatusPane, which fits them again when its width changes.
 * CSBProgress, inside the first pane, draws from a mode and a position that either its timer or
 * the caller advances. The volume slider takes its start value from the options, and each later
 * move goes to the rippers manager and back into the options.
 */
#include "app/status_bar.h"

#include "app/controls/mac_slider_ctrl.h"
#include "app/dunmere_app.h"
#include "app/main_director.h"
#include "app/mem_dc.h"
#include "app/resource.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>

namespace {

// One row of the pane table: the command id, the least width in pixels, and whether the pane takes
// the bar's spare width.
struct PANE {
    UINT nId;
    int nWidth;
    bool bStretch;
};
// A row's place is the pane's index, and the index constants below count on this order, so they
// must change along with it. The pane with id 0 is also what CommandToIndex(0) finds, at index 1.
constexpr PANE kPanes[CRadioStatusBar::kPaneCount] = {
    {ID_INDICATOR_PROGRESS, 30, false},   {0, 150, false},
    {ID_INDICATOR_TEXT, 200, true},       {ID_INDICATOR_BUFFER, 46, false},
    {ID_INDICATOR_VOLUME, 75, false},     {ID_INDICATOR_STATUS, 75, false},
    {ID_INDICATOR_FREE_SPACE, 55, false},
};
constexpr int kBufferPane = 3;
constexpr int kVolumePane = 4;
constexpr int kAudioFormatPane = 5;
// The text panes a command's prompt shows over.
constexpr int kFirstTextPane = 1;
constexpr int kLastTextPane = 2;
constexpr int kFreeSpacePane = 6;
constexpr int kIconSize = 16;
constexpr int kSliderWidth = 64;
constexpr int kSliderHeight = 14;
constexpr COLORREF kThumbColour = 0x6E4336;
constexpr const char* kVolumeTip = "Sound Volume";
constexpr int kPaneMargin = 8;

// The indicator's pens, dark to light.
const QColor kPens[4] = {QColor(0x4B, 0x58, 0x83), QColor(0x5D, 0x69, 0x93), QColor(0x73, 0x7E, 0xB9),
                         QColor(0x96, 0xA1, 0xC4)};

// Milliseconds per step. A round has 101 steps (positions 0 to 100), so it takes about 1 second
// for the sweep, 5 for the bar and 20 for the marquee.
constexpr int kSweepMs = 10;
constexpr int kBarMs = 50;
constexpr int kMarqueeMs = 200;

// A chevron with its tip at (x, y), drawn with the four pens, pointing right
// (or left).
void chevron(QPainter& painter, int x, int y, bool right)
{
    painter.save();
    // Each pen draws the same shape one pixel further back, so the darkest leads. With the tip at
    // x = 20 pointing right, the four tips are at 20, 19, 18 and 17, and the last one's arms reach
    // back to 13.
    for (const QColor& pen : kPens) {
        painter.setPen(pen);
        const int back = right ? x - 4 : x + 4;
        painter.drawLine(x, y, back, y + 4);
        painter.drawLine(x, y, back, y - 4);
        x += right ? -1 : 1;
    }
    painter.restore();
}

}  // namespace

CSBProgress::CSBProgress(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Progress"));
    setWindowTitle(QStringLiteral("Progress"));
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole
    // client area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_timer, &QTimer::timeout, this, &CSBProgress::OnTimer);
}

CSBProgress::~CSBProgress()
{
    m_timer.stop();
    m_nMode = MODE_NONE;
}

void CSBProgress::SetMode(int nMode, BOOL bManual)
{
    // To change a running mode from animated to manual or back, a caller has to go through another
    // mode first.
    if (nMode == m_nMode)
        return;
    m_bManual = bManual ? TRUE : FALSE;
    m_nMode = nMode;
    m_nPos = 0;
    // Stopped in every case, so that neither a manual mode nor MODE_NONE inherits the ticks of the
    // mode before.
    m_timer.stop();
    if (!m_bManual) {
        const int interval = nMode == MODE_SWEEP ? kSweepMs : nMode == MODE_BAR ? kBarMs : kMarqueeMs;
        // MODE_NONE also comes out of the line above with an interval; this range test is what
        // keeps its timer from starting.
        if (nMode >= MODE_SWEEP && nMode <= MODE_MARQUEE)
            m_timer.start(interval);
    }
    update();
}

void CSBProgress::SetPos(int nPercent)
{
    if (!m_bManual)
        return;
    // Stored as given: keeping to 0..100 is up to the caller.
    m_nPos = nPercent;
    // Unlike update(), repaint() paints before it returns, so progress shows even while the caller
    // keeps the event loop waiting.
    repaint();
}

void CSBProgress::OnTimer()
{
    if (++m_nPos > 100)
        m_nPos = 0;
    repaint();
}

void CSBProgress::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    const QRect client = rect();
    CMemDC dc(&target, &client);
    QPainter& painter = *dc;
    // The bar's own colour: at rest the indicator shows nothing.
    painter.fillRect(client, palette().color(QPalette::Window));
    const QColor shadow = palette().color(QPalette::Shadow);
    // QRect's right() and bottom() name the last pixel inside. With 1 added, r and b are the edges
    // just past it, and differences such as (r - 4) - (l + 4) are true widths.
    const int l = client.left(), t = client.top(), r = client.right() + 1, b = client.bottom() + 1;
    switch (m_nMode) {
    case MODE_SWEEP: {
        const QRect inner(l + 4, t + 4, (r - 4) - (l + 4), (b - 4) - (t + 4));
        painter.setPen(shadow);
        painter.setBrush(palette().color(QPalette::Button));
        // A one-pixel outline covers one pixel more than the rectangle's width and height, so it
        // is drawn one smaller to stay within inner.
        painter.drawRoundedRect(inner.adjusted(0, 0, -1, -1), 1.5, 1.5);
        const int width = inner.width();
        // The two chevrons run towards each other, one along the top edge and one along the
        // bottom. With an inner width of 40 and position 25 the tips are at left + 10 and left +
        // 30; they pass at 50. Multiplying before dividing keeps the integer result from dropping
        // to 0.
        chevron(painter, inner.left() + width * m_nPos / 100, inner.top(), true);
        chevron(painter, inner.left() + inner.width() - width * m_nPos / 100, inner.top() + inner.height() - 1, false);
        break;
    }
    case MODE_BAR: {
        QRect inner(l + 1, t + 2, (r - 1) - (l + 1), (b - 1) - (t + 2));
        painter.setPen(shadow);
        painter.setBrush(palette().color(QPalette::Button));
        painter.drawRoundedRect(inner.adjusted(0, 0, -1, -1), 1.5, 1.5);
        // Makes room for the first chevron: its tip lies 7 pixels from the old left edge, and its
        // arms reach back exactly 7. The right edge stays, so the width shrinks by 6.
        inner.setLeft(inner.left() + 6);
        // With a width of 50 at position 40 the limit is 20, and chevrons stand at 1, 6, 11 and
        // 16. At position 0 there are none.
        const int limit = inner.width() * m_nPos / 100;
        for (int x = 1; x < limit; x += 5)
            chevron(painter, inner.left() + x, inner.top() + inner.height() / 2, true);
        break;
    }
    case MODE_MARQUEE: {
        const QRect inner(l + 1, t + 2, (r - 1) - (l + 1), (b - 1) - (t + 2));
        painter.save();
        painter.setClipRect(inner);
        // The remainder of a negative number is negative or 0, so the row starts at or just left
        // of the edge: -4 at position 0, -3 at position 1. Each such step moves the pattern one
        // pixel right. The clip cuts off what sticks out, and the frame is drawn afterwards on
        // top.
        for (int x = (m_nPos - 100) % 6; x < client.width() + 4; x += 6)
            chevron(painter, x, inner.top() + inner.height() / 2, true);
        painter.restore();
        painter.setPen(shadow);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner.adjusted(0, 0, -1, -1), 1.5, 1.5);
        break;
    }
    default: break;
    }
}

CStatusPane::CStatusPane(UINT nId, int nWidth, QWidget* parent) : QLabel(parent), m_nId(nId)
{
    setObjectName(QStringLiteral("StatusPane%1").arg(nId));
    setMinimumWidth(nWidth);
    // Texts from outside may hold characters such as "<"; as plain text they are shown literally
    // and not read as markup.
    setTextFormat(Qt::PlainText);
    setIndent(2);
}

void CStatusPane::SetText(const std::string& text)
{
    // The full text is kept here because the label itself holds just the shortened one, from which
    // a wider pane could not recover the rest.
    m_strText = text;
    Refit();
    repaint();
}

void CStatusPane::SetTip(const std::string& tip)
{
    m_strTip = tip;
    Refit();
}

void CStatusPane::SetIcon(const QIcon& icon)
{
    m_icon = icon;
    // Made once and reused by later calls; as a child of the pane it is deleted with it. It lets
    // the mouse through, so a double click on the icon still reaches the pane.
    if (!m_pIconLabel) {
        m_pIconLabel = new QLabel(this);
        m_pIconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ShowIcon();
    m_pIconLabel->setGeometry(1, std::max(0, (height() - kIconSize) / 2), kIconSize, kIconSize);
    // The indent moves the text past the icon and reduces the room for it, so Refit has to come
    // after.
    setIndent(kIconSize + 4);
    Refit();
}

void CStatusPane::ShowIcon()
{
    if (!m_pIconLabel)
        return;
    // Each time the picture is taken afresh from m_icon, so going back to a light palette brings
    // back the icon's own colours.
    QPixmap picture = m_icon.pixmap(kIconSize, kIconSize);
    // On a dark palette the icon takes the text's colour, so it shows.
    const QColor text = palette().color(QPalette::WindowText);
    if (palette().color(QPalette::Window).lightness() < text.lightness()) {
        QPainter painter(&picture);
        // SourceIn keeps the picture's transparency and replaces its colour, so the icon's shape
        // remains.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), text);
    }
    m_pIconLabel->setPixmap(picture);
}

void CStatusPane::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        ShowIcon();
}

void CStatusPane::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // The icon is in no layout and is centred by hand: in a pane 22 high it sits at y = 3, and at
    // 0 when the pane is lower than the icon.
    if (m_pIconLabel)
        m_pIconLabel->move(1, std::max(0, (height() - kIconSize) / 2));
    Refit();
}

void CStatusPane::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClicked(m_nId);
    QLabel::mouseDoubleClickEvent(event);
}

void CStatusPane::Refit()
{
    const QString full = QString::fromStdString(m_strText);
    // The room is what remains beside the indent and a 2-pixel margin, never below 0. Text, tip,
    // icon and width all bear on the result, so a change to one of them ends in a call here.
    const int room = std::max(0, contentsRect().width() - indent() - 2);
    const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, room);
    QLabel::setText(shown);
    // A tip of the pane's own wins, even when the text is shortened. An empty QString takes the
    // tooltip away once the text fits again.
    if (!m_strTip.empty())
        setToolTip(QString::fromStdString(m_strTip));
    else
        setToolTip(shown != full ? full : QString());
}

CRadioStatusBar::CRadioStatusBar(CMainDirector* pDirector, QWidget* parent)
    : QStatusBar(parent),
      m_pDirector(pDirector),
      m_pProgress(new CSBProgress),
      m_pSlider(new CMacSliderCtrl),
      m_pPrompt(new QLabel(this))
{
    setObjectName(QStringLiteral("StatusBar"));
    setSizeGripEnabled(true);
    // The table's widths are lower limits; where the longest expected text is wider in the current
    // font, that decides. The volume pane needs 16 + 64 + 6 = 86 pixels, which is more than its
    // 75.
    const QFontMetrics metrics = fontMetrics();
    for (int index = 0; index < kPaneCount; ++index) {
        int width = kPanes[index].nWidth;
        // Panes whose contents are known are made wide enough for them.
        if (index == kFreeSpacePane)
            width = std::max(width, metrics.horizontalAdvance(QStringLiteral(" 9999.99 Gb ")) + kPaneMargin);
        if (index == kVolumePane)
            width = std::max(width, kIconSize + kSliderWidth + 6);
        if (index == kBufferPane)
            width = std::max(width, kIconSize + metrics.horizontalAdvance(QStringLiteral("100 %")) + kPaneMargin);
        if (index == kFirstTextPane)
            width = std::max(width,
                             metrics.horizontalAdvance(QStringLiteral("Selected items' time: 999:59")) + kPaneMargin);
        if (index == kAudioFormatPane)
            width = std::max(width, metrics.horizontalAdvance(QStringLiteral("320b 48Khz 2c")) + kPaneMargin);
        auto* pane = new CStatusPane(kPanes[index].nId, width, this);
        m_panes[index] = pane;
        addPermanentWidget(pane, kPanes[index].bStretch ? 1 : 0);
        // The signal carries the pane's id, but OnPaneDoubleClick expects an index, so the lambda
        // captures the index.
        connect(pane, &CStatusPane::doubleClicked, this, [this, index] { OnPaneDoubleClick(index); });
    }

    auto* progressLayout = new QHBoxLayout(m_panes[0]);
    progressLayout->setContentsMargins(1, 1, 1, 1);
    progressLayout->addWidget(m_pProgress);

    m_panes[kBufferPane]->SetIcon(QIcon(QStringLiteral(":/orvane/buffer.svg")));
    m_panes[kVolumePane]->SetIcon(QIcon(QStringLiteral(":/orvane/volume.svg")));

    // The slider was made without a parent; from here on the pane owns and deletes it. The
    // progress widget gets its parent through the layout above.
    m_pSlider->setParent(m_panes[kVolumePane]);
    m_pSlider->setObjectName(QStringLiteral("VolumeSlider"));
    m_pSlider->setGeometry(kIconSize + 2, 1, kSliderWidth, kSliderHeight);
    m_pSlider->SetThumbColor(kThumbColour);
    m_pSlider->setRange(0, kMaxVolume);
    m_pSlider->setPageStep(4);
    m_pSlider->setToolTip(QString::fromUtf8(kVolumeTip));
    int volume = 0;
    int bufferSize = 0;
    if (CDunmereApp* app = GetDunmereApp()) {
        volume = app->GetOptions()->m_nVolume;
        bufferSize = app->GetOptions()->m_nStreamingBufferSize;
    }
    // The value is set before the signal is connected, so restoring the saved volume does not run
    // OnVolumeChanged. The clamp keeps a stored value from outside 0..31 within the slider's
    // range.
    m_pSlider->setValue(std::clamp(volume, 0, kMaxVolume));
    connect(m_pSlider, &QSlider::valueChanged, this, &CRadioStatusBar::OnVolumeChanged);

    m_panes[kVolumePane]->SetTip(kVolumeTip);
    m_panes[kBufferPane]->SetTip("Buffer size " + std::to_string(bufferSize / 1024) + " Kb");
    // A single blank counts as a tip of the pane's own; with an empty one Refit would offer the
    // shortened text instead.
    m_panes[kFreeSpacePane]->SetTip(" ");

    m_pPrompt->setObjectName(QStringLiteral("Prompt"));
    m_pPrompt->setTextFormat(Qt::PlainText);
    m_pPrompt->setIndent(2);
    // The prompt lies over the panes, so it needs a filled background or their texts would show
    // through.
    m_pPrompt->setAutoFillBackground(true);
    m_pPrompt->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pPrompt->hide();
}

CRadioStatusBar::~CRadioStatusBar() = default;

CStatusPane* CRadioStatusBar::GetPane(int nIndex) const
{
    return nIndex >= 0 && nIndex < kPaneCount ? m_panes[nIndex] : nullptr;
}

int CRadioStatusBar::CommandToIndex(UINT nId) const
{
    for (int index = 0; index < kPaneCount; ++index)
        if (kPanes[index].nId == nId)
            return index;
    return -1;
}

void CRadioStatusBar::SetPaneText(int nIndex, const std::string& text)
{
    if (CStatusPane* pane = GetPane(nIndex))
        pane->SetText(text);
}

void CRadioStatusBar::SetPrompt(const std::string& prompt)
{
    m_prompt = QString::fromStdString(prompt);
    // Hiding is enough to end the prompt, because the texts of the panes beneath were never
    // touched.
    if (m_prompt.isEmpty()) {
        m_pPrompt->hide();
        return;
    }
    PlacePrompt();
    m_pPrompt->show();
    m_pPrompt->raise();
    m_pPrompt->repaint();
}

void CRadioStatusBar::PlacePrompt()
{
    const QRect area = m_panes[kFirstTextPane]->geometry().united(m_panes[kLastTextPane]->geometry());
    m_pPrompt->setGeometry(area);
    const int room = std::max(0, area.width() - 2 * m_pPrompt->indent());
    // Shortened anew from m_prompt, which stays whole, so a wider bar shows more of it again.
    m_pPrompt->setText(m_pPrompt->fontMetrics().elidedText(m_prompt, Qt::ElideRight, room));
}

void CRadioStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    // A hidden prompt can wait: SetPrompt places it before showing it.
    if (m_pPrompt->isVisible())
        PlacePrompt();
}

std::string CRadioStatusBar::GetPaneText(int nIndex) const
{
    CStatusPane* pane = GetPane(nIndex);
    return pane ? pane->GetText() : std::string();
}

void CRadioStatusBar::SetPaneTip(UINT nPaneId, const std::string& text)
{
    // Panes with a tool of their own: buffer, volume, free space.
    const int index = CommandToIndex(nPaneId);
    // The comparison also rejects the -1 of an unknown id, which must not be used to index
    // m_panes.
    if (index == kBufferPane || index == kVolumePane || index == kFreeSpacePane)
        m_panes[index]->SetTip(text);
}

std::string CRadioStatusBar::GetPaneTip(UINT nPaneId) const
{
    const int index = CommandToIndex(nPaneId);
    return index == -1 ? std::string() : m_panes[index]->GetTip();
}

std::string CRadioStatusBar::FormatFreeSpace(ULONGLONG nFreeBytes)
{
    constexpr ULONGLONG kMega = 1048576;
    constexpr ULONGLONG kGiga = 1073741824;
    double value = 0;
    const char* unit = nullptr;
    // Exactly 1 MB still counts as Kb (" 1024.00 Kb "), while exactly 1 GB is already Gb (" 1.00
    // Gb "); 1572864 bytes give " 1.50 Mb ".
    if (nFreeBytes <= kMega) {
        value = static_cast<double>(nFreeBytes) / 1024;
        unit = "Kb ";
    } else if (nFreeBytes >= kGiga) {
        value = static_cast<double>(nFreeBytes) / kGiga;
        unit = "Gb ";
    } else {
        value = static_cast<double>(nFreeBytes) / kMega;
        unit = "Mb ";
    }
    char text[64];
    std::snprintf(text, sizeof text, " %.2f %s", value, unit);
    return text;
}

void CRadioStatusBar::OnFreeSpaceChanged(ULONGLONG nFreeBytes, LPCSTR drive)
{
    SetPaneText(kFreeSpacePane, FormatFreeSpace(nFreeBytes));
    // Adding a null pointer to a std::string is undefined, so a null drive is replaced by an empty
    // text.
    m_panes[kFreeSpacePane]->SetTip(std::string("Disk ") + (drive ? drive : "") + " Free space");
}

void CRadioStatusBar::OnPaneDoubleClick(int nIndex)
{
    if (nIndex >= 0 && nIndex < kPaneCount && kPanes[nIndex].nId == ID_INDICATOR_BUFFER && m_pDirector)
        m_pDirector->ShowOptions(1);
}

void CRadioStatusBar::OnVolumeChanged(int nPosition)
{
    CDunmereApp* app = GetDunmereApp();
    if (!app)
        return;
    // The slider's 0..31 becomes 0..992 for the manager. Without a manager the new position is
    // still kept in the options.
    if (CComPtr<IXStreamRipper> manager = app->GetRippersManager())
        manager->put_Volume(nPosition * kVolumeScale);
    app->GetOptions()->m_nVolume = nPosition;
}
