// The Vectorstage module: the movie render control and the player proxy.
#include "lfr_ctrl.h"
#include "wfr_ctrl.h"

#include "com/server.h"

OBJECT_ENTRY_AUTO(CLSID_WFRCtrl, CWFRCtrl)
OBJECT_ENTRY_AUTO(CLSID_LFRCtrl, CLFRCtrl)

OCOM_SERVER_ENTRY_POINTS()
