// The burn list, the upper pane of the Library view: MP3 files gathered for
// a CD from drops, the folder pane's selection and M3U/PLS playlists, each
// with its length and bit rate from the media information server; the
// running total (two seconds of gap per track) in the status bar; rows
// reordered, played, removed, saved as a playlist, and handed in list order
// to CD writing. UI thread, except the loader: files, folders and playlists
// are read on one worker thread in the order they were given, and every
// row reaches the list through a queued call, so a long list never stops
// the window.
#pragma once

#include "app/controls/list_view_ex.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CMainDirector;
class QAbstractItemView;

// Command ids of the burn list's context menu.
inline constexpr UINT ID_LIBRARY_DELETE_ITEM = 32785;
inline constexpr UINT ID_LIBRARY_PLAY = 32801;
inline constexpr UINT ID_LIBRARY_MOVE_UP = 32795;
inline constexpr UINT ID_LIBRARY_MOVE_DOWN = 32794;

// One row: the file and what the media information said of it.
struct ITEM_INFO : public ITEM_TEXT {
    int nTime = 0;  // whole seconds
    int nBitRate = 0;  // bits per second
    int nSampleRate = 0;
    std::string szPath;
    std::string szName;  // "Name"
    std::string szBitRate;  // "Bitrate": "%d kbps"
    std::string szFormat = "mp3";  // "Format"
    std::string szTime;  // "Time": "%d:%02d"
};

class CLibraryView : public CListViewEx {
    Q_OBJECT
public:
    // What CD writing is given: the rows in list order.
    struct BURN_ITEM {
        std::string path;
        std::string name;
    };
    // Runs the CD writing dialog over the list; set by the program.
    using BurnDialogRunner = std::function<void(CLibraryView* pList, QWidget* pParent)>;
    static void SetBurnDialogRunner(BurnDialogRunner runner);

    // pDirector: the log and status bar (the application's when null).
    explicit CLibraryView(QWidget* parent = nullptr, CMainDirector* pDirector = nullptr);
    ~CLibraryView() override;

    int GetColumnCount() const override;
    COLUMN_DESC* GetColumns() override;
    void OnInitialUpdate() override;
    void OnDestroy() override;

    // Queues a file, a folder (all below it) or a playlist; rows follow.
    // FALSE for an empty path.
    BOOL AddFile(const std::string& path);
    // Queues the entries of an M3U or PLS playlist (extension without dot).
    void LoadPlaylist(const std::string& path, const std::string& extension);
    // The folder pane's file list, whose selection Add files takes.
    void SetShellListCtrl(QAbstractItemView* pShellList, std::function<std::vector<std::string>()> selectedPaths);

    void DeleteRow(int nRow);
    void RemoveSelected();
    void MoveSelected(int nStep);
    // Writes the rows to a playlist, relative to its folder where they lie
    // below it; FALSE when nothing was written.
    BOOL SavePlaylist(const std::string& path);

    int GetTotalTime() const { return m_nTotalTime; }
    // "Selected items' time: m:ss" of the whole list.
    std::string GetTotalText() const;
    BOOL IsBusy() const { return m_bBusy; }
    std::vector<BURN_ITEM> GetBurnItems() const;
    ITEM_INFO* GetRowInfo(int nRow) const { return static_cast<ITEM_INFO*>(GetItemData(nRow)); }
    // Waits (serving events) until the loader has nothing left; FALSE after timeoutMs.
    BOOL WaitIdle(int timeoutMs);
    // Where log lines go; the director's log by default.
    void SetLogSink(std::function<void(const std::string&)> sink) { m_logSink = std::move(sink); }

    // The commands.
    void OnFileOpen();
    void OnFileSave();
    void OnAddFiles();
    void OnRemoveFiles() { RemoveSelected(); }
    void OnBurn();
    void OnDeleteItem();
    void OnPlay();
    void OnMoveUp() { MoveSelected(-1); }
    void OnMoveDown() { MoveSelected(+1); }

    // The row drag's payload: this list and the row; and back.
    QByteArray MakeRowPayload(int nRow) const;
    int ReadRowPayload(const QByteArray& payload) const;

signals:
    void itemAdded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Request {
        std::string path;
        std::string playlistExtension;  // set for LoadPlaylist
    };

    void OnAddItem(ITEM_INFO* pInfo);
    void ShowTotal();
    void Log(const std::string& text);
    void Enqueue(Request request);
    void LoaderMain();
    // On the loader: one path, its folder or playlist walked.
    void LoadPath(const std::filesystem::path& path, int depth);
    void LoadPlaylistEntries(const std::filesystem::path& path, const std::string& extension, int depth);
    // From the loader: a new row, or null when a request is done. The UI
    // thread takes them in order in Drain.
    void Deliver(ITEM_INFO* pInfo);
    void Drain();

    CMainDirector* m_pDirector;
    int m_nTotalTime = 0;
    BOOL m_bBusy = FALSE;
    QAbstractItemView* m_pShellList = nullptr;
    std::function<std::vector<std::string>()> m_selectedPaths;
    std::function<void(const std::string&)> m_logSink;

    // The loader: requests, guarded by m_mutex; the worker runs while the view lives.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    int m_nPending = 0;  // requests not yet finished, UI thread only
    bool m_bQuit = false;
    std::atomic<bool> m_cancel{false};
    std::thread m_loader;
    std::deque<ITEM_INFO*> m_ready;  // guarded by m_mutex
    bool m_bDrainPosted = false;  // guarded by m_mutex
    // The loader's walk: folders and playlists met in the current request,
    // and its questions to the media information.
    std::vector<std::filesystem::path> m_visited;
    std::function<bool(const std::string&, ITEM_INFO*)> m_askMedia;
};
