// The Tonepanel module: the equalizer control and the equalizer movie it
// plays.
#include "equalizer.h"

#include "movie/movie.h"
#include "movie/resource.h"

#include "com/server.h"

MOVIE_RESOURCE(202, "SWF", movie::kEqualizerMovie)

OBJECT_ENTRY_AUTO(CLSID_Equalizer, CEqualizer)

OCOM_SERVER_ENTRY_POINTS()
