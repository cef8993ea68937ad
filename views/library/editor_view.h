// The stream editor host in the Library view's editor pane: it puts the
// stream editor control (Cutdesk's FileSplitter) in place and does the work
// behind its events. Recordings are inserted with their format and length
// from the media information server, split and merged on disk between
// audio frames, renamed and removed, dragged out to other programs and
// dropped in from them, and previewed from any point through a private
// engine object of the ripper loader. UI thread only.
#pragma once

#include "SnipworkLib.h"
#include "TagprobeLib.h"
#include "TaplineLib.h"

#include "app/framework/view.h"
#include "app/services/library_services.h"

#include "com/dispevent.h"
#include "com/ptr.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEditorCntrItem;
class CEditorView;
class QLabel;
class QMimeData;
namespace movie {
class CAxWindow;
}

// One stream of the editor: its file, the file's size and the length the
// control was given (stream units).
struct CStreamInfo {
    std::filesystem::path path;
    int64_t size = 0;
    int64_t length = 0;

    // The byte proportional to a time, and back.
    int64_t ByteOffset(int64_t t) const;
    int64_t TimeOffset(int64_t b) const;
};

// The preview: plays a stream from a point through the item's ripper and
// moves the control's pointer as the audio goes on.
class CPlayData {
public:
    OCOM_SINK_TABLE(CPlayData)
    OCOM_DISP_METHOD(RipperEventDispid::OnRippingError, "OnRippingError", OnRippingError)
    OCOM_DISP_METHOD(RipperEventDispid::OnRippingProgress, "OnRippingProgress", OnRippingProgress)
    OCOM_END_DISPATCH_TABLE();

    CPlayData();
    ~CPlayData();
    // False when there is no ripper or the engine refused the file.
    bool Play(CEditorCntrItem* pItem, int nIndex, int64_t nStartPoint);
    void Stop();
    bool IsPlaying() const { return m_pItem != nullptr; }
    int GetIndex() const { return m_nIndex; }

    HRESULT OnRippingError(LONG code, BSTR text, LONG lParam);
    HRESULT OnRippingProgress(LONG lParam);

private:
    // Where the engine is in the file: the pointer follows, and at the end
    // of the file (or when the engine has stopped) the next stream plays.
    void Follow(bool bPolled);

    CDispEventSink<CPlayData, &DIID__IXStreamRipperEvents> m_sink{this};
    // Asks the engine between its progress events, which stop coming
    // before the last bytes of a file.
    QTimer m_poll;
    CEditorCntrItem* m_pItem = nullptr;
    CComPtr<IXStreamRipper> m_spRipper;
    int64_t m_nStartOffset = 0;
    int m_nIndex = -1;
    int64_t m_nSize = 0;
    LONG m_nLastPlayed = -1;
    int m_nQuietPolls = 0;
    int m_nQuietPollsAtEnd = 0;
};

class CEditorCntrItem {
public:
    OCOM_SINK_TABLE(CEditorCntrItem)
    OCOM_DISP_METHOD(SplitterEventDispid::OnMenuInsertStream, "OnMenuInsertStream", OnMenuInsertStream)
    OCOM_DISP_METHOD(SplitterEventDispid::OnMenuRenameStream, "OnMenuRenameStream", OnMenuRenameStream)
    OCOM_DISP_METHOD(SplitterEventDispid::StreamRemoved, "StreamRemoved", StreamRemoved)
    OCOM_DISP_METHOD(SplitterEventDispid::StreamRenamed, "StreamRenamed", StreamRenamed)
    OCOM_DISP_METHOD(SplitterEventDispid::OnDragEnter, "OnDragEnter", OnDragEnter)
    OCOM_DISP_METHOD(SplitterEventDispid::OnDrop, "OnDrop", OnDrop)
    OCOM_DISP_METHOD(SplitterEventDispid::StartDrag, "StartDrag", StartDrag)
    OCOM_DISP_METHOD(SplitterEventDispid::Split, "Split", Split)
    OCOM_DISP_METHOD(SplitterEventDispid::Combine, "Combine", Combine)
    OCOM_DISP_METHOD(SplitterEventDispid::Play, "Play", Play)
    OCOM_DISP_METHOD(SplitterEventDispid::Stop, "Stop", Stop)
    OCOM_DISP_METHOD(SplitterEventDispid::CanCombine, "CanCombine", CanCombine)
    OCOM_END_DISPATCH_TABLE();

