// Command and resource ids of the program: menu commands, menus, icons and
// the framework's fixed ids. One list, so ids never collide.
#pragma once

// Framework ids.
#define AFX_IDW_PANE_FIRST 0xE900  // first pane of a splitter; + 16 * row + column
#define AFX_IDW_PANE_LAST 0xE9FF

// Menus.
#define IDR_LOG_MENU 23

// Icons of the program log's entry kinds.
#define IDI_LOG_ERROR 50
#define IDI_LOG_INFO 52
#define IDI_LOG_NOTE 54
#define IDI_LOG_SUCCESS 56

// Commands of the program log's menu.
#define ID_LOG_COPY 32845
#define ID_LOG_COPY_ALL 32846
#define ID_LOG_SELECT_ALL 32847
#define ID_LOG_CLEAR_ALL 32848

// Main menu commands.
#define ID_VIEW_LOG 32828
#define ID_APP_EXIT 57665
