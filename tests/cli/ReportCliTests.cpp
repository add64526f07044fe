// align --report: the picture is written where it should be, at its size, and its marks
// stand where the printed numbers say.

#include "family/FamilyPalette.h"
#include "tests/cli/CliSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Workspace;

constexpr double rate = 48000.0;

/** Drums, B lagSamples later; a room pair has the default reflections, a kick pair none. */
sig::MicPair drumPair (double lagSamples, bool room, std::uint32_t take)
{
    auto source = sig::drumHits (rate, 7.0, 3.0, take);
    sig::normalise (source, 0.5f);
    sig::MicModel mic;
    mic.offsetSamples = lagSamples;
    if (!room)
        mic.reflections.clear();
    return sig::recordPair (source, rate, mic);
}

juce::Image readPng (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? juce::PNGImageFormat().decodeImage (in) : juce::Image();
}

/** The centres of runs of columns in which at least minimum pixels, between rows top and
    bottom, have exactly this colour. */
std::vector<double> markColumns (const juce::Image& image, juce::Colour colour, int minimum, int top = 0, int bottom = -1)
{
    bottom = bottom < 0 ? image.getHeight() : bottom;
    std::vector<double> centres;
    int runStart = -1;
    for (int x = 0; x <= image.getWidth(); ++x)
    {
        int count = 0;
        for (int y = top; x < image.getWidth() && y < bottom; ++y)
            count += image.getPixelAt (x, y).getARGB() == colour.getARGB() ? 1 : 0;
        if (count >= minimum && runStart < 0)
            runStart = x;
        if (count < minimum && runStart >= 0)
        {
            centres.push_back ((runStart + x - 1) / 2.0);
            runStart = -1;
        }
    }
    return centres;
}

/** Pixels of exactly this colour between rows top and bottom, the columns near the marks
    left out. */
int pixelsOf (const juce::Image& image, juce::Colour colour, int top, int bottom, const std::vector<double>& marks)
{
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (std::none_of (marks.begin(), marks.end(), [x] (double m)
                              { return std::abs (x - m) < 4.0; }))
                count += image.getPixelAt (x, y).getARGB() == colour.getARGB() ? 1 : 0;
    return count;
}

struct ReportCase
{
    const char* name;
    double lagSamples;
    bool room;
    double rangeMs;
};

void PrintTo (const ReportCase& c, std::ostream* os) { *os << c.name; }

class CliReport : public testing::TestWithParam<ReportCase>
{
};

