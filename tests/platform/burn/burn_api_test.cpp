/*
 * Writes discs through the burn API into image files and a pseudo-drive, then checks them with
 * other readers: isoinfo and xorriso for data, libburn's cue sheet reader for audio. A test opens
 * a device, fills a write record with a data track or with audio tracks, and hands both to
 * NeroBurn, or to a BurnJob that writes while the test polls it. Audio comes from generated tones
 * that can be told to be slow or to fail. Failures are judged by the result code, the error log
 * shared by the API calls, and the names left in the temporary folder.
 */
#include "cue_starts.h"
#include "tone_source.h"

#include "burn/burn_api.h"
#include "burn/burn_job.h"

#include "support/child_process.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <libburn/libburn.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Brackets each test with NeroInit and NeroDone and gives it a temporary folder of its own, so a
// listing of that folder shows exactly what the test and the writer left there.
class BurnApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(NeroInit(), kBurnInitOk);
        // The error log outlives a single call, so messages from before the test are dropped here.
        NeroClearErrors();
    }
    void TearDown() override { NeroDone(); }

    static BurnDevice ImageRecorder()
    {
        const auto list = NeroGetAvailableDrivesEx(kBurnMediaCd);
        // Returns a copy, as the list is freed on return. Without an image recorder the result is
        // an empty device, which the tests then fail to open.
        for (const BurnDevice& device : list->devices)
            if (device.isImageRecorder)
                return device;
        return {};
    }

    BurnDevicePtr OpenImage(const std::string& path) { return NeroOpenDevice(ImageRecorder(), path); }

    // A file of `size` bytes whose content tells it apart.
    std::string MakeFile(const std::string& name, size_t size, char fill)
    {
        const std::string path = dir.file(name);
        std::string bytes(size, fill);
        // Every 997th byte holds its running number: byte 0 gets 0, byte 997 gets 1, byte 1994
        // gets 2. As 997 does not divide the 2048-byte block of an ISO image, the marks fall at
        // other places in each block, so swapped or shifted blocks show up in a comparison.
        for (size_t i = 0; i < size; i += 997)
            bytes[i] = static_cast<char>(i / 997);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    // The names in the folder, temporary ones included.
    std::vector<std::string> FolderNames(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    static BurnAudioTrack Tone(int64_t frames, double hz = 440, const std::string& name = "tone")
    {
        BurnAudioTrack track;
        // The record owns its sources through unique_ptr, so a record with tracks can be moved but
        // not copied. Tests that need a special source set its fields after the track is in the
        // record.
        track.source = std::make_unique<ToneSource>(name, frames, hz);
        return track;
    }

    TempDir dir;
};

// Files of an ISO image as isoinfo reads them with Rock Ridge: name -> size.
std::map<std::string, long> IsoListing(const std::string& iso, bool joliet = false)
{
    std::string output;
    EXPECT_EQ(runCommand({"isoinfo", joliet ? "-J" : "-R", "-l", "-i", iso}, 30000, &output), 0) << output;
    std::map<std::string, long> files;
    // "----------   0    0    0           12345 Jan  1 2024 [     30 00]  name "
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream fields(text);
        std::string mode;
        long links = 0, user = 0, group = 0, size = 0;
        const size_t name = text.find("]  ");
        // Keeps plain files only: a folder's line starts with d, and headings lack the number
        // fields. The sample line above gives the name with size 12345.
        if (text.rfind('-', 0) != 0 || !(fields >> mode >> links >> user >> group >> size) || name == std::string::npos)
            continue;
        // Skips the bracket and the two blanks after it, then cuts the blanks isoinfo puts behind
        // the name.
        std::string file = text.substr(name + 3);
        file.erase(file.find_last_not_of(" \t\r") + 1);
        files[file] = size;
    }
    return files;
}

std::string IsoFile(const std::string& iso, const std::string& name)
{
    std::string output;
    // The exit status is not looked at, because the callers compare the bytes with the source
    // file.
    runCommand({"isoinfo", "-R", "-i", iso, "-x", "/" + name}, 30000, &output);
    return output;
}

