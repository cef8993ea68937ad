// The movies the player plays. A movie file is a short descriptor naming one
// of the movie classes compiled into this library, with its settings:
//   ORVMOVIE 1
//   class=equalizer
// Nothing in it is code: a descriptor that names no known class is refused.
// A movie draws itself on a stage of its own size, takes the mouse in stage
// coordinates, keeps named variables and reports to its site. UI thread only.
#pragma once

#include "movie/api.h"

#include <QColor>
#include <QPointF>
#include <QSize>

#include <map>
#include <memory>
#include <string>

class QPainter;

namespace movie {

// What a movie calls back: the player.
class MovieSite {
public:
    // A command of the movie to its container.
    virtual void FSCommand(const std::string& command, const std::string& args) = 0;
    // The picture changed.
    virtual void Invalidate() = 0;
    // Where a point of the stage is on the screen.
    virtual QPoint StageToScreen(QPointF stage) const = 0;

protected:
    ~MovieSite() = default;
};

class OMOVIE_API Movie {
public:
    explicit Movie(MovieSite* site) : m_site(site) {}
    virtual ~Movie();
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;

    virtual QSize StageSize() const = 0;
    virtual QColor Background() const = 0;
    virtual int FrameCount() const { return 1; }
    virtual int FramesPerSecond() const { return 12; }

    // The first frame is entered: called once, from the event loop, after
    // the load has returned.
    virtual void Start() {}
    virtual void ShowFrame(int frame);
    // Draws the frame in stage coordinates.
    virtual void Paint(QPainter& painter) const = 0;

    // Left button only; screen is the pointer's place on the screen.
    virtual void MousePress(QPointF stage, QPoint screen);
    virtual void MouseMove(QPointF stage, QPoint screen, bool buttonDown);
    virtual void MouseRelease(QPointF stage, QPoint screen);
    virtual Qt::CursorShape CursorAt(QPointF stage) const;

    // The keyboard. A movie that takes it moves a focus of its own among its
    // controls with Tab and draws it; the player's window then takes the
    // keyboard focus. True when the movie used the key.
    virtual bool TakesFocus() const { return false; }
    virtual bool KeyPress(int key, Qt::KeyboardModifiers modifiers);
    // The window got the focus (backward: by Shift+Tab) or lost it.
    virtual void FocusChanged(bool hasFocus, bool backward);

    // False for a variable the movie does not have.
    virtual bool GetVariable(const std::string& name, std::string* value) const;
    virtual void SetVariable(const std::string& name, const std::string& value);

protected:
    MovieSite* Site() const { return m_site; }
    int Frame() const { return m_frame; }

private:
    MovieSite* m_site;
    int m_frame = 0;
    std::map<std::string, std::string> m_variables;
};

// Movie descriptors of the movies this library plays.
OMOVIE_API extern const char kEqualizerMovie[];
OMOVIE_API extern const char kBusyMovie[];

// Reads the descriptor at path and makes its movie; null when the file
// cannot be read or is no descriptor of a known movie.
OMOVIE_API std::unique_ptr<Movie> OpenMovie(const std::string& path, MovieSite* site);
// The same from the descriptor's text.
OMOVIE_API std::unique_ptr<Movie> MakeMovie(const std::string& descriptor, MovieSite* site);

}  // namespace movie
