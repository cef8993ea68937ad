// The busy animation: a ring of spokes that turns once a second, drawn on
// the player's background colour.
#pragma once

#include "movie/movie.h"

namespace movie {

class BusyMovie final : public Movie {
public:
    explicit BusyMovie(MovieSite* site) : Movie(site) {}

    QSize StageSize() const override { return {kSide, kSide}; }
    QColor Background() const override { return QColor(Qt::white); }
    int FrameCount() const override { return kSpokes; }
    int FramesPerSecond() const override { return kSpokes; }
    void Paint(QPainter& painter) const override;

private:
    static constexpr int kSide = 64;
    static constexpr int kSpokes = 12;
};

}  // namespace movie
