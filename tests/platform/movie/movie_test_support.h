// What the movie tests share: a player made the way the controls make one,
// movie descriptors written to a private folder, and pictures drawn by an
// object's IViewObject.
#pragma once

#include "movie/player.h"

#include "com/ptr.h"

#include "support/temp_dir.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <string>

namespace movie::test {

// A new player from its class object; null when it cannot be made.
CComPtr<IMoviePlayer> MakePlayer();

// The player with the movie of descriptor loaded (the put's result in *hr).
HRESULT LoadMovie(IMoviePlayer* player, const orvane::test::TempDir& folder, const std::string& descriptor);

// What object draws into a picture of size, first filled with fill.
QImage Drawn(IUnknown* object, QSize size, QColor fill = QColor(Qt::magenta));

// The smallest rectangle holding every pixel whose colour is not background.
QRect BoundsOfAllBut(const QImage& picture, QColor background);

}  // namespace movie::test
