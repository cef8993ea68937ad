// The navigation column at the left of the main window (pane 0): the five
// views as a list of large icons whose click sends the view's command, and
// below it the spectrum display of the audio being played, with the
// equalizer button on it. It sinks the rippers manager's decoded-audio event
// and hands every block to the spectrum display on the thread that raises
// it. UI thread, except the event.
#pragma once

#include "app/framework/view.h"

#include "com/ptr.h"

#include <QListWidget>
#include <QToolButton>
#include <QWidget>

class CMainDirector;
class CSpectrumAnalizator;
class CDecodedAudioSink;
struct IXStreamRipper;

class COutLookBar : public QWidget, public CView {
    Q_OBJECT
public:
    static constexpr int kSpectrumHeight = 45;
    static constexpr UINT ID_SPECTRUM = 61309;
    static constexpr UINT ID_EQUALIZER_BUTTON = 61332;
    static constexpr int kIconSize = 48;

    explicit COutLookBar(CMainDirector* pDirector, QWidget* parent = nullptr);
    ~COutLookBar() override;

    // Repaints the list, the spectrum display, the button and the column.
    virtual void RedrawAll(BOOL bErase);
    // The event's first four values go to the spectrum display; any thread.
    void OnDecodedAudio(LONG_PTR lpWaveHeader, long nHertz, long nChannels, long nAvgBytesPerSec, long lParam);

    CSpectrumAnalizator* GetSpectrum() const { return m_pSpectrum; }
    QListWidget* GetOutlook() const { return m_pOutlook; }
    QToolButton* GetEqualizerButton() const { return m_pEqualizerButton; }
    // TRUE while connected to the rippers manager's events.
    BOOL IsConnected() const;

    // Disconnects from the rippers manager.
    void OnDestroy() override;

    // Room for the widest title and every item above the spectrum display,
    // without a scroll bar.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // An item's cell: the icon over two lines of title.
    QSize ItemSize(int nColumnWidth) const;
    void Connect();
    void Disconnect();
    void OnItemClicked(QListWidgetItem* item);

    CMainDirector* m_pDirector;
    QListWidget* m_pOutlook;
    CSpectrumAnalizator* m_pSpectrum;
    QToolButton* m_pEqualizerButton;
    CComPtr<CDecodedAudioSink> m_pSink;
    CComPtr<IXStreamRipper> m_pManager;
    DWORD m_dwCookie = 0;
};
