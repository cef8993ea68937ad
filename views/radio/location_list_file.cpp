// The station file and the imports of the station list: radios.xml beside
// the program, playlists and station files, dropped files. Not read or
// written yet: the list starts empty and keeps its stations for one run.
#include "views/radio/location_list.h"

void CLocationList::LoadLocations() {}

void CLocationList::SaveLocations() {}

void CLocationList::ImportList(const std::string&, BOOL) {}
