/*
 * Keeps a level, a peak and a hold count for each band and paints them as segmented bars. SetData
 * raises the bands, and a periodic multimedia timer calls Decay to lower them and Redraw to queue
 * a repaint, until a step changes nothing and the timer ends itself. SetData does not start an
 * idle timer, so a caller that wants the fall-off must call StartTimer again. One lock guards the
 * bands and a second one the starting and stopping of the timer.
 */
#include "app/controls/peak_meter_ctrl.h"

#include "app/mem_dc.h"

#include "audio/mmsystem.h"

#include <QPainter>

#include <algorithm>

namespace {

QColor fromColorRef(COLORREF color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

COLORREF toColorRef(const QColor& color)
{
    return static_cast<COLORREF>(color.red() | (color.green() << 8) | (color.blue() << 16));
}

constexpr int kGridDarken = 15;
constexpr int kPeakDarken = 60;

}  // namespace

// Channels stop at zero separately: 240 less 15 is 225, while 10 less 15 is 0.
COLORREF DarkenColor(COLORREF color, int amount)
{
    auto channel = [&](int shift) { return static_cast<COLORREF>(std::max(0, int((color >> shift) & 0xFF) - amount)); };
    return channel(0) | (channel(8) << 8) | (channel(16) << 16);
}

CPeakMeterCtrl::CPeakMeterCtrl(QWidget* parent)
    : QWidget(parent), m_clrBackground(toColorRef(palette().color(QPalette::Button)))
{
    // Qt no longer clears the background with this set, so paintEvent has to cover the whole
    // client area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    TIMECAPS caps{};
    // The field stays 0 unless the period was granted; the destructor relies on that to pair
    // timeEndPeriod with the same value.
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && timeBeginPeriod(caps.wPeriodMin) == TIMERR_NOERROR)
        m_nTimerResolution = caps.wPeriodMin;
}

CPeakMeterCtrl::~CPeakMeterCtrl()
{
    StopTimer();
    {
        std::lock_guard lock(m_lock);
        m_bands.clear();
    }
    if (m_nTimerResolution)
        timeEndPeriod(m_nTimerResolution);
}

BOOL CPeakMeterCtrl::Create(DWORD dwStyle, const QRect& rect, QWidget* parent, UINT nID)
{
    m_dwStyle = dwStyle;
    setParent(parent);
    setObjectName(QStringLiteral("PeakMeter%1").arg(nID));
    setGeometry(rect);
    ResetBands();
    // Changing the parent hides a widget, so it is shown last, once its place and bands are set.
    show();
    return TRUE;
}

void CPeakMeterCtrl::SetColors(COLORREF low, COLORREF mid, COLORREF high)
{
    m_clrLow = low;
    m_clrMid = mid;
    m_clrHigh = high;
}

// Limits are in the same units as the levels. Existing bands keep their values, and paintEvent
// converts the zone limits to segments.
void CPeakMeterCtrl::SetRanges(int nLow, int nMid, int nMax)
{
    std::lock_guard lock(m_lock);
    m_nLowRange = nLow;
    m_nMidRange = nMid;
    m_nMaxRange = nMax;
}

void CPeakMeterCtrl::SetBandsAndSegments(int nBands, int nSegments)
{
    if (nBands == 0 || nSegments == 0)
        return;
    {
        std::lock_guard lock(m_lock);
        m_nBands = nBands;
        m_nSegments = nSegments;
    }
    ResetBands();
}

// A negative band count gives an empty list. SetData, Decay and paintEvent go by the list's size
// rather than m_nBands, so they agree with it even just before a reset.
void CPeakMeterCtrl::ResetBands()
{
    std::lock_guard lock(m_lock);
    m_bands.assign(static_cast<size_t>(std::max(m_nBands, 0)), PEAK_BAND{m_nMaxRange, m_nMaxRange, m_nPeakHold});
}

void CPeakMeterCtrl::ShowPeaks(BOOL bShow)
{
    // The double negation compares truth values, so 1 and 2 count as the same setting and cause no
    // repaint.
    if (!!bShow == !!m_bShowPeaks)
        return;
    m_bShowPeaks = bShow;
    Redraw();
}

void CPeakMeterCtrl::ShowGrid(BOOL bShow)
{
    if (!!bShow == !!m_bShowGrid)
        return;
    m_bShowGrid = bShow;
    Redraw();
}

