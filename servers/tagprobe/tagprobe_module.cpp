// The Tagprobe in-process server: its four entry points. Its one class is
// MediaSourceInfo (media_source_info.cpp).
#include "com/server.h"

OCOM_SERVER_ENTRY_POINTS()