// The blocks of each track as libburn's own cue sheet reader sees them.
std::vector<int> CueTrackBlocks(const std::string& cuePath)
{
    std::vector<int> blocks;
    // libburn looks for the sheet's FILE in the current folder.
    const auto folder = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is saved before and set back at the
    // end; relative paths used later would break otherwise.
    std::filesystem::current_path(std::filesystem::path(cuePath).parent_path());
    burn::burn_session* session = burn::burn_session_create();
    // libburn takes the path as a writable char pointer, hence the copy.
    std::string path = cuePath;
    burn::burn_source* fifo = nullptr;
    unsigned char* textPacks = nullptr;
    int packCount = 0;
    // Only a result above 0 is success. For a sheet libburn cannot read the vector stays empty,
    // and the caller's comparison fails.
    if (burn::burn_session_by_cue_file(session, path.data(), 0, &fifo, &textPacks, &packCount, 0) > 0) {
        int count = 0;
        burn::burn_track** tracks = burn::burn_session_get_tracks(session, &count);
        for (int i = 0; i < count; ++i)
            blocks.push_back(burn::burn_track_get_sectors(tracks[i]));
    }
    // The fifo and the text packs are handed to the caller and are freed apart from the session.
    // Either can still be null here.
    if (fifo)
        burn::burn_source_free(fifo);
    free(textPacks);
    burn::burn_session_free(session);
    std::filesystem::current_path(folder);
    return blocks;
}

TEST_F(BurnApiTest, ImageRecorderIsListedAfterTheDrives)
{
    const auto list = NeroGetAvailableDrivesEx(kBurnMediaCd);
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->devices.empty());
    EXPECT_TRUE(list->devices.back().isImageRecorder);
    EXPECT_EQ(list->devices.back().name, "Image Recorder");
    // Leaves out the last device, the image recorder, which has no drive address to check. Writing
    // i + 1 < size avoids size - 1, which would wrap around for an empty list.
    for (size_t i = 0; i + 1 < list->devices.size(); ++i)
        EXPECT_FALSE(list->devices[i].address.empty());
    // build starts at -1, so the 0 expected below must have been written by the call.
    int major = 0, minor = 0, release = 0, build = -1;
    ASSERT_TRUE(NeroGetAPIVersionEx(&major, &minor, &release, &build));
    // Puts both parts in one number: version 1.5 gives 105 and 2.0 gives 200, so a higher major
    // version passes with any minor one.
    EXPECT_GE(major * 100 + minor, 105);
    EXPECT_EQ(build, 0);
}

