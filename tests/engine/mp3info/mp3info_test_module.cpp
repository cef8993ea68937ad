// A server module that holds only the MP3 source information object, for
// its tests: the four entry points around mp3_source_helper.cpp.
#include "com/server.h"

OCOM_SERVER_ENTRY_POINTS()
