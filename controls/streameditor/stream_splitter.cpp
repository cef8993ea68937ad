/*
 * Ties the toolbar, the time bar and the strip of streams together and passes requests between
 * them and the host. DoSplit, DoMerge, DoPlay and DoStop turn a button into an event, while Play
 * and Stop merely switch the buttons and raise nothing. Playback is not stored in a field of its
 * own: IsPlaying reads it from the Play and Stop buttons. The pointer is a pixel column, which the
 * strip converts to a stream and an offset.
 */
#include "controls/streameditor/stream_splitter.h"

#include <QResizeEvent>

// The children are members that also have this widget as parent. They are destroyed before the
// QWidget base, which removes them from its child list, so Qt does not delete them a second time.
CStreamSplitter::CStreamSplitter(IStreamSplitterEvents* pEvents, QWidget* parent)
    : QWidget(parent), m_pEvents(pEvents), m_timeBar(this, this), m_streamsSet(this, this), m_toolbar(this, this)
{
    setObjectName("StreamSplitter");
    m_timeBar.setObjectName("TimeBar");
    m_streamsSet.setObjectName("StreamsSet");
    m_toolbar.setObjectName("SplitToolbar");
    setMinimumHeight(kTimeBarHeight + 40);
    m_toolbar.setGeometry(0, 0, kToolbarWidth, height());
    // The creation of the windows sets the total to 0, which raises Stop.
    SetTotalLength(0);
}

CStreamSplitter::~CStreamSplitter() = default;

void CStreamSplitter::InsertStream(int nPosition, const std::string& name, const std::string& description,
                                   int64_t nLength)
{
    // The strip changes before DoStop raises its event, so a host that calls back from there finds
    // the stream already inserted.
    m_streamsSet.Insert(nPosition, name, description, nLength);
    DoStop();
    m_timeBar.update();
}

void CStreamSplitter::RemoveStream(int nPosition)
{
    m_streamsSet.RemoveAt(nPosition);
    DoStop();
    m_timeBar.update();
}

void CStreamSplitter::RenameStream(int nPosition, const std::string& name) { m_streamsSet.Rename(nPosition, name); }

void CStreamSplitter::SetPointer(int nPosition, int64_t nOffset)
{
    const int x = m_streamsSet.SegmentX(nPosition);
    // Gives up when the strip has no column for the stream, and keeps a zero scale out of the
    // division below.
    if (x < 0 || m_streamsSet.GetScale() <= 0)
        return;
    // Divides the offset by the scale to get columns, then adds the segment's start: offset 20000
    // at scale 1000 in a segment at x 50 gives column 70.
    m_timeBar.SetPointer(static_cast<int>(nOffset / m_streamsSet.GetScale()) + x, false);
}

void CStreamSplitter::Play()
{
    m_toolbar.Button(CSplitToolbar::ID_PLAY).Enable(false);
    m_toolbar.Button(CSplitToolbar::ID_STOP).Enable(true);
    m_toolbar.update();
}

void CStreamSplitter::Stop()
{
    // With nothing loaded, Play stays disabled after a stop.
    m_toolbar.Button(CSplitToolbar::ID_PLAY).Enable(m_nTotalLength > 0);
    m_toolbar.Button(CSplitToolbar::ID_STOP).Enable(false);
    m_toolbar.update();
}

void CStreamSplitter::SetTotalLength(int64_t nTotal)
{
    // Stored first because DoStop ends in Stop, which reads it: going from 5000 to 0, the old
    // value would enable Play again.
    m_nTotalLength = nTotal;
    m_toolbar.Button(CSplitToolbar::ID_SPLIT).Enable(nTotal > 0);
    m_toolbar.Button(CSplitToolbar::ID_PLAY).Enable(nTotal > 0);
    if (nTotal == 0)
        DoStop();
    m_toolbar.update();
    m_timeBar.update();
}

void CStreamSplitter::DoSplit()
{
    int64_t offset = 0;
    // Split point and stream are read before DoStop, whose event lets the host call back and move
    // things.
    const int index = m_streamsSet.GetPointAt(m_timeBar.GetPointer(), &offset);
    if (index == -1)
        return;
    DoStop();
    if (m_pEvents)
        m_pEvents->Split(index, offset);
}

void CStreamSplitter::DoMerge()
{
    int first = -1, second = -1;
    if (!m_streamsSet.GetSelectedPair(&first, &second))
        return;
    DoStop();
    if (m_pEvents)
        m_pEvents->Combine(first, second);
}

void CStreamSplitter::DoPlay()
{
    int64_t offset = 0;
    const int index = m_streamsSet.GetPointAt(m_timeBar.GetPointer(), &offset);
    if (index != -1 && m_pEvents)
        m_pEvents->Play(index, offset);
    Play();
}

void CStreamSplitter::DoStop()
{
    // Raised whether or not anything is playing, so the host must accept a Stop while idle.
    // Without a listener the buttons are still reset.
    if (m_pEvents)
        m_pEvents->Stop();
    Stop();
}

bool CStreamSplitter::IsPlaying() const
{
    // Both tests are needed: an empty control has Play disabled as well, but its Stop button is
    // disabled too.
    return !m_toolbar.Button(CSplitToolbar::ID_PLAY).IsEnabled() &&
        m_toolbar.Button(CSplitToolbar::ID_STOP).IsEnabled();
}

void CStreamSplitter::MirrorPointer(int nColumn, bool bPressed) { m_streamsSet.SetPointerMark(nColumn, bPressed); }

void CStreamSplitter::resizeEvent(QResizeEvent* event)
{
    const int cx = event->size().width();
    const int cy = event->size().height();
    m_toolbar.setGeometry(0, 0, kToolbarWidth, cy);
    // Time bar and strip share the same left edge and width, so a column means the same place in
    // both. At 628 by 245 both are 600 wide and the strip is 200 high.
    m_timeBar.setGeometry(kToolbarWidth, 0, cx - kToolbarWidth, kTimeBarHeight);
    m_streamsSet.setGeometry(kToolbarWidth, kTimeBarHeight, cx - kToolbarWidth, cy - kTimeBarHeight);
}
