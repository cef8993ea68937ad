// What a queued request or a schedule entry does with its station.
#pragma once

enum SCHEDULE_ACTION : int {
    ACTION_RECORD = 0,
    ACTION_PLAY = 1,
    ACTION_PLAY_RECORD = 2,
};
