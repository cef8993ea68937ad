// Pcmsink: the PCM player's in-process server.
#include "servers/pcmsink/wv_sound_player.h"

#include "com/server.h"

OBJECT_ENTRY_AUTO(CLSID_WVSoundPlayer, CWVSoundPlayer)
OCOM_SERVER_ENTRY_POINTS()
