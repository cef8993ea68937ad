// The Cutdesk in-process server: its four entry points. Its one class is
// FileSplitter (file_splitter.cpp).
#include "com/server.h"

OCOM_SERVER_ENTRY_POINTS()
