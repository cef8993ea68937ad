// The Tapline server module: its class table and the four server entry
// points, the only symbols the module exports.
#include "engine/tapline/xmp3_stream_ripper.h"

#include "com/server.h"

OBJECT_ENTRY_AUTO(CLSID_XMp3StreamRipper, orvane::engine::CXMp3StreamRipper)
OCOM_SERVER_ENTRY_POINTS()
