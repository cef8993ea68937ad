// What the movie library exports.
#pragma once

#define OMOVIE_API __attribute__((visibility("default")))