TEST_F(BurnApiTest, DevicesThatCannotBeOpenedSayWhy)
{
    // One drive that does not exist, one image in a folder that does not exist, and one image
    // without a name.
    struct Case {
        BurnDevice device;
        std::string imagePath;
        std::string reason;
    };
    const Case cases[] = {
        {{"Gone Writer (/dev/sr77)", "/dev/sr77", false}, "", "the drive /dev/sr77 is not there"},
        {ImageRecorder(), dir.file("no/such/folder/x.iso"), "does not exist"},
        {ImageRecorder(), "", "no image file was named"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a reason found below cannot come from the case before.
        NeroClearErrors();
        EXPECT_FALSE(NeroOpenDevice(c.device, c.imagePath)) << c.device.name;
        const std::string log = NeroGetErrorLog();
        // The log must hold both the general line with the device's name and the particular
        // reason.
        EXPECT_NE(log.find("Device could not be opened: " + c.device.name), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

TEST_F(BurnApiTest, ImageRecorderReportsABlankDiscWithTheFolderRoom)
{
    auto device = OpenImage(dir.file("x.iso"));
    ASSERT_TRUE(device);
    const BurnDiscInfo info = BurnGetDiscInfo(device.get());
    EXPECT_EQ(info.status, BurnDiscStatus::Blank);
    EXPECT_EQ(info.mediaName, "image file");
    // The room depends on the machine's disk, so only its presence can be checked.
    EXPECT_GT(info.freeBlocks, 0);
}

TEST_F(BurnApiTest, DataImageListsTheFilesUnderTheirNamesAndSizes)
{
    const std::string a = MakeFile("a.mp3", 150000, 'a');
    const std::string b = MakeFile("b.mp3", 3000, 'b');
    const std::string c = MakeFile("c.mp3", 70001, 'c');
    std::filesystem::create_directory(dir.file("other"));
    const std::string a2 = dir.file("other/a.mp3");
    // These 8 bytes tell this a.mp3 from the first one in the size table further down.
    ASSERT_TRUE(writeFile(a2, "second a"));
    std::filesystem::create_symlink(b, dir.file("link.mp3"));

    // 124 characters: Rock Ridge keeps such a name whole, while it is too long for Joliet.
    const std::string longName = std::string(120, 'x') + ".mp3";
    auto track = NeroCreateIsoTrackEx(
        {
            {"Über Song.mp3", a},  // a name of its own, not ASCII
            {"", b},  // the source's name
            {"c/d.mp3", c},  // a folder separator cannot be in a name
            {"a.mp3", a2},  // named like another, then numbered
            {"Über Song.mp3", c},
            {longName, b},
            {"", dir.file("link.mp3")},  // a link is the file it points to
        },
        "My Mix 2005 with a label far longer than a volume id");
    ASSERT_TRUE(track) << NeroGetErrorLog();
    // The names are settled when the track is made, before anything is written. The slash becomes
    // an underscore, and the second "Über Song.mp3" gets its number in front of the extension. The
    // plain a.mp3 needs none, since the other source of that name goes on the disc under a
    // different one.
    const std::vector<std::string> names = BurnIsoTrackNames(track.get());
    const std::vector<std::string> expected = {"Über Song.mp3",     "b.mp3",  "c_d.mp3", "a.mp3",
                                               "Über Song (2).mp3", longName, "link.mp3"};
    EXPECT_EQ(names, expected);

    const std::string iso = dir.file("disc.iso");
    auto device = OpenImage(iso);
    ASSERT_TRUE(device);
    BurnWriteRecord record;
    // A borrowed pointer: the track stays with the test and has to live until the write ends.
    record.isoTrack = track.get();
    std::vector<std::string> phases;
    BurnProgress progress;
    progress.setPhase = [&](const std::string& phase) { phases.push_back(phase); };
    ASSERT_EQ(NeroBurn(device.get(), record, 0, progress), kBurnOk) << NeroGetErrorLog();
    EXPECT_FALSE(phases.empty());

    const auto files = IsoListing(iso);
    // The link counts with the 3000 bytes of its target, not with the length of the path it holds.
    const std::map<std::string, long> sizes = {
        {"Über Song.mp3", 150000},    {"b.mp3", 3000},  {"c_d.mp3", 70001}, {"a.mp3", 8},
        {"Über Song (2).mp3", 70001}, {longName, 3000}, {"link.mp3", 3000},
    };
    EXPECT_EQ(files, sizes);
    // Names and sizes could be right with the wrong content behind them, so two files are compared
    // byte by byte, both under names that differ from their source's.
    EXPECT_EQ(IsoFile(iso, "Über Song.mp3"), readFile(a));
    EXPECT_EQ(IsoFile(iso, "c_d.mp3"), readFile(c));
    // Joliet names for the other systems; xorriso reads the image too.
    EXPECT_EQ(IsoListing(iso, true).count("b.mp3"), 1u);
    std::string volume;
    runCommand({"isoinfo", "-d", "-i", iso}, 30000, &volume);
    // The volume id field of ISO 9660 holds 32 characters, so the long label is cut; the first 31
    // of them are compared.
    EXPECT_NE(volume.find("Volume id: My Mix 2005 with a label far lo"), std::string::npos) << volume;
    std::string xorriso;
    EXPECT_EQ(runCommand({"xorriso", "-indev", iso, "-find", "/", "-type", "f"}, 30000, &xorriso), 0) << xorriso;
    EXPECT_NE(xorriso.find("'/Über Song (2).mp3'"), std::string::npos) << xorriso;
    // Only the image is left in the folder.
    EXPECT_EQ(FolderNames(dir.path()),
              (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "disc.iso", "link.mp3", "other"}));
}

// A stdio: pseudo-drive stands for a CD writer: the drive path is taken.
TEST_F(BurnApiTest, APseudoDriveIsWrittenLikeADrive)
{
    const std::string a = MakeFile("a.mp3", 40000, 'a');
    const std::string target = dir.file("drive.img");
    // libburn takes an address that starts with stdio: as a file used like a drive. The last field
    // is false, so the API treats it as a real drive and needs no image path when it is opened.
    const BurnDevice pseudo{"Pseudo Writer", "stdio:" + target, false};
    auto device = NeroOpenDevice(pseudo);
    ASSERT_TRUE(device) << NeroGetErrorLog();
    const BurnDiscInfo info = BurnGetDiscInfo(device.get());
    EXPECT_EQ(info.status, BurnDiscStatus::Blank);
    EXPECT_EQ(info.mediaName, "stdio file");
    EXPECT_GT(info.freeBlocks, 0);

    auto track = NeroCreateIsoTrackEx({{"", a}}, "PSEUDO");
    ASSERT_TRUE(track);
    BurnWriteRecord data;
    data.isoTrack = track.get();
    std::string log;
    BurnProgress progress;
    progress.addLogLine = [&](BurnLogKind, const std::string& text) { log += text + "\n"; };
    ASSERT_EQ(NeroBurn(device.get(), data, 0, progress), kBurnOk) << NeroGetErrorLog() << log;
    // The log names the device the data went to, which shows that the drive path was taken.
    EXPECT_NE(log.find("to Pseudo Writer."), std::string::npos) << log;
    EXPECT_EQ(IsoListing(target), (std::map<std::string, long>{{"a.mp3", 40000}}));

    // Audio is for CD media only, which the pseudo-drive is not.
    BurnWriteRecord audio;
    audio.artist = "Orvane CDA";
    audio.title = "Label";
    audio.tracks.push_back(Tone(44100));
    audio.tracks.push_back(Tone(44100));
    NeroClearErrors();
    // The device is still open from the data write. The record itself is in order, with two tracks
    // of one second each, so the refusal comes from the medium.
    EXPECT_EQ(NeroBurn(device.get(), audio, 0, {}), kBurnDriveNotAllowed);
    EXPECT_NE(NeroGetErrorLog().find("The drive cannot write this disc: "), std::string::npos) << NeroGetErrorLog();
}

TEST_F(BurnApiTest, DataTrackRefusesSourcesItCannotRead)
{
    const std::string good = MakeFile("good.mp3", 100, 'g');
    // A folder with a music file's name: it exists, so only a check of the file type can refuse
    // it.
    std::filesystem::create_directory(dir.file("folder.mp3"));
    struct Case {
        std::string source;
        std::string reason;
    };
    const Case cases[] = {
        {dir.file("missing.mp3"), "No such file or directory"},
        {dir.file("folder.mp3"), "not a regular file"},
    };
    for (const Case& c : cases) {
        NeroClearErrors();
        // The readable file comes first, so this also shows that one bad source fails the whole
        // track instead of being left out.
        EXPECT_FALSE(NeroCreateIsoTrackEx({{"", good}, {"", c.source}}, "X"));
        EXPECT_NE(NeroGetErrorLog().find("Cannot add " + c.source + " to the disc: " + c.reason), std::string::npos)
            << NeroGetErrorLog();
    }
    // A track without files is refused too.
    EXPECT_FALSE(NeroCreateIsoTrackEx({}, "X"));
}

TEST_F(BurnApiTest, AudioImageHoldsTheTracksInBlocksWithACueSheet)
{
    // A cue sheet puts its names in double quotes, so a double quote inside a name cannot stand.
    // It becomes a single quote in the title and in both file names.
    const std::string target = dir.file("Mix \"2005\".cue");
    auto device = OpenImage(target);
    ASSERT_TRUE(device);
    // Lengths that end inside a block, on a block and one frame past one.
    const int64_t frames[] = {44100, 588 * 75, 588 * 10 + 1};
    BurnWriteRecord record;
    record.artist = "Orvane CDA";
    record.title = "Mix \"2005\"";
    // The tracks get 300, 400 and 500 Hz, so that audio in the wrong place can be told by its
    // samples.
    for (int i = 0; i < 3; ++i)
        record.tracks.push_back(Tone(frames[i], 300 + 100 * i));
    std::vector<int> percents;
    BurnProgress progress;
    progress.progress = [&](int percent) { percents.push_back(percent); };
    ASSERT_EQ(NeroBurn(device.get(), record, 0, progress), kBurnOk) << NeroGetErrorLog();
    EXPECT_FALSE(percents.empty());
    // The last report must be 100, so a progress bar fed by it ends full.
    EXPECT_EQ(percents.back(), 100);

    // The sheet was asked for as the target; the audio goes to a .bin file of the same name beside
    // it.
    const std::string cuePath = dir.file("Mix '2005'.cue");
    const std::string binPath = dir.file("Mix '2005'.bin");
    const std::string cue = readFile(cuePath);
    ASSERT_FALSE(cue.empty());
    const std::vector<long> blocks = {75, 75, 11};
    // A block holds 588 frames: 44100 frames fill 75 blocks, and 5881 frames need 11, the last
    // holding a single frame. Each start is the sum of the blocks before it: 0, 75, 75 + 75 = 150.
    EXPECT_EQ(CueStarts(cue), (std::vector<long>{0, 75, 150}));
    EXPECT_NE(cue.find("PERFORMER \"Orvane CDA\"\nTITLE \"Mix '2005'\"\nFILE \"Mix '2005'.bin\" BINARY\n"),
              std::string::npos)
        << cue;
    EXPECT_NE(cue.find("  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"),
              std::string::npos)
        << cue;
    // The two times mean different things. PREGAP is a pause of two seconds that is not stored in
    // the .bin file. INDEX is the place in the file: block 150 at 75 blocks a second is also
    // 00:02:00.
    EXPECT_NE(cue.find("TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:02:00"), std::string::npos) << cue;
    // A reader that shares no code with the sheet's writer has to come to the same lengths.
    EXPECT_EQ(CueTrackBlocks(cuePath), (std::vector<int>{75, 75, 11}));

    const std::string bin = readFile(binPath);
    // 75 + 75 + 11 = 161 blocks of 2352 bytes, which is 588 frames of 4 bytes. The pauses take no
    // room in the file.
    ASSERT_EQ(bin.size(), size_t{161} * 2352);
    // Each track's PCM, then silence to the end of its last block.
    const ToneSource reference("", 0, 400);
    for (int64_t f = 0; f < frames[1]; f += 1001) {
        int16_t left = 0;
        // Track 2 starts after 75 blocks, and each frame takes 4 bytes with the left sample in the
        // first two. memcpy is used because the bytes of a string need not be aligned for int16_t.
        std::memcpy(&left, bin.data() + 75 * 2352 + f * 4, 2);
        ASSERT_EQ(left, reference.Sample(f, 0)) << f;
    }
    EXPECT_EQ(bin.substr(44100 * 4, 75 * 2352 - 44100 * 4), std::string(75 * 2352 - 44100 * 4, '\0'));
    // No temporary file may be left beside the pair.
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"Mix '2005'.bin", "Mix '2005'.cue"}));
}