TEST_P (CliReport, MarksTheAnswerTheRivalAndTheRangeWhereTheNumbersSay)
{
    const auto& c = GetParam();
    Workspace ws;
    const auto pair = drumPair (c.lagSamples, c.room, 5);
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);

    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--json", "--range", juce::String (c.rangeMs).toStdString(), "--report", ws.path ("report.png") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto json = juce::JSON::parse (juce::String (run.out));
    const auto offsetMs = static_cast<double> (json["offset_ms"]);
    EXPECT_NEAR (offsetMs, -c.lagSamples / rate * 1000.0, 0.05);

    const auto image = readPng (ws.file ("report.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 1600);
    EXPECT_GE (image.getHeight(), 1000);

    // The correlation's marks run the plot's height: the range's two dashed lines, the
    // answer's solid one, and the rival's when there is one.
    const auto palette = FamilyPalette::light();
    const int tall = image.getHeight() / 12;
    const auto limits = markColumns (image, palette.textDim, tall);
    const auto answer = markColumns (image, palette.accent, tall);
    ASSERT_EQ (limits.size(), 2u);
    ASSERT_EQ (answer.size(), 1u);
    const double pixelsPerMs = (limits[1] - limits[0]) / (2.0 * c.rangeMs);
    EXPECT_NEAR (answer[0], limits[0] + (offsetMs + c.rangeMs) * pixelsPerMs, 2.0);

    const auto rivals = markColumns (image, palette.warn, tall);
    if (static_cast<double> (json["rival_ratio"]) > 0.0)
    {
        // rival_ms counts from the correlation's peak, which the blend may move the
        // answer from by up to 1.5 ms.
        ASSERT_EQ (rivals.size(), 1u);
        const double rivalMs = offsetMs + static_cast<double> (json["rival_ms"]);
        EXPECT_NEAR (rivals[0], limits[0] + (rivalMs + c.rangeMs) * pixelsPerMs, 1.6 * pixelsPerMs);
    }
    else
    {
        EXPECT_TRUE (rivals.empty());
    }
}

INSTANTIATE_TEST_SUITE_P (Pairs, CliReport, testing::Values (ReportCase{ "KickPairHalfAMillisecondLate", 35.0, false, 10.0 }, ReportCase{ "KickPairEarly", -200.0, false, 10.0 }, ReportCase{ "RoomPair14MillisecondsLateAtRange20", 672.0, true, 20.0 }), [] (const testing::TestParamInfo<ReportCase>& param)
                          { return std::string (param.param.name); });

TEST (CliReportFiles, OnePicturePerBNamedAfterItAndTheScanBelow)
{
    Workspace ws;
    const auto snare = drumPair (35.0, false, 8), room = drumPair (-150.0, true, 8);
    corvane::cli::writeWav (ws.file ("a.wav"), { snare.a }, rate);
    corvane::cli::writeWav (ws.file ("snare-top.wav"), { snare.b }, rate);
    corvane::cli::writeWav (ws.file ("room.wav"), { room.b }, rate);

    const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("snare-top.wav"), ws.path ("room.wav"), "--scan", "--report", ws.path ("out/report.png") });
    // The folder does not exist: writing fails, and says so.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_NE (run.err.find ("report"), std::string::npos) << run.err;

    ASSERT_TRUE (ws.file ("out").createDirectory());
    const auto scanned = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("snare-top.wav"), ws.path ("room.wav"), "--scan", "--report", ws.path ("out/report.png") });
    ASSERT_EQ (scanned.exitCode, 0) << scanned.err;
    EXPECT_FALSE (ws.file ("out/report.png").exists());
    const auto snarePicture = readPng (ws.file ("out/report-snare-top.png"));
    const auto roomPicture = readPng (ws.file ("out/report-room.png"));
    ASSERT_TRUE (snarePicture.isValid());
    ASSERT_TRUE (roomPicture.isValid());
    EXPECT_EQ (ws.file ("out").getNumberOfChildFiles (juce::File::findFiles), 2);

    // Each picture's answer is its own B's.
    const auto palette = FamilyPalette::light();
    const auto answerOf = [&] (const juce::Image& image)
    {
        const auto limits = markColumns (image, palette.textDim, image.getHeight() / 12);
        const auto answer = markColumns (image, palette.accent, image.getHeight() / 12);
        EXPECT_EQ (limits.size(), 2u);
        EXPECT_EQ (answer.size(), 1u);
        return limits.size() == 2 && answer.size() == 1 ? (answer[0] - limits[0]) / (limits[1] - limits[0]) * 20.0 - 10.0 : 1.0e9;
    };
    EXPECT_NEAR (answerOf (snarePicture), -35.0 / rate * 1000.0, 0.1);
    EXPECT_NEAR (answerOf (roomPicture), 150.0 / rate * 1000.0, 0.1);

    // The scan's panel fills the lowest third, the chosen window's dot in the answer's
    // colour; without --scan that third holds only the answer's mark.
    const int third = snarePicture.getHeight() * 2 / 3;
    const auto marksOf = [&] (const juce::Image& image)
    { return markColumns (image, palette.accent, image.getHeight() / 12); };
    EXPECT_GT (pixelsOf (snarePicture, palette.accent, third, snarePicture.getHeight(), marksOf (snarePicture)), 100);
    ASSERT_EQ (ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("snare-top.wav"), "--report", ws.path ("single.png") }).exitCode, 0);
    const auto single = readPng (ws.file ("single.png"));
    ASSERT_TRUE (single.isValid());
    EXPECT_EQ (pixelsOf (single, palette.accent, third, single.getHeight(), marksOf (single)), 0);
}

TEST (CliReportFiles, RefusesANameThatIsNoPng)
{
    Workspace ws;
    const auto pair = drumPair (35.0, false, 2);
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);
    for (const auto* name : { "report.jpg", ".png" })
    {
        const auto run = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav"), "--report", name });
        EXPECT_EQ (run.exitCode, 2) << name;
        EXPECT_NE (run.err.find ("--report"), std::string::npos) << run.err;
    }
    EXPECT_EQ (ws.file ("report.jpg").exists(), false);
}
} // namespace
