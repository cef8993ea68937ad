// What the shell asks of the library: the library frame (the Library view)
// gives the director its inner panes, the editor host creates its editor on
// the first switch to the library, and the folder tree follows the work
// folder. UI thread only.
#pragma once

#include <string>

class QWidget;

// The library frame; created by its factory as view VIEW_LIBRARY. It reads
// ShellTreeWidth, ShellListWidth and CDPaneHeight from the director's
// SPLITTER_SIZES when it builds its panes and writes them back when it goes.
class ILibraryFrame {
public:
    virtual QWidget* GetLibraryView() = 0;  // the burn list, PANE_LIBRARY
    virtual QWidget* GetShellListView() = 0;  // the file list, PANE_SHELLLIST
    virtual QWidget* GetShellTreeView() = 0;  // the folder tree, PANE_SHELLTREE
    virtual QWidget* GetEditorView() = 0;  // the stream editor host, PANE_EDITOR

protected:
    ~ILibraryFrame() = default;
};

// The stream editor host in PANE_EDITOR.
class IEditorHost {
public:
    // Creates the editor control once; later calls do nothing.
    virtual void CreateEditorItem() = 0;

protected:
    ~IEditorHost() = default;
};

// The library's folder tree in PANE_SHELLTREE.
class IFolderTree {
public:
    // Selects and shows the folder of path.
    virtual void SelectPath(const std::string& path) = 0;

protected:
    ~IFolderTree() = default;
};