    // Makes the ripper loader's engine object (preview works without it).
    explicit CEditorCntrItem(CEditorView* pView);
    ~CEditorCntrItem();
    CEditorCntrItem(const CEditorCntrItem&) = delete;
    CEditorCntrItem& operator=(const CEditorCntrItem&) = delete;

    // Puts the control in place in host and connects to it; false when the
    // control cannot be made.
    bool Activate(movie::CAxWindow* pHost);
    void Deactivate();

    // Inserts a file at position (-1: at the end); false when it has no
    // media length or is gone.
    bool InsertFile(int nPosition, const std::filesystem::path& path);
    void MovePointer(int nIndex, int64_t nBytePosition);
    const std::vector<CStreamInfo>& Streams() const { return m_streams; }
    IFileSplitter* Splitter() const { return m_spSplitter; }
    IXStreamRipper* Ripper() const { return m_spRipper; }
    CPlayData* Preview() const { return m_pPlayData.get(); }

    // The events of the control.
    HRESULT OnMenuInsertStream(LONG nPosition);
    HRESULT OnMenuRenameStream(LONG nPosition);
    HRESULT StreamRemoved(LONG nPosition);
    HRESULT StreamRenamed(LONG nPosition, BSTR newName);
    HRESULT OnDragEnter(IUnknown* pDataObj, VARIANT_BOOL* pAllowDrop);
    HRESULT OnDrop(LONG nPosition, IUnknown* pDataObj);
    HRESULT StartDrag(LONG nPosition);
    HRESULT Split(LONG nPosition, LONGLONG nPoint);
    HRESULT Combine(LONG nPosition1, LONG nPosition2);
    HRESULT Play(LONG nPosition, LONGLONG nStartPoint);
    HRESULT Stop();
    HRESULT CanCombine(LONG nPosition1, LONG nPosition2, VARIANT_BOOL* bCan);

private:
    bool IsValid(LONG nPosition) const { return nPosition >= 0 && nPosition < static_cast<LONG>(m_streams.size()); }
    void ShowError(const std::string& text);
    bool RenameTo(int nPosition, const std::filesystem::path& target);
    std::vector<std::filesystem::path> FilesOf(IUnknown* pDataObj) const;
    // Media values of a file; false when one cannot be read.
    bool AskMedia(const std::filesystem::path& path, LONG* pTime, LONG* pBitRate, LONG* pSampleRate,
                  LONG* pChannels) const;

    CEditorView* m_pView;
    CComPtr<IFileSplitter> m_spSplitter;
    CDispEventSink<CEditorCntrItem, &DIID__IFileSplitterEvents> m_sink{this};
    std::vector<CStreamInfo> m_streams;
    CComPtr<IMediaSourceInfo> m_spMediaInfo;
    std::unique_ptr<CPlayData> m_pPlayData;
    CComPtr<IXStreamRipper> m_spRipper;
};

class CEditorView : public QWidget, public CView, public IEditorHost {
    Q_OBJECT
public:
    // What the host asks of the user; replaced by tests.
    struct Dialogs {
        std::function<void(QWidget* owner, const std::string& text, const std::string& caption)> message;
        // open: a file to insert; else a new name for initial. "" when cancelled.
        std::function<std::string(QWidget* owner, bool open, const std::string& initial)> chooseFile;
        // Runs a drag of data out of the editor; the drop's action.
        std::function<Qt::DropAction(QWidget* source, QMimeData* data)> drag;
    };

    explicit CEditorView(QWidget* parent = nullptr);
    ~CEditorView() override;

    void CreateEditorItem() override;
    CEditorCntrItem* GetItem() const { return m_pItem.get(); }
    Dialogs& GetDialogs() { return m_dialogs; }
    void OnDestroy() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<CEditorCntrItem> m_pItem;
    QPointer<movie::CAxWindow> m_pHost;
    QPointer<QLabel> m_pMissing;
    Dialogs m_dialogs;
};
