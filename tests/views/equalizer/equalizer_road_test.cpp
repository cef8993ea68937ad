// The equalizer dialog on the program's road: the rippers manager with its
// real MP3 ripper (the engine in a loader's copy) plays an Icecast2 station
// of a 440 Hz tone into a WAV file, the user works the panel with the mouse,
// and what is heard, what eq.xml keeps and what the panel shows next time
// are checked.
#include "equalizer_test_support.h"

#include "platform/movie/equalizer_panel.h"
#include "road_fixture.h"

#include "support/wav_file.h"
#include "xml/document.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

using capturehub::road::kEventWaitMs;
using capturehub::road::kNoRelay;
using capturehub::road::kStationOne;
using capturehub::road::RoadTest;
using equalizer::test::OpenDialog;
using equalizer::test::PanelOf;
using equalizer::test::PanelState;
using equalizer::test::ProgramFile;
using equalizer::test::RunUntil;
using equalizer::test::StateOf;
namespace Dispid = RipperEventDispid;

namespace {

constexpr int kSliderPreamp = 0;
constexpr int kSlider310 = 3;
constexpr int kSlider16000 = 10;
// How long a change takes to be heard (decoded ahead, then played), and how
// much is measured after it.
constexpr double kSettleSeconds = 4.0;
constexpr double kMeasureSeconds = 2.5;
constexpr unsigned kPlayWaitMs = 30000;

// The level in dB (full scale) of the loudest quarter second of the first
// channel in the WAV's data from second `from` on: the tone, whatever
// silences the station puts between.
double ToneLevelDb(const std::string& wavPath, double from)
{
    orvane::test::WavFile wav;
    if (!orvane::test::readWav(wavPath, &wav) || wav.channels < 1 || wav.sampleRate <= 0)
        return -999;
    const std::vector<int16_t> samples = wav.samples();
    const size_t frames = samples.size() / static_cast<size_t>(wav.channels);
    const size_t window = static_cast<size_t>(wav.sampleRate) / 4;
    double loudest = 0;
    for (size_t start = static_cast<size_t>(from * wav.sampleRate); start + window <= frames; start += window / 2) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double sample = samples[i * static_cast<size_t>(wav.channels)] / 32768.0;
            sum += sample * sample;
        }
        loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(window)));
    }
    return loudest > 0 ? 20 * std::log10(loudest) : -999;
}

// Seconds of audio in the WAV so far.
double HeardSeconds(const std::string& wavPath)
{
    orvane::test::WavFile wav;
    if (!orvane::test::readWav(wavPath, &wav) || wav.channels < 1 || wav.sampleRate <= 0)
        return 0;
    return static_cast<double>(wav.data.size()) / (wav.channels * 2.0 * wav.sampleRate);
}

// The band values eq.xml holds, in order, and its on/off flag first.
std::vector<std::string> EqXmlValues(const std::string& path)
{
    std::vector<std::string> values;
    std::unique_ptr<xml::Document> document = xml::Document::load(path);
    if (!document)
        return values;
    xml::Element root = document->root();
    std::string value;
    values.push_back(root.attribute("onoff", &value) ? value : "?");
    values.push_back(root.attribute("preamp", &value) ? value : "?");
    for (xml::Element band = root.firstChild(); band; band = band.nextSibling())
        values.push_back(band.attribute("value", &value) ? value : "?");
    return values;
}

class EqualizerRoadTest : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        equalizer::test::StartQt();
        ASSERT_EQ(equalizer::test::RegisterPanel(), S_OK);
        std::remove(ProgramFile("eq.xml").c_str());
        placement.rcNormalPosition = {200, 200, 456, 328};
    }
    void TearDown() override
    {
        if (dialog)
            delete dialog.data();
        RoadTest::TearDown();
    }

    // Plays station one into a new WAV file until its first track sounds.
    void PlayInto(const std::string& wavPath)
    {
        setenv("ORVANE_AUDIO", ("wav:" + wavPath).c_str(), 1);
        ASSERT_EQ(manager->put_BufferSize(16384), S_OK);
        // No relay: its default port is one for the whole machine, and
        // other programs and tests may hold it.
        ASSERT_EQ(manager->put_RelayPort(kNoRelay), S_OK);
        const std::string url = StationUrl(kStationOne);
        ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(scratchFolder().c_str()), 7), S_OK);
        ASSERT_TRUE(RunUntil([&] { return recorder->Count(Dispid::OnPlayingNewTrack) > 0; }, kPlayWaitMs))
            << Described() << " decoded " << recorder->Count(Dispid::OnDecodedAudio) << " progress "
            << recorder->Count(Dispid::OnRippingProgress) << " buffer "
            << recorder->Count(Dispid::OnBufferContentChanged) << " heard " << HeardSeconds(wavPath) << "\n"
            << Server().errorLog();
    }
    // The tone's level once what was changed now has been heard a while.
    double LevelAfterChange(const std::string& wavPath)
    {
        const double changedAt = HeardSeconds(wavPath);
        EXPECT_TRUE(RunUntil([&] { return HeardSeconds(wavPath) > changedAt + kSettleSeconds + kMeasureSeconds; },
                             kPlayWaitMs));
        return ToneLevelDb(wavPath, changedAt + kSettleSeconds);
    }
    void StopAndShutDown()
    {
        ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
        RunUntil([&] { return recorder->Count(Dispid::OnDisconnected) > 0; }, kEventWaitMs);
        ShutDownAndRelease();
    }

    WINDOWPLACEMENT placement{};
    QPointer<CEqualizerDlg> dialog;
};

}  // namespace

