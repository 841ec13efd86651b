// The answer-time plot: PNG and SVG files of the size asked for, that Qt
// reads back, with the repeats marked; and the paths it refuses to write.

#include "report/plot/AnswerPlot.h"
#include "flashrun/RunTexts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::report;
using orvane::test::readFile;
using orvane::test::TempDir;

namespace {

// n packets answered in 5 to 14 ms, every 7th resent after silence (and
// then answered in 5005 ms), every 11th wrongly echoed once.
LinkReport runOf(std::int64_t packets, std::size_t maxPoints = PlotPointCap)
{
    // The report is fed trace lines as a run would write them. The point cap is set before start,
    // and AMillionPacketsShareTheCappedPoints relies on that cap to keep the stored points at or
    // below PlotPointCap.
    LinkReport r;
    r.keepPoints(maxPoints);
    r.start(LinkKind::Serial);
    std::int64_t t = 0;
    const std::string packet = "42 00 0d ";
    // Each packet begins 10 ms after the previous answer, so no two packets overlap in time.
    for (std::int64_t n = 1; n <= packets; ++n) {
        feedTraceLine(r, TraceLine::Sent, t, {}, packet);
        // The base answer time runs from 5 to 14 ms: n = 1 gives 6 ms, n = 9 gives 14 ms and n =
        // 10 gives 5 ms.
        int answer = 5 + static_cast<int>(n % 10);
        // A resend after silence comes 5000 ms after the first send. The answer is then counted
        // from the first send, so n = 7 is answered 12 + 5000 = 5012 ms after it.
        if (n % 7 == 0) {
            feedTraceLine(r, TraceLine::Event, t + 5000, texts::NoAnswerSource, "");
            feedTraceLine(r, TraceLine::Sent, t + 5000, {}, packet);
            answer += 5000;
        }
        // A wrong echo comes at 3 ms, is marked as a repeat, and the packet goes out again at 4
        // ms. The real answer always comes later, because the base time is at least 5 ms. Packet
        // 77 gets both a resend and a wrong echo.
        if (n % 11 == 0) {
            feedTraceLine(r, TraceLine::Received, t + 3, {}, "3A 30 30 0D \r");
            feedTraceLine(r, TraceLine::Event, t + 3, texts::WrongEchoSource, texts::WrongEchoRepeatMark);
            feedTraceLine(r, TraceLine::Sent, t + 4, {}, packet);
        }
        // This is the answer that ends the packet, after any resend or repeat.
        feedTraceLine(r, TraceLine::Received, t + answer, {}, "3A 30 30 0D \r");
        t += answer + 10;
    }
    // The report ends 10 ms after the last answer, where the next packet would have begun.
    r.end(t);
    return r;
}

// A pixel counts as the colour when its red, green and blue differences add up to less than 12, so
// shades close to the pure colour count too.
int pixelsNear(const QImage& image, QRgb colour)
{
    int count = 0;
    const QColor want(colour);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor got(image.pixel(x, y));
            if (std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                    std::abs(got.blue() - want.blue()) <
                12)
                ++count;
        }
    return count;
}

