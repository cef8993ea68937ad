// The stream editor control's window: a column of four buttons (Split,
// Merge, Play, Stop) at the left, the time bar along the top and the strip
// of streams below it. It keeps only what it shows; every edit and every
// play request leaves it as an event that its host carries out and answers
// through the operations below. UI thread only; events are raised after
// the control has finished its own change, and the host may call back from
// inside them.
#pragma once

#include "controls/streameditor/split_toolbar.h"
#include "controls/streameditor/streams_set.h"
#include "controls/streameditor/time_bar.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QMimeData;

// What the control raises (the events of _IFileSplitterEvents).
class IStreamSplitterEvents {
public:
    virtual void OnMenuInsertStream(int nPosition) = 0;
    virtual void OnMenuRenameStream(int nPosition) = 0;
    virtual void StreamRemoved(int nPosition) = 0;
    virtual void StreamRenamed(int nPosition, const std::string& newName) = 0;
    // *pAllowDrop is false on entry.
    virtual void OnDragEnter(const QMimeData* pData, bool* pAllowDrop) = 0;
    virtual void OnDrop(int nPosition, const QMimeData* pData) = 0;
    virtual void StartDrag(int nPosition) = 0;
    virtual void Split(int nPosition, int64_t nPoint) = 0;
    virtual void Combine(int nPosition1, int nPosition2) = 0;
    virtual void Play(int nPosition, int64_t nStartPoint) = 0;
    virtual void Stop() = 0;
    // *pCan is false on entry.
    virtual void CanCombine(int nPosition1, int nPosition2, bool* pCan) = 0;

protected:
    ~IStreamSplitterEvents() = default;
};

class CStreamSplitter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolbarWidth = 28;
    static constexpr int kTimeBarHeight = 45;

    // pEvents (borrowed) may be null and set later.
    explicit CStreamSplitter(IStreamSplitterEvents* pEvents, QWidget* parent = nullptr);
    ~CStreamSplitter() override;
    void SetEvents(IStreamSplitterEvents* pEvents) { m_pEvents = pEvents; }
    IStreamSplitterEvents* Events() const { return m_pEvents; }

    // The host's calls (IFileSplitter).
    void InsertStream(int nPosition, const std::string& name, const std::string& description, int64_t nLength);
    void RemoveStream(int nPosition);
    void RenameStream(int nPosition, const std::string& name);
    void SetPointer(int nPosition, int64_t nOffset);
    void Play();
    void Stop();
    int64_t GetLength() const { return m_nTotalLength; }

    // What the children call.
    void SetTotalLength(int64_t nTotal);
    void DoSplit();
    void DoMerge();
    void DoPlay();
    void DoStop();
    bool IsPlaying() const;
    void MirrorPointer(int nColumn, bool bPressed);

    CTimeBar& TimeBar() { return m_timeBar; }
    CStreamsSet& StreamsSet() { return m_streamsSet; }
    CSplitToolbar& Toolbar() { return m_toolbar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    IStreamSplitterEvents* m_pEvents;
    CTimeBar m_timeBar;
    CStreamsSet m_streamsSet;
    CSplitToolbar m_toolbar;
    int64_t m_nTotalLength = 0;
};
