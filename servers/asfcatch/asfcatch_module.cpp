// Asfcatch: the Windows Media ripper's in-process server.
#include "servers/asfcatch/mms_stream_ripper.h"

#include "com/server.h"

OBJECT_ENTRY_AUTO(CLSID_MMSStreamRipper, CMMSStreamRipper)
OCOM_SERVER_ENTRY_POINTS()
