// A station list view for the shell's tests that answers every call with
// nothing; tests override the calls they watch.
#pragma once

#include "app/framework/view.h"
#include "support/quiet_station_list.h"

#include <QWidget>

class QuietStations : public QWidget, public CView, public QuietStationList {};
