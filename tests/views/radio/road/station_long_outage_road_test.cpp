// A station away for three minutes, on each road: the tries go on at their
// longest pause until it is back.
#include "station_outage_road.h"

using namespace radio::test;

namespace {

constexpr int kAwaySeconds = 180;

}  // namespace

TEST_F(Mp3OutageRoadTest, AStationAwayForThreeMinutesIsRecordedAgainWhenItIsBack)
{
    RecordThroughAnOutage(kAwaySeconds, false);
}

TEST_F(WindowsMediaOutageRoadTest, AStationAwayForThreeMinutesIsRecordedAgainWhenItIsBack)
{
    RecordThroughAnOutage(kAwaySeconds, false);
}
