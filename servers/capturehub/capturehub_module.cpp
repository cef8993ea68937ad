// Capturehub: the rippers manager's in-process server.
#include "servers/capturehub/rippers_manager.h"

#include "com/server.h"

OBJECT_ENTRY_AUTO(CLSID_RippersManager, CRippersManager)
OCOM_SERVER_ENTRY_POINTS()
