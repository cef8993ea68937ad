// Command and resource ids of the program: menu commands, menus, icons and
// the framework's fixed ids. One list, so ids never collide.
#pragma once

// Framework ids.
#define AFX_IDW_PANE_FIRST 0xE900  // first pane of a splitter; + 16 * row + column
#define AFX_IDW_PANE_LAST 0xE9FF
#define AFX_IDW_TOOLBAR 0xE800  // 59392, also the View menu's Toolbar command
#define AFX_IDW_STATUS_BAR 0xE801  // 59393, also the View menu's Status Bar command

// Menus.
#define IDR_MAINFRAME 1
#define IDR_TRAY_MENU 12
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

// File menu.
#define ID_FILE_OPEN_PLAYLIST 32788
#define ID_FILE_SAVE_PLAYLIST 32799
#define ID_FILE_NEW 57600
#define ID_APP_EXIT 57665
#define ID_APP_ABOUT 57664

// View menu.
#define ID_VIEW_TOOLBAR AFX_IDW_TOOLBAR
#define ID_VIEW_STATUS_BAR AFX_IDW_STATUS_BAR
#define ID_VIEW_LOG 32828
#define ID_VIEW_ORVANE_BAR 32850
#define ID_VIEW_FOLDER_BAR 32854
#define ID_VIEW_NAVIGATOR_PANEL 32866
#define ID_VIEW_EQUALIZER 32855
#define ID_VIEW_RADIO 32809
#define ID_VIEW_SEARCH 61311
#define ID_VIEW_LIBRARY 32830
#define ID_VIEW_SCHEDULER 32858
#define ID_VIEW_NAVIGATOR 32859

// Operation menu.
#define ID_PLAY 32779
#define ID_RECORD 32780
#define ID_STOP 32782
#define ID_ADD_LOCATION 32776
#define ID_MODIFY_LOCATION 32786
#define ID_REMOVE_LOCATION 32778
#define ID_REMOVE_ALL 32842
#define ID_SEARCH_RADIOS 32781
#define ID_BURN 32783
#define ID_ADD_FILES 32775
#define ID_REMOVE_FILES 32777
#define ID_ADD_RESULTS 32844
#define ID_ADD_SCHEDULE_TASK 61315
#define ID_REMOVE_SCHEDULE_TASK 61316
#define ID_ADD_NAVIGATOR_LINKS 32867

// Tools and Help menus.
#define ID_OPTIONS 32816
#define ID_CONVERTOR 32840
#define ID_HELP_CONTENTS 32792
#define ID_TIP_OF_THE_DAY 32849
#define ID_ON_THE_WEB 32834

// Status-bar panes (indicator ids) and their controls.
#define ID_INDICATOR_PROGRESS 32798
#define ID_INDICATOR_BUFFER 32796
#define ID_INDICATOR_TEXT 32797
#define ID_INDICATOR_VOLUME 61310
#define ID_INDICATOR_STATUS 61314
#define ID_INDICATOR_FREE_SPACE 61319

// The equalizer button of the navigation column.
#define ID_EQUALIZER_BUTTON 61332