TEST_F(EqualizerRoadTest, ABandMovedOnThePanelChangesThatBandOfWhatIsHeardAndSurvivesARestart)
{
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    const std::string firstRun = scratchFolder() + "/first.wav";
    PlayInto(firstRun);
    ASSERT_FALSE(HasFatalFailure());

    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    QWidget* panel = PanelOf(dialog);
    ASSERT_TRUE(panel);
    QTest::mouseClick(panel, Qt::LeftButton, {}, movie::test::kPanelPower);
    const double flat = LevelAfterChange(firstRun);
    ASSERT_GT(flat, -30) << "the tone is heard";

    // The top band is far above the tone: the tone keeps its level.
    movie::test::DragPanelSlider(panel, kSlider16000, -25);
    const double farBandCut = LevelAfterChange(firstRun);
    EXPECT_NEAR(farBandCut, flat, 1.5);

    // The band around 440 Hz takes the tone down.
    movie::test::DragPanelSlider(panel, kSlider310, -25);
    const double toneBandCut = LevelAfterChange(firstRun);
    EXPECT_LT(toneBandCut, flat - 4) << "flat " << flat << " dB";

    dialog->OnFSCommand("quit", "");
    ASSERT_TRUE(RunUntil([&] { return dialog.isNull(); }));
    const std::vector<std::string> kept = EqXmlValues(ProgramFile("eq.xml"));
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept[0], "1");
    EXPECT_EQ(kept[1 + kSliderPreamp], "0");
    EXPECT_EQ(kept[1 + kSlider310], "-25");
    EXPECT_EQ(kept[1 + kSlider16000], "-25");
    StopAndShutDown();
    ASSERT_FALSE(HasFatalFailure());

    // The next run: the program hands eq.xml to the new manager's equalizer
    // at start, before any dialog opens.
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    CComPtr<IDispatch> equalizer;
    CComPtr<IXEqulazer> state;
    ASSERT_EQ(manager->get_Equlazer(&equalizer), S_OK);
    ASSERT_EQ(equalizer.QueryInterface(&state), S_OK);
    ASSERT_EQ(state->Initialize(CComBSTR(ProgramFile("eq.xml").c_str())), S_OK);
    const std::string secondRun = scratchFolder() + "/second.wav";
    PlayInto(secondRun);
    ASSERT_FALSE(HasFatalFailure());
    const double restored = LevelAfterChange(secondRun);
    EXPECT_NEAR(restored, toneBandCut, 2.0);

    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    const PanelState shown = StateOf(dialog);
    EXPECT_EQ(shown[0], "true");
    EXPECT_EQ(shown[1 + kSlider310], "-25");
    EXPECT_EQ(shown[1 + kSlider16000], "-25");
    delete dialog.data();
    StopAndShutDown();
}

TEST_F(EqualizerRoadTest, OpeningAndClosingTenTimesLeavesEverySliderWhereItWas)
{
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    dialog = OpenDialog(manager, &placement);
    ASSERT_TRUE(dialog);
    QWidget* panel = PanelOf(dialog);
    ASSERT_TRUE(panel);
    // Values at the ends, next to zero and between; the equalizer keeps
    // whole numbers of its outer scale.
    const int values[] = {-2, 2, -25, 25, 13, -7, 0, 24, -24, 3, -3};
    QTest::mouseClick(panel, Qt::LeftButton, {}, movie::test::kPanelPower);
    for (int slider = 0; slider < 11; ++slider)
        movie::test::DragPanelSlider(panel, slider, values[slider]);
    // A preset may carry numbers the panel never sends: 1 and 0.6 are 0 for
    // the equalizer, 7.5 is 8.
    dialog->OnFSCommand("170", "1");
    dialog->OnFSCommand("310", "0.6");
    dialog->OnFSCommand("600", "7.5");
    PanelState expected = {"true", "-2", "2", "0", "0", "8", "-7", "0", "24", "-24", "3", "-3"};
    delete dialog.data();
    const std::string firstFile = orvane::test::readFile(ProgramFile("eq.xml"));
    ASSERT_FALSE(firstFile.empty());

    for (int round = 1; round <= 10; ++round) {
        dialog = OpenDialog(manager, &placement);
        ASSERT_TRUE(dialog) << round;
        EXPECT_EQ(StateOf(dialog), expected) << "round " << round;
        dialog->OnFSCommand("quit", "");
        ASSERT_TRUE(RunUntil([&] { return dialog.isNull(); })) << round;
        EXPECT_EQ(orvane::test::readFile(ProgramFile("eq.xml")), firstFile) << "round " << round;
    }
    std::vector<std::string> kept = EqXmlValues(ProgramFile("eq.xml"));
    kept[0] = kept[0] == "1" ? "true" : "false";
    EXPECT_EQ(kept, std::vector<std::string>(expected.begin(), expected.end()));
    ShutDownAndRelease();
}
