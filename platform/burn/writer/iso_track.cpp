// The file system of a data disc: one libisofs image whose root holds the
// listed files under their names on the disc.
#include "burn_internal.h"

#include <libisofs/libisofs.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

namespace {

// The most bytes of a name: Rock Ridge names and Linux file names alike.
constexpr size_t kMaxNameBytes = 255;
// A volume id holds 32 characters.
constexpr size_t kMaxVolumeIdBytes = 32;

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// whole UTF-8 character.
std::string CutUtf8(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}

// A name the disc can hold: no folder separators, not empty, not too long.
std::string DiscName(const BurnIsoItem& item)
{
    std::string name =
        item.nameOnDisc.empty() ? std::filesystem::path(item.sourcePath).filename().string() : item.nameOnDisc;
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "file";
    return CutUtf8(name, kMaxNameBytes);
}

// "a (2).mp3" for the second "a.mp3".
std::string UniqueName(const std::string& name, std::set<std::string>& taken)
{
    if (taken.insert(name).second)
        return name;
    const std::filesystem::path path(name);
    const std::string extension = path.has_stem() ? path.extension().string() : std::string();
    const std::string stem = name.substr(0, name.size() - extension.size());
    for (int n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")" + extension;
        const std::string candidate = CutUtf8(stem, kMaxNameBytes - suffix.size()) + suffix;
        if (taken.insert(candidate).second)
            return candidate;
    }
}

// Empty when the source is a readable regular file, else the reason.
std::string SourceProblem(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return oburn::ErrnoText(errno);
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return oburn::ErrnoText(errno);
    close(fd);
    return {};
}

}  // namespace

BurnIsoTrack::~BurnIsoTrack()
{
    if (image)
        iso_image_unref(image);
}

namespace oburn {

std::unique_ptr<BurnIsoTrack> CreateIsoTrack(const std::vector<BurnIsoItem>& items, const std::string& volumeName)
{
    if (items.empty()) {
        AddError("The data disc has no files.");
        return nullptr;
    }
    auto track = std::make_unique<BurnIsoTrack>();
    const std::string volumeId = CutUtf8(volumeName.empty() ? std::string("ORVANE") : volumeName, kMaxVolumeIdBytes);
    if (iso_image_new(volumeId.c_str(), &track->image) < 0 || !track->image) {
        AddError("Cannot create the disc's file system.");
        return nullptr;
    }
    iso_image_set_volume_id(track->image, volumeId.c_str());
    // Names are cut to the length a name may have, never refused for it.
    iso_image_set_truncate_mode(track->image, 1, static_cast<int>(kMaxNameBytes));
    // Permissions and owners of the sources stay out of the image.
    iso_image_set_ignore_aclea(track->image, 3);
    // A listed link is the file it points to.
    iso_tree_set_follow_symlinks(track->image, 1);

    std::set<std::string> taken;
    for (const BurnIsoItem& item : items) {
        const std::string problem = SourceProblem(item.sourcePath);
        if (!problem.empty()) {
            AddError("Cannot add " + item.sourcePath + " to the disc: " + problem + ".");
            return nullptr;
        }
        const std::string name = UniqueName(DiscName(item), taken);
        const int added = iso_tree_add_new_node(track->image, iso_image_get_root(track->image), name.c_str(),
                                                item.sourcePath.c_str(), nullptr);
        if (added < 0) {
            AddError("Cannot add " + item.sourcePath + " to the disc: " + iso_error_to_msg(added) + ".");
            return nullptr;
        }
        track->names.push_back(name);
        track->sources.push_back(item.sourcePath);
    }
    return track;
}

}  // namespace oburn
