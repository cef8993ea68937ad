// The movie base and the descriptors that name the movies.
#include "movie/movie.h"

#include "busy_movie.h"
#include "equalizer_movie.h"

#include <fstream>
#include <functional>
#include <sstream>

namespace movie {

const char kEqualizerMovie[] = "ORVMOVIE 1\nclass=equalizer\n";
const char kBusyMovie[] = "ORVMOVIE 1\nclass=busy\n";

namespace {

constexpr char kMagic[] = "ORVMOVIE 1";
// A descriptor is a few lines; anything longer is no descriptor.
constexpr std::streamsize kMaxDescriptorBytes = 4096;

// Carriage returns count as blanks because descriptors are opened in binary mode and may have CRLF
// line ends; text of blanks alone gives an empty string.
std::string Trimmed(const std::string& text)
{
    const char* blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

struct MovieClass {
    const char* name;
    std::function<std::unique_ptr<Movie>(MovieSite*)> make;
};

// MakeMovie compares the descriptor's class with these names exactly, so a new movie needs an
// entry here to be opened.
const MovieClass kMovieClasses[] = {
    {"equalizer", [](MovieSite* site) { return std::make_unique<EqualizerMovie>(site); }},
    {"busy", [](MovieSite* site) { return std::make_unique<BusyMovie>(site); }},
};

}  // namespace

Movie::~Movie() = default;

void Movie::ShowFrame(int frame) { m_frame = frame; }

void Movie::MousePress(QPointF, QPoint) {}

void Movie::MouseMove(QPointF, QPoint, bool) {}

void Movie::MouseRelease(QPointF, QPoint) {}

Qt::CursorShape Movie::CursorAt(QPointF) const { return Qt::ArrowCursor; }

bool Movie::KeyPress(int, Qt::KeyboardModifiers) { return false; }

void Movie::FocusChanged(bool, bool) {}

// An unknown name returns false and leaves the caller's value alone; SetVariable creates names on
// first use.
bool Movie::GetVariable(const std::string& name, std::string* value) const
{
    auto found = m_variables.find(name);
    if (found == m_variables.end())
        return false;
    *value = found->second;
    return true;
}

void Movie::SetVariable(const std::string& name, const std::string& value) { m_variables[name] = value; }

// The first line must be the magic once trimmed. Other keys are ignored, blanks round the equals
// sign are allowed, and the last class line wins; a missing or unknown class gives null.
std::unique_ptr<Movie> MakeMovie(const std::string& descriptor, MovieSite* site)
{
    std::istringstream lines(descriptor);
    std::string line;
    if (!std::getline(lines, line) || Trimmed(line) != kMagic)
        return nullptr;
    std::string className;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && Trimmed(line.substr(0, equals)) == "class")
            className = Trimmed(line.substr(equals + 1));
    }
    for (const MovieClass& movieClass : kMovieClasses) {
        if (className == movieClass.name)
            return movieClass.make(site);
    }
    return nullptr;
}

std::unique_ptr<Movie> OpenMovie(const std::string& path, MovieSite* site)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return nullptr;
    // One byte more than the limit is requested, so a file of 4096 bytes is accepted while one
    // that yields 4097 is known to be too long.
    std::string descriptor(static_cast<size_t>(kMaxDescriptorBytes) + 1, '\0');
    file.read(descriptor.data(), kMaxDescriptorBytes + 1);
    // A short file ends the read with eof and fail set, which is the normal case here; only bad
    // means a read error.
    if (file.bad() || file.gcount() > kMaxDescriptorBytes)
        return nullptr;
    descriptor.resize(static_cast<size_t>(file.gcount()));
    return MakeMovie(descriptor, site);
}

}  // namespace movie