// The sizes include the smallest one allowed. The upper-case ".PNG" below shows that the extension
// is accepted whatever its case.
TEST(AnswerPlot, PngOfTheAskedSizeWithTheRepeatsMarked)
{
    TempDir dir;
    struct Case {
        int width, height;
    } cases[] = {{640, 360}, {MinPlotWidth, MinPlotHeight}, {1600, 900}};
    for (const Case& c : cases) {
        const std::string path = dir.file("plot-" + std::to_string(c.width) + ".PNG");
        std::string error;
        ASSERT_TRUE(writeAnswerPlot(runOf(60), "comms.txt", path, c.width, c.height, error)) << error;
        const QImage image(QString::fromStdString(path), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        // Answers, resends and wrong echoes each have their own colour, and at least one pixel of
        // each colour must appear.
        EXPECT_GT(pixelsNear(image, 0x1F77B4), 0) << "answers";
        EXPECT_GT(pixelsNear(image, 0xD62728), 0) << "resends";
        EXPECT_GT(pixelsNear(image, 0xFF7F0E), 0) << "wrong echoes";
    }
}

TEST(AnswerPlot, SvgOfTheAskedSizeThatReadsBackAsXml)
{
    TempDir dir;
    const std::string path = dir.file("plot.svg");
    std::string error;
    // A trace's name is text for the title, whatever it holds.
    const std::string name = "radio <7> & \"bench\".txt";
    ASSERT_TRUE(writeAnswerPlot(runOf(30), name, path, 700, 400, error)) << error;

    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int resendMarks = 0, wrongEchoMarks = 0, answers = 0;
    QString title;
    // Only start elements matter. Every circle is counted by its fill, and the first text element
    // is taken as the title.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("svg")) {
            EXPECT_EQ(a.value("width").toString(), "700");
            EXPECT_EQ(a.value("height").toString(), "400");
        } else if (xml.name() == QLatin1String("circle")) {
            const QString fill = a.value("fill").toString();
            resendMarks += fill == "#d62728";
            wrongEchoMarks += fill == "#ff7f0e";
            answers += fill == "#1f77b4";
        } else if (xml.name() == QLatin1String("text") && title.isEmpty()) {
            title = xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // 30 packets: 4 resent (7, 14, 21, 28), 2 wrongly echoed (11, 22); one
    // dot each in the legend too.
    EXPECT_EQ(answers, 30 + 1);
    EXPECT_EQ(resendMarks, 4 + 1);
    EXPECT_EQ(wrongEchoMarks, 2 + 1);
    EXPECT_EQ(title.toStdString(), "Answer time per packet: " + name);
}

TEST(AnswerPlot, AMillionPacketsShareTheCappedPoints)
{
    // A million packets must still fit under the cap, and thinning must keep more than half of the
    // capped number of points.
    const LinkReport run = runOf(1000000);
    ASSERT_LE(run.points().size(), PlotPointCap);
    EXPECT_GT(run.points().size(), PlotPointCap / 2);
    TempDir dir;
    std::string error;
    ASSERT_TRUE(writeAnswerPlot(run, "big", dir.file("big.png"), 1200, 600, error)) << error;
    EXPECT_FALSE(QImage(QString::fromStdString(dir.file("big.png"))).isNull());
}

TEST(AnswerPlot, ReplacesAnOldFileWhole)
{
    TempDir dir;
    // A 4 MiB file of 'x' stands where the plot goes. Finding a smaller, readable PNG afterwards
    // shows the old file was replaced, not overwritten from its start.
    const std::string path = dir.write("plot.png", std::string(4 << 20, 'x'));
    std::string error;
    ASSERT_TRUE(writeAnswerPlot(runOf(10), "t", path, 400, 300, error)) << error;
    EXPECT_LT(readFile(path).size(), std::size_t{4} << 20);
    EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
}

// Each refusal must return false and leave an error ending in the given words.
TEST(AnswerPlot, RefusesWhatItMustNotWrite)
{
    struct Case {
        const char* name;
        std::function<std::string(TempDir&)> path;
        int width, height;
        const char* error;  // the end of the words
    };
    const Case cases[] = {
        {"a symbolic link",
         [](TempDir& d) {
             const std::string victim = d.write("victim.png", "keep me");
             EXPECT_EQ(::symlink(victim.c_str(), d.file("plot.png").c_str()), 0);
             return d.file("plot.png");
         },
         400, 300, "is a symbolic link, or a loop of them"},
        {"a FIFO",
         [](TempDir& d) {
             EXPECT_EQ(::mkfifo(d.file("plot.svg").c_str(), 0600), 0);
             return d.file("plot.svg");
         },
         400, 300, "not a regular file"},
        {"a folder that is not there", [](TempDir& d) { return d.file("no/plot.png"); }, 400, 300,
         "No such file or directory"},
        {"another kind of image", [](TempDir& d) { return d.file("plot.jpg"); }, 400, 300,
         "the plot's name must end in .png or .svg"},
        {"too small", [](TempDir& d) { return d.file("plot.png"); }, MinPlotWidth - 1, 300,
         "320 to 8000 wide and 200 to 8000 high"},
        {"too large", [](TempDir& d) { return d.file("plot.png"); }, 400, MaxPlotSide + 1,
         "320 to 8000 wide and 200 to 8000 high"},
    };
    // Each case gets a fresh folder, so the link, FIFO or missing folder of one case cannot affect
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.path(dir);
        std::string error;
        EXPECT_FALSE(writeAnswerPlot(runOf(5), "t", path, c.width, c.height, error));
        EXPECT_TRUE(error.ends_with(c.error)) << error;
    }
    // The symbolic link case is run again here to check that the file it points at still holds its
    // old bytes.
    TempDir dir;
    const std::string victim = dir.write("victim.png", "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("plot.png").c_str()), 0);
    std::string error;
    EXPECT_FALSE(writeAnswerPlot(runOf(5), "t", dir.file("plot.png"), 400, 300, error));
    EXPECT_EQ(readFile(victim), "keep me");
}

}  // namespace