TEST_F(BurnApiTest, WriteRecordsThatCannotBeWrittenAreRefusedBeforeWriting)
{
    const std::string target = dir.file("x.cue");
    auto device = OpenImage(target);
    ASSERT_TRUE(device);
    const std::string good = MakeFile("good.mp3", 100, 'g');
    auto isoTrack = NeroCreateIsoTrackEx({{"", good}}, "X");
    ASSERT_TRUE(isoTrack);

    BurnWriteRecord empty;
    BurnWriteRecord both;
    both.isoTrack = isoTrack.get();
    both.tracks.push_back(Tone(100));
    BurnWriteRecord tooMany;
    // One track more than a CD can hold.
    for (int i = 0; i < 100; ++i)
        tooMany.tracks.push_back(Tone(100));
    BurnWriteRecord badPause;
    badPause.tracks.push_back(Tone(100));
    badPause.tracks.back().pauseBlocks = -1;
    BurnWriteRecord noSource;
    // A track made by default has no source.
    noSource.tracks.emplace_back();
    BurnWriteRecord unreadable;
    unreadable.tracks.push_back(Tone(100));
    unreadable.tracks.push_back(Tone(100, 440, "broken.mp3"));
    // The cast holds because Tone makes only ToneSource objects. The error sits on the second
    // track, so the message must carry the right number and name.
    static_cast<ToneSource*>(unreadable.tracks.back().source.get())->prepareError = "broken.mp3 is not an MP3 file";
    struct Case {
        const BurnWriteRecord* record;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {&empty, kBurnUnknownFormat, "nothing to write"},
        {&both, kBurnUnknownFormat, "not both"},
        {&tooMany, kBurnFailed, "at most 99 tracks; the list has 100"},
        {&badPause, kBurnFailed, "pause of -1 blocks"},
        {&noSource, kBurnFailed, "Track 1 has no audio source"},
        {&unreadable, kBurnFailed, "Track 2 (broken.mp3): broken.mp3 is not an MP3 file"},
    };
    for (const Case& c : cases) {
        NeroClearErrors();
        std::vector<std::string> errors;
        BurnProgress progress;
        // Only error lines are collected; others may be logged before the refusal.
        progress.addLogLine = [&](BurnLogKind kind, const std::string& text) {
            if (kind == BurnLogKind::Error)
                errors.push_back(text);
        };
        EXPECT_EQ(NeroBurn(device.get(), *c.record, 0, progress), c.result) << c.text;
        EXPECT_NE(NeroGetErrorLog().find(c.text), std::string::npos) << NeroGetErrorLog();
        // A refusal is told once. That line must equal the whole error log, so the live log and
        // the stored one cannot drift apart.
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0], NeroGetErrorLog());
    }
    // The same empty record gives kBurnUnknownFormat on an open device, so the device is checked
    // before the record.
    EXPECT_EQ(NeroBurn(nullptr, empty, 0, {}), kBurnInvalidDrive);
    // Only the source file is there, so none of the refused records got as far as creating an
    // image.
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"good.mp3"}));
}

