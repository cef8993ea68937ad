// The station list's calls answered with nothing, for test doubles of the
// station list; they override the calls they watch.
#pragma once

#include "app/services/station_services.h"

#include <list>
#include <string>

// Answers each station list call with a fixed value and keeps no state, so a test double can
// derive from it and override just the calls it watches. Nothing is ever listed, playing or
// recording, though playing and recording are reported as possible.
class QuietStationList : public IStationList {
public:
    void LoadLocations() override {}
    int AddLocation(LOCATION_ENTRY*) override { return -1; }
    void RunDefaultAction(int) override {}
    void ImportList(const std::string&, BOOL) override {}
    BOOL IsPlaying(int) override { return FALSE; }
    BOOL IsRecording(int) override { return FALSE; }
    int SelectActiveItems() override { return 0; }
    std::string GetLocationUrl(int) override { return {}; }
    int GetAllLocations(std::list<LOCATION_ENTRY*>&) override { return 0; }
    // The entry is left untouched, so the caller has only the FALSE to go by.
    BOOL GetLocation(UINT, LOCATION_ENTRY*) override { return FALSE; }
    UINT GetLocationId(int) override { return 0; }
    BOOL AddObserver(ITaskObserver*) override { return TRUE; }
    int FindById(long) override { return -1; }
    BOOL CanPlay() override { return TRUE; }
    BOOL CanRecord(int) override { return TRUE; }
    void PlayLocation(long, const LOGON_INFO*) override {}
    void RecordLocation(long, const LOGON_INFO*) override {}
    void StopPlayLocation(long) override {}
    void StopRecordLocation(long) override {}
};