// levels is indexed by band number, not from nFirst: nFirst 2 and nCount 3 read levels[2] to
// levels[4]. Bands past the end are skipped and the result is still TRUE. A running timer is
// stopped and restarted, so the next fall-off comes a full delay after the new data.
BOOL CPeakMeterCtrl::SetData(const int* levels, int nFirst, int nCount)
{
    if (!levels || nFirst < 0)
        return FALSE;
    const BOOL wasRunning = IsTimerRunning();
    if (wasRunning)
        StopTimer();
    {
        std::lock_guard lock(m_lock);
        for (int i = nFirst; i < nFirst + nCount && i < static_cast<int>(m_bands.size()); ++i) {
            PEAK_BAND& band = m_bands[i];
            band.nValue = levels[i];
            // Only a level above the peak moves it and renews the hold. With the peak at 70, a
            // level of 80 lifts it to 80, while 70 or 60 leaves both peak and hold alone.
            if (band.nPeak < band.nValue) {
                band.nPeak = band.nValue;
                band.nHold = m_nPeakHold;
            }
        }
    }
    if (wasRunning)
        return StartTimer(m_nTimerDelay);
    return TRUE;
}

BOOL CPeakMeterCtrl::Decay()
{
    std::lock_guard lock(m_lock);
    const bool oneSegment = m_nSegments < 2;
    // For a maximum of 100 and 8 segments the step is 12: levels lose 12 a tick and peaks 6. With
    // fewer than two segments the losses are 10 and 5.
    const int step = m_nSegments ? m_nMaxRange / m_nSegments : m_nMaxRange;
    BOOL changed = FALSE;
    for (PEAK_BAND& band : m_bands) {
        if (band.nValue > 0) {
            band.nValue = std::max(0, band.nValue - (oneSegment ? m_nMaxRange * 10 / 100 : step));
            changed = TRUE;
        }
        if (band.nHold > 0) {
            --band.nHold;
            changed = TRUE;
        }
        // Tested after the countdown, so a hold of 5 lets the peak start falling on the fifth
        // tick, not the sixth.
        if (band.nHold == 0 && band.nPeak > 0) {
            band.nPeak = std::max(0, band.nPeak - (oneSegment ? 5 : step / 2));
            changed = TRUE;
        }
    }
    return changed;
}

// A timer that is already running keeps its old delay, and the call still succeeds. The lock is
// held until the id is stored, so a tick that arrives first cannot take it and leaves the timer
// running.
BOOL CPeakMeterCtrl::StartTimer(UINT nDelayMs)
{
    std::lock_guard lock(m_timerLock);
    if (m_bTimerRunning.load())
        return TRUE;
    const MMRESULT id = timeSetEvent(nDelayMs, 0, &CPeakMeterCtrl::TimerProc, reinterpret_cast<DWORD_PTR>(this),
                                     TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    m_nTimerDelay = nDelayMs;
    if (!id)
        return FALSE;
    m_uTimerId.store(id);
    m_bTimerRunning.store(TRUE);
    return TRUE;
}

void CPeakMeterCtrl::StopTimer()
{
    std::lock_guard lock(m_timerLock);
    // Taking the id out with an exchange means a second call finds 0 and kills nothing.
    if (const UINT id = m_uTimerId.exchange(0))
        timeKillEvent(id);
    m_bTimerRunning.store(FALSE);
}

void CALLBACK CPeakMeterCtrl::TimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* self = reinterpret_cast<CPeakMeterCtrl*>(user);
    const BOOL changed = self->Decay();
    // Runs before the rest check, so the final state is painted as well.
    self->Redraw();
    if (changed)
        return;
    // At rest: the timer ends itself, unless another thread is starting or
    // stopping it just now (that thread then owns its fate).
    std::unique_lock lock(self->m_timerLock, std::try_to_lock);
    // The id check stops a late tick of an earlier timer from clearing the state of a newer one.
    if (!lock.owns_lock() || self->m_uTimerId.load() != timerId)
        return;
    self->m_uTimerId.store(0);
    self->m_bTimerRunning.store(FALSE);
    timeKillEvent(timerId);
}

void CPeakMeterCtrl::Redraw()
{
    // Folds a burst of requests into one queued call.
    if (m_bRedrawPending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before update() and even when hidden; otherwise later requests would be
            // dropped for good.
            m_bRedrawPending.store(false);
            if (isVisible())
                update();
        },
        Qt::QueuedConnection);
}

std::vector<PEAK_BAND> CPeakMeterCtrl::GetBands() const
{
    std::lock_guard lock(m_lock);
    return m_bands;
}

// A meter set to fewer than two segments is drawn with a tenth of the maximum, 10 for 100, so each
// step of Decay takes off one drawn segment.
int CPeakMeterCtrl::GetSegmentCount() const { return m_nSegments < 2 ? m_nMaxRange * 10 / 100 : m_nSegments; }