TEST_F(BurnApiTest, ASourceThatFailsPartWayLeavesNoImage)
{
    auto device = OpenImage(dir.file("x.cue"));
    ASSERT_TRUE(device);
    BurnWriteRecord record;
    record.tracks.push_back(Tone(44100));
    record.tracks.push_back(Tone(44100 * 3, 440, "second.mp3"));
    // 44100 * 4 = 176400 bytes is one of the track's three seconds, so the failure comes in the
    // middle of track 2, with audio already read.
    static_cast<ToneSource*>(record.tracks.back().source.get())->failAfterBytes = 44100 * 4;
    EXPECT_EQ(NeroBurn(device.get(), record, 0, {}), kBurnFailed);
    EXPECT_NE(NeroGetErrorLog().find("Track 2 (second.mp3): the source broke down"), std::string::npos)
        << NeroGetErrorLog();
    // The folder must be empty: no .bin file, no sheet and no temporary file.
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST_F(BurnApiTest, OneWriteAtATime)
{
    auto first = OpenImage(dir.file("first.cue"));
    auto second = OpenImage(dir.file("second.cue"));
    ASSERT_TRUE(first && second);
    BurnWriteRecord slow;
    slow.tracks.push_back(Tone(44100 * 60));
    // A minute of tone with a delay on reading keeps the first write running while the second one
    // is tried.
    static_cast<ToneSource*>(slow.tracks.back().source.get())->readDelayMs = 5;
    // Declared after the devices, so it is destroyed before them; it was given only a plain
    // pointer to the first.
    BurnJob job;
    ASSERT_TRUE(job.Start(first.get(), std::move(slow)));
    // Waits until the first write has made progress, at most 20 seconds. Tried sooner, the second
    // write might come first and be accepted.
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until && job.Poll().percent == 0;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    BurnWriteRecord quick;
    quick.tracks.push_back(Tone(100));
    // The second write goes to another device and is still refused, so the limit holds for the
    // whole API and not for one device.
    EXPECT_EQ(NeroBurn(second.get(), quick, 0, {}), kBurnFunctionNotAllowed);
    EXPECT_NE(NeroGetErrorLog().find("Another write is running"), std::string::npos);
    // Cancelled so that the test need not sit through the whole tone.
    job.Cancel();
    EXPECT_TRUE(job.Wait(5000));
}

// Cancel reaches each writer within a second and leaves the folder as it was.
TEST_F(BurnApiTest, CancelStopsWithinASecondAndLeavesNoHalfImage)
{
    // A large sparse file keeps the data image busy long enough to cancel it.
    const std::string big = dir.file("big.bin");
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to 1.5 GB and writing one byte gives a file of 1500000001 bytes that takes
        // hardly any room on a file system with sparse files.
        out.seekp(1500LL * 1000 * 1000);
        out.put('x');
    }
    std::filesystem::create_directory(dir.file("out"));
    auto isoTrack = NeroCreateIsoTrackEx({{"", big}}, "BIG");
    ASSERT_TRUE(isoTrack);
    // An older image under the target name is kept when the new one is cancelled.
    ASSERT_TRUE(writeFile(dir.file("out/old.iso"), "older image"));

    struct Case {
        std::string target;
        bool audio;
    };
    // The data case aims at an image that exists, the audio case at a new name; the same folder
    // listing is expected after both.
    for (const Case& c : {Case{dir.file("out/old.iso"), false}, Case{dir.file("out/mix.cue"), true}}) {
        auto device = OpenImage(c.target);
        ASSERT_TRUE(device);
        BurnWriteRecord record;
        if (c.audio) {
            record.tracks.push_back(Tone(44100 * 600));
            static_cast<ToneSource*>(record.tracks.back().source.get())->readDelayMs = 2;
        } else {
            record.isoTrack = isoTrack.get();
        }
        BurnJob job;
        // Moving the record hands over the audio sources, but the data track is only pointed to
        // and has to outlive the job.
        ASSERT_TRUE(job.Start(device.get(), std::move(record)));
        bool writing = false;
        for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
            const BurnJobState state = job.Poll();
            // Leaves the loop when the job has ended or when a writing phase shows progress. Only
            // the second sets writing, so a job that finished or failed early is told apart.
            if (!state.running || (state.phase.rfind("Writing", 0) == 0 && state.percent > 0)) {
                writing = state.running;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A cancel during the preparation, or after the end, would leave the folder unchanged
        // without testing the writer.
        ASSERT_TRUE(writing) << c.target << ": " << job.Poll().phase << " " << NeroGetErrorLog();
        const auto cancelled = Clock::now();
        job.Cancel();
        // The wait is longer than the second allowed, so a slow stop is measured and reported by
        // the check below instead of ending the test here.
        ASSERT_TRUE(job.Wait(5000));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled);
        EXPECT_LT(took.count(), 1000) << c.target;
        EXPECT_EQ(job.Poll().result, kBurnCancelled) << NeroGetErrorLog();
        EXPECT_EQ(FolderNames(dir.file("out")), (std::vector<std::string>{"old.iso"})) << c.target;
    }
    // The unchanged text shows that the cancelled image was not written over the old one.
    EXPECT_EQ(readFile(dir.file("out/old.iso")), "older image");
}

