// A bar meter: segmented bars in three colour zones with peak marks, falling
// back to rest on a periodic timer. Levels may be set from any thread (the
// band data is guarded by one lock); the fall-off runs on the timer's
// thread; painting happens on the UI thread only, asked for from the other
// threads by a queued update.
#pragma once

#include "win32/types.h"

#include <QWidget>

#include <atomic>
#include <mutex>
#include <vector>

// A colour 0x00BBGGRR less amount in each of red, green and blue, floor 0.
COLORREF DarkenColor(COLORREF color, int amount);

struct PEAK_BAND {
    int nValue = 0;
    int nPeak = 0;
    int nHold = 0;  // ticks left before the peak falls
};

class CPeakMeterCtrl : public QWidget {
    Q_OBJECT
public:
    // Style bit 0: horizontal bars; clear: vertical bars.
    static constexpr DWORD PMS_HORIZONTAL = 0x0001;

    explicit CPeakMeterCtrl(QWidget* parent = nullptr);
    // Stops the timer before the bands go.
    ~CPeakMeterCtrl() override;

    // Makes the window: the look from dwStyle, at rect, child id nID of
    // parent; the bands start full and fall to rest.
    BOOL Create(DWORD dwStyle, const QRect& rect, QWidget* parent, UINT nID);

    void SetBackgroundColor(COLORREF color) { m_clrBackground = color; }
    void SetColors(COLORREF low, COLORREF mid, COLORREF high);
    void SetRanges(int nLow, int nMid, int nMax);
    void SetPeakHold(int nTicks) { m_nPeakHold = nTicks; }
    // Ignored unless both are non-zero; resets the bands.
    void SetBandsAndSegments(int nBands, int nSegments);
    void ShowPeaks(BOOL bShow);
    void ShowGrid(BOOL bShow);
    // Any thread. FALSE for a null array or a negative first index.
    BOOL SetData(const int* levels, int nFirst, int nCount);

    // Any thread; the fall-off runs on the timer's thread.
    BOOL StartTimer(UINT nDelayMs);
    void StopTimer();
    BOOL IsTimerRunning() const { return m_bTimerRunning.load(); }

    // One fall-off step; FALSE when no band changed.
    virtual BOOL Decay();
    // Any thread: asks the UI thread to repaint.
    void Redraw();

    // The bands as they are now (a copy, for tests).
    std::vector<PEAK_BAND> GetBands() const;
    int GetSegmentCount() const;  // S, the segments drawn
    int GetLitSegments(int nValue) const;

protected:
    void ResetBands();
    void paintEvent(QPaintEvent* event) override;

    // Guards the bands and whatever a derived meter adds to them.
    mutable std::recursive_mutex m_lock;
    COLORREF m_clrBackground;
    COLORREF m_clrLow = 0x00FF00;
    COLORREF m_clrMid = 0x00FFFF;
    COLORREF m_clrHigh = 0x0000FF;
    int m_nLowRange = 60;
    int m_nMidRange = 80;
    int m_nMaxRange = 100;
    int m_nBands = 8;
    int m_nSegments = 8;
    int m_nPeakHold = 5;
    BOOL m_bShowGrid = FALSE;
    BOOL m_bShowPeaks = TRUE;
    DWORD m_dwStyle = 0;
    std::atomic<UINT> m_nTimerDelay{10};  // as last started
    std::vector<PEAK_BAND> m_bands;

private:
    static void CALLBACK TimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

    std::mutex m_timerLock;  // starting and killing the timer
    std::atomic<UINT> m_uTimerId{0};
    std::atomic<BOOL> m_bTimerRunning{FALSE};
    std::atomic<bool> m_bRedrawPending{false};
    UINT m_nTimerResolution = 0;
};