// A partly reached segment stays unlit: with 8 segments and a maximum of 100, level 12 lights none
// and 13 lights one. Levels above the maximum exceed the count, which paintEvent's j < lit test
// tolerates.
int CPeakMeterCtrl::GetLitSegments(int nValue) const
{
    return m_nMaxRange ? nValue * GetSegmentCount() / m_nMaxRange : 0;
}

void CPeakMeterCtrl::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    CMemDC dc(&target, nullptr);
    const QRect client = rect();
    dc->fillRect(client, fromColorRef(m_clrBackground));

    // Held to the end of the paint so that the band list cannot change between columns.
    std::lock_guard lock(m_lock);
    const int segments = GetSegmentCount();
    const int bands = static_cast<int>(m_bands.size());
    if (segments <= 0 || bands <= 0 || m_nMaxRange <= 0)
        return;
    // With limits 60 and 80 of 100 and 8 segments, low is 4 and mid is 6: segments 0 to 3 are low,
    // 4 and 5 mid, 6 and 7 high.
    const int low = m_nLowRange * segments / m_nMaxRange;
    const int mid = m_nMidRange * segments / m_nMaxRange;
    const QColor unlit = fromColorRef(m_bShowGrid ? DarkenColor(m_clrBackground, kGridDarken) : m_clrBackground);
    const QColor gridPen = fromColorRef(DarkenColor(m_clrBackground, kGridDarken));
    auto segmentColour = [&](int j, bool lit) {
        if (!lit)
            return unlit;
        if (j <= low - 1)
            return fromColorRef(m_clrLow);
        if (j <= mid - 1)
            return fromColorRef(m_clrMid);
        return fromColorRef(m_clrHigh);
    };

    if (!(m_dwStyle & PMS_HORIZONTAL)) {
        const int columnWidth = client.width() / bands;
        const int cellHeight = client.height() / segments;
        for (int b = 0; b < bands; ++b) {
            const int lit = GetLitSegments(m_bands[b].nValue);
            const int left = client.left() + b * columnWidth;
            for (int j = 0; j < segments; ++j) {
                // Counting up from the bottom leaves the division's remainder at the top: a height
                // of 100 with 8 segments gives cells of 12 and 4 spare rows.
                QRect cell(left, client.bottom() + 1 - (j + 1) * cellHeight, columnWidth, cellHeight);
                if (bands > 1)
                    cell.adjust(1, 0, -1, 0);
                if (segments > 1)
                    cell.adjust(0, 1, 0, 0);
                // Drawn before the cell, whose fill covers all but the line's ends, which stay
                // visible in the gaps between bands.
                if (m_bShowGrid && (j == low || j == segments - 1)) {
                    dc->setPen(gridPen);
                    const int y = cell.center().y();
                    dc->drawLine(cell.left() - 1, y, cell.right() + 1, y);
                }
                dc->fillRect(cell, segmentColour(j, j < lit));
            }
            if (m_bShowPeaks) {
                // Scaled to the height the cells really use: with 96 of 100 rows, a peak of 100
                // lies at y 4, the top cell's edge. A peak of 0 gives y 100, below the client
                // area, and does not show.
                const int y = client.bottom() + 1 - m_bands[b].nPeak * (cellHeight * segments) / m_nMaxRange;
                dc->setPen(fromColorRef(DarkenColor(m_clrBackground, kPeakDarken)));
                const int inset = bands > 1 ? 1 : 0;
                dc->drawLine(left + inset, y, left + columnWidth - 1 - inset, y);
            }
        }
        return;
    }
    const int rowHeight = client.height() / bands;
    const int cellWidth = client.width() / segments;
    // Puts the spare rows above the first band: a height of 50 with 8 bands gives rows of 6 and a
    // top offset of 2.
    const int top = client.top() + (client.height() - rowHeight * bands);
    for (int b = 0; b < bands; ++b) {
        const int lit = GetLitSegments(m_bands[b].nValue);
        for (int j = 0; j < segments; ++j) {
            QRect cell(client.left() + j * cellWidth, top + b * rowHeight, cellWidth, rowHeight);
            if (segments > 1)
                cell.adjust(1, 0, 0, 0);
            if (bands > 1)
                cell.adjust(0, 1, 0, -1);
            if (m_bShowGrid && (j == low || j == segments - 1)) {
                dc->setPen(gridPen);
                const int x = cell.center().x();
                dc->drawLine(x, cell.top() - 1, x, cell.bottom() + 1);
            }
            dc->fillRect(cell, segmentColour(j, j < lit));
        }
    }
}