TEST_F(BurnApiTest, AJobHandsOverEveryLogLineAndItsResult)
{
    auto device = OpenImage(dir.file("x.cue"));
    ASSERT_TRUE(device);
    BurnWriteRecord record;
    for (int i = 0; i < 3; ++i)
        record.tracks.push_back(Tone(44100));
    BurnJob job;
    ASSERT_TRUE(job.Start(device.get(), std::move(record)));
    ASSERT_TRUE(job.Wait(30000));
    // Polled after the wait, so this is the final state.
    const BurnJobState state = job.Poll();
    EXPECT_TRUE(state.finished);
    EXPECT_EQ(state.result, kBurnOk);
    // Taking the lines empties the job's store, which is why a second call at the end must give
    // nothing. A caller that polls thus gets each line once.
    const auto lines = job.TakeLogLines();
    std::string text;
    for (const BurnLogLine& line : lines)
        text += line.text + "\n";
    // The first and last tracks and the closing line are looked for, so lines lost at either end
    // of the job are noticed.
    for (const char* expected :
         {"Preparing track 1 of 3: tone", "Preparing track 3 of 3: tone", "The audio image is complete"})
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_TRUE(job.TakeLogLines().empty());
}

TEST_F(BurnApiTest, AFullDiskIsReportedAndLeavesNoImage)
{
    // Twice the limit of 1000000 bytes set below, so the image cannot fit.
    const std::string a = MakeFile("a.mp3", 2000000, 'a');
    std::filesystem::create_directory(dir.file("out"));
    struct Case {
        std::vector<std::string> arguments;
        std::string fileNamed;  // in the message
    };
    // The audio case names the .bin file and not the sheet that was asked for, because the audio
    // is what reaches the limit.
    const Case cases[] = {
        {{"iso", dir.file("out/x.iso"), a}, dir.file("out/x.iso")},
        {{"cue", dir.file("out/x.cue"), "20"}, dir.file("out/x.bin")},
    };
    for (const Case& c : cases) {
        // prlimit caps the size of any file the child writes, and a write past it fails with "File
        // too large". This acts as a full disk without filling one, and a child process keeps the
        // limit away from the tests themselves.
        std::vector<std::string> argv = {"prlimit", "--fsize=1000000", "--", BURN_IMAGE_CHILD};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string output;
        // The child passes the burn result on as its exit code.
        EXPECT_EQ(runCommand(argv, 60000, &output), kBurnFailed) << output;
        EXPECT_NE(output.find("The disk is full: the image " + c.fileNamed + " could not be written (File too large)"),
                  std::string::npos)
            << output;
        EXPECT_TRUE(FolderNames(dir.file("out")).empty()) << c.arguments[0];
    }
}

TEST(BurnResultTextTest, EveryResultHasItsText)
{
    // The last entry is a number that is no result of the API and must get the general text. The
    // texts are compared whole, so a change of wording has to be made here too.
    const std::pair<int, const char*> texts[] = {
        {kBurnOk, "BurnCD: burn successful"},
        {kBurnUnknownFormat, "BurnCD: unknown CD format"},
        {kBurnInvalidDrive, "BurnCD: invalid drive"},
        {kBurnFailed, "BurnCD: burn failed"},
        {kBurnFunctionNotAllowed, "BurnCD: function not allowed"},
        {kBurnDriveNotAllowed, "BurnCD: drive not allowed"},
        {kBurnCancelled, "BurnCD: Operation aborted"},
        {42, "BurnCD: unknown error"},
    };
    for (const auto& [result, text] : texts)
        EXPECT_STREQ(BurnResultText(result), text);
}

}  // namespace
}  // namespace orvane::test
