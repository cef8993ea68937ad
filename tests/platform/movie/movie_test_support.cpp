/*
 * Makes players through their class factory, feeds them descriptors by way of files, and draws
 * them into pictures whose painted part can then be measured.
 */
#include "movie_test_support.h"

#include "movie/ole_control.h"

#include <QPainter>

#include <atomic>

namespace movie::test {

CComPtr<IMoviePlayer> MakePlayer()
{
    CComPtr<IClassFactory> factory;
    if (FAILED(MoviePlayerGetClassObject(CLSID_MoviePlayer, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    CComPtr<IMoviePlayer> player;
    factory->CreateInstance(nullptr, IID_IMoviePlayer, reinterpret_cast<void**>(&player));
    return player;
}

HRESULT LoadMovie(IMoviePlayer* player, const orvane::test::TempDir& folder, const std::string& descriptor)
{
    // Shared by all calls, so each load gets a path of its own, even for the same player and
    // folder.
    static std::atomic<int> counter{0};
    const std::string path = folder.file("movie" + std::to_string(++counter) + ".orvmovie");
    if (!orvane::test::writeFile(path, descriptor))
        return E_FAIL;
    return player->put_Movie(CComBSTR(path.c_str()));
}

QImage Drawn(IUnknown* object, QSize size, QColor fill)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(fill);
    CComQIPtr<IViewObject> view(object);
    // An object without a view gives back the plain fill.
    if (!view)
        return picture;
    QPainter painter(&picture);
    const RECT bounds{0, 0, size.width(), size.height()};
    view->Draw(DVASPECT_CONTENT, &painter, &bounds);
    return picture;
}

QRect BoundsOfAllBut(const QImage& picture, QColor background)
{
    QRect bounds;
    // Alpha takes part in the comparison, and pixels of an RGB32 picture read as opaque, so
    // background has to be opaque too.
    const QRgb key = background.rgb();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) != key)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    // Null when no pixel differs.
    return bounds;
}

}  // namespace movie::test
