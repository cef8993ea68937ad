// A station away for half a minute, on each road; a second outage that a
// task's end stops in the middle of its tries.
#include "station_outage_road.h"

using namespace radio::test;

namespace {

constexpr int kAwaySeconds = 30;

}  // namespace

TEST_F(Mp3OutageRoadTest, AStationAwayForHalfAMinuteIsRecordedAgainWhenItIsBack)
{
    RecordThroughAnOutage(kAwaySeconds, true);
}

TEST_F(WindowsMediaOutageRoadTest, AStationAwayForHalfAMinuteIsRecordedAgainWhenItIsBack)
{
    RecordThroughAnOutage(kAwaySeconds, true);
}
