// A recording through a station's outage, with the real modules: the station
// list over the rippers manager (Capturehub, Forkline, Tapline, Asfcatch and
// Pcmsink registered in the test's private hive) records a station as a
// scheduled run starts it; the station's server goes away and comes back
// on the same port with another tone; the list is stopped as a task's end
// stops it. On the MP3 road the station is an Icecast2 server fed by
// ffmpeg, on the Windows Media road an MMS-over-HTTP server of our own.
// The recording is checked file by file: the track the outage cut is kept,
// the station's return goes into new files, and no file holds the tone of
// both sides.
#pragma once

#include "station_road_fixture.h"

#include "support/icecast_server.h"
#include "support/mmsh_test_server.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace radio::test {

class StationOutageRoadTest : public StationRoadFixture {
protected:
    // The tone before the outage and after it.
    static constexpr int kToneBeforeHz = 440;
    static constexpr int kToneAfterHz = 660;
    // How long the station is recorded before it goes and after it is back.
    static constexpr int kRecordedMs = 8000;

    void SetUp() override;

    std::string Cell(long id, int column) const;
    // Log lines that begin with prefix.
    std::vector<std::string> LogLinesFrom(const std::string& prefix) const;
    // The files the log says were begun ("Start recording track 'T' to
    // 'P'"), in its lines [from, to).
    std::vector<std::string> FilesBegun(size_t from, size_t to) const;
    long AddStation(const std::string& url);

    // The station goes away; away later it is back (restart), and the
    // recording goes on. While it is away the row and the status bar say it
    // reconnects, and the log says each try once. Returns when the station
    // has been recorded again for kRecordedMs.
    void RideOutTheOutage(long id, int awaySeconds, const std::function<void()>& takeAway,
                          const std::function<void()>& bringBack, const std::string& titleAfter);
    // Stops the row as the end of a task's duration does, and waits for its
    // end: at once, also when the station is away. With takeAway, the
    // station goes away again first, and the stop comes between two tries.
    void StopAsATaskEnds(long id, const std::function<void()>& takeAway = {});
    // The files of the recording: the one the outage cut holds the tone
    // before it alone, the ones after the return the tone after it alone;
    // every one is named by the log, and decodes.
    void CheckFilesAcrossTheOutage(const std::vector<std::string>& before, const std::vector<std::string>& after);

    // When the station went and when it was back, for the durations; the
    // log's length when it went.
    std::chrono::steady_clock::time_point recordingFrom_, lostAt_, backAt_, stoppedAt_;
    size_t logAtLoss_ = 0;
};

// The MP3 road: its own Icecast2 server, made before the loaders point
// TMPDIR at their private folder (the server's user could not reach it).
class Mp3OutageRoadTest : public StationOutageRoadTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Records the station through an outage of awaySeconds; stopped in a
    // second outage when stopWhileAway.
    void RecordThroughAnOutage(int awaySeconds, bool stopWhileAway);

    std::unique_ptr<orvane::test::IcecastServer> server_;
};

// The Windows Media road: an MMS-over-HTTP station on a port of its own.
class WindowsMediaOutageRoadTest : public StationOutageRoadTest {
protected:
    void SetUp() override;

    void RecordThroughAnOutage(int awaySeconds, bool stopWhileAway);

    orvane::test::AsfFile before_, after_;
};

}  // namespace radio::test
