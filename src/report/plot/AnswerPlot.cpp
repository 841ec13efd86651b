/*
 * Draws the answer-time plot of a LinkReport into a PNG or an SVG file. writeAnswerPlot first
 * checks the size against the limits and picks the format by the path's ending. drawing then turns
 * the report's points into one list of Shapes in pixels, with the scales, grid, axis figures,
 * dots, markers and legend. pngOf paints that list with QPainter, for which a GuiForFonts makes an
 * offscreen QGuiApplication when the program has none; svgOf writes the same list as SVG text. The
 * bytes then go into the file opened by files::openRegularForWriting, which is emptied first.
 */
#include "report/plot/AnswerPlot.h"

#include "files/SafeFile.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace orvane::report {

namespace {

// Colours as 0xRRGGBB with no alpha: svgColour reads only the low 24 bits, and colourOf hands them
// to QColor::fromRgb, which makes each colour opaque.
constexpr std::uint32_t Background = 0xFFFFFF;
constexpr std::uint32_t Ink = 0x333333;
constexpr std::uint32_t Grid = 0xDDDDDD;
constexpr std::uint32_t AnswerColour = 0x1F77B4;
constexpr std::uint32_t ResendColour = 0xD62728;
constexpr std::uint32_t WrongEchoColour = 0xFF7F0E;

// One shape of the drawing, in pixels; both outputs draw the same list.
struct Shape {
    enum class Kind { Line, Dot, Text };
    Kind kind = Kind::Line;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // a dot: centre and radius in x2
    std::uint32_t colour = Ink;
    double width = 1;
    QString text;
    int anchor = -1;  // text: -1 starts at x, 0 is centred on it, 1 ends at it
    int pixelSize = 12;
    bool bold = false;
    bool vertical = false;  // text read from bottom to top
};

// Builders of the three kinds of Shape. The fields they do not set keep the struct's defaults, so
// a label is drawn in Ink, 12 pixels high, not bold.
Shape line(double x1, double y1, double x2, double y2, std::uint32_t colour, double width = 1)
{
    Shape s;
    s.x1 = x1, s.y1 = y1, s.x2 = x2, s.y2 = y2, s.colour = colour, s.width = width;
    return s;
}

Shape dot(double x, double y, double radius, std::uint32_t colour)
{
    Shape s;
    s.kind = Shape::Kind::Dot;
    s.x1 = x, s.y1 = y, s.x2 = radius, s.colour = colour;
    return s;
}

Shape label(double x, double y, const QString& text, int anchor, int pixelSize = 12, bool bold = false,
            bool vertical = false)
{
    Shape s;
    s.kind = Shape::Kind::Text;
    s.x1 = x, s.y1 = y, s.text = text, s.anchor = anchor, s.pixelSize = pixelSize, s.bold = bold,
    s.vertical = vertical;
    return s;
}

// 1, 2 or 5 times a power of ten, at least rough.
double niceStep(double rough)
{
    // A step is never below 1, so the axes' figures, which number rounds to whole numbers, never
    // repeat. Otherwise the step is the first of 1, 2 or 5 times the power of ten at or below
    // rough that reaches rough: rough 46 gives 50, rough 240 gives 500, and rough 600, past 5 ×
    // 100, gives 1000.
    if (rough <= 1) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= rough) return m * power;
    return 10 * power;
}

QString number(double value) { return QString::number(static_cast<long long>(std::llround(value))); }

std::vector<Shape> drawing(const LinkReport& link, const std::string& title, int width, int height)
{
    std::vector<Shape> shapes;
    // The plot's frame inside the picture leaves room for the title, legend, figures and axis
    // labels: at 1200 x 600 it spans x 80 to 1170 and y 60 to 540.
    const double left = 80, right = width - 30, top = 60, bottom = height - 60;

    shapes.push_back(label(
        width / 2.0, 28, QStringLiteral("Answer time per packet: ") + QString::fromUtf8(title), 0, 16, true));

    const std::vector<AnswerPoint>& points = link.points();
    // Only answered points count here, since a slowestMs below 0 is a point with no answer.
    // fastest stays -1 when no point was answered, and that later prints the no-answer notice.
    int slowest = 0;
    int fastest = -1;
    for (const AnswerPoint& p : points) {
        if (p.slowestMs < 0) continue;
        slowest = std::max(slowest, p.slowestMs);
        fastest = fastest < 0 ? p.slowestMs : std::min(fastest, p.slowestMs);
    }
    // A log scale when the slowest answers would flatten the rest against
    // the axis: answers that span more than two powers of ten.
    const bool logScale = slowest >= 100 && slowest >= 100 * std::max(fastest, 1);
    double yTop;
    std::vector<double> yTicks;
    if (logScale) {
        // Ticks go at 0 and at each power of ten up to the first at or past slowest, which becomes
        // the top: slowest 500 gives 0, 1, 10, 100 and 1000.
        yTop = 1;
        yTicks.push_back(0);
        while (yTop < slowest) {
            yTicks.push_back(yTop);
            yTop *= 10;
        }
        yTicks.push_back(yTop);
    } else {
        // The axis takes about five steps up to the slowest answer, with the top rounded up to a
        // whole step: slowest 230 gives step 50 and top 250. With no answer at all, slowest is
        // taken as 1, giving step 1 and top 1.
        const double step = niceStep(std::max(slowest, 1) / 5.0);
        yTop = std::max(step, std::ceil(std::max(slowest, 1) / step) * step);
        // Half a step of slack keeps rounding in the repeated sums from dropping the top tick.
        for (double v = 0; v <= yTop + step / 2; v += step) yTicks.push_back(v);
    }
    const auto yOf = [&](double ms) {
        // The log scale takes ms + 1 so that 0 sits on the axis: with top 1000, 99 ms lies at
        // log10(100) / log10(1001), about two thirds of the height. The share is measured up from
        // bottom, since y grows downwards.
        const double share = logScale ? std::log10(ms + 1) / std::log10(yTop + 1) : ms / yTop;
        return bottom - share * (bottom - top);
    };

    // packets is at least 1, so a trace with no packet sent still has an axis. A single packet
    // sits in the middle; otherwise packet 1 is at the left edge and the last packet at the right.
    const std::int64_t packets = std::max<std::int64_t>(link.packetsSent(), 1);
    const auto xOf = [&](double packet) {
        return packets <= 1 ? (left + right) / 2
                            : left + (packet - 1) / static_cast<double>(packets - 1) * (right - left);
    };

    // Grid, axes and their figures.
    for (double v : yTicks) {
        const double y = yOf(v);
        shapes.push_back(line(left, y, right, y, Grid));
        shapes.push_back(label(left - 6, y + 4, number(v), 1));
    }
    // The x axis gets about eight ticks: 4098 packets give a rough step of 512, so a step of 1000
    // and ticks at 1000 to 4000. The 1 is always labelled on its own.
    const double xStep = niceStep(static_cast<double>(packets) / 8.0);
    shapes.push_back(label(xOf(1), bottom + 18, QStringLiteral("1"), 0));
    for (double v = xStep; v <= static_cast<double>(packets); v += xStep) {
        // A tick closer than 30 pixels to the 1 is skipped, mark and figure both, because its
        // figure would run into the 1.
        if (xOf(v) - xOf(1) < 30) continue;  // would overwrite the 1
        shapes.push_back(line(xOf(v), bottom, xOf(v), bottom + 5, Ink));
        shapes.push_back(label(xOf(v), bottom + 18, number(v), 0));
    }
    shapes.push_back(line(left, top, left, bottom, Ink));
    shapes.push_back(line(left, bottom, right, bottom, Ink));

    QString xLabel = QStringLiteral("packet number");
    // More than one packet a point means each point stands for several packets, and its height is
    // the slowest answer among them, as the label says.
    if (link.packetsPerPoint() > 1)
        xLabel += QStringLiteral(" (%1 packets a point, the slowest answer of them shown)")
                      .arg(link.packetsPerPoint());
    shapes.push_back(label((left + right) / 2, height - 18, xLabel, 0, 13));
    shapes.push_back(
        label(22, (top + bottom) / 2,
              logScale ? QStringLiteral("answer time, ms (log scale)") : QStringLiteral("answer time, ms"), 0,
              13, false, true));

    // The points: answers first, then the repeats over them. A repeated
    // packet that was never answered is marked at the top.
    const double radius = points.size() > 1000 ? 1.5 : 2.5;
    for (const AnswerPoint& p : points) {
        if (p.slowestMs < 0) continue;
        // Each point is placed at the middle of the packets it stands for: 4 packets a point
        // starting at packet 9 puts it at 10.5.
        const double x = xOf(p.firstPacket + (link.packetsPerPoint() - 1) / 2.0);
        shapes.push_back(dot(x, yOf(p.slowestMs), radius, AnswerColour));
    }
    // A second pass puts every marker over the answer dots. A marker is 2 pixels wider and hides
    // the dot under it. When one point has both kinds, the resend colour is the one seen, because
    // it is drawn last.
    for (const AnswerPoint& p : points) {
        const double x = xOf(p.firstPacket + (link.packetsPerPoint() - 1) / 2.0);
        const double y = p.slowestMs < 0 ? top : yOf(p.slowestMs);
        if (p.wrongEchoes > 0) shapes.push_back(dot(x, y, radius + 2, WrongEchoColour));
        if (p.resends > 0) shapes.push_back(dot(x, y, radius + 2, ResendColour));
    }
    // fastest is still -1, so no point had an answer and the plot area holds only this notice.
    if (fastest < 0)
        shapes.push_back(
            label((left + right) / 2, (top + bottom) / 2, QStringLiteral("no answer in this trace"), 0, 14));

    // The legend, above the plot on the right: each text starts just after
    // its dot; the widths are estimated alike for both outputs.
    const struct {
        std::uint32_t colour;
        QString text;
    } legend[] = {
        {AnswerColour, QStringLiteral("answer")},
        {ResendColour, QStringLiteral("resent after silence (%1)").arg(link.resendsAfterSilence())},
        {WrongEchoColour, QStringLiteral("wrong echo (%1)").arg(link.wrongEchoes())},
    };
    // Each legend item takes 12 pixels for the dot, 7 per character of its text and 18 of gap, so
    // "answer" takes 72. The start leaves out the last item's gap, so the legend ends at the
    // plot's right edge; in the PNG, real text widths can differ from this estimate.
    constexpr double CharWidth = 7.0;  // a 12-pixel sans-serif letter, about
    double legendWidth = 0;
    for (const auto& item : legend) legendWidth += 12 + CharWidth * item.text.size() + 18;
    double x = right - legendWidth + 18;
    for (const auto& item : legend) {
        shapes.push_back(dot(x + 4, top - 16, 4, item.colour));
        shapes.push_back(label(x + 12, top - 12, item.text, -1));
        x += 12 + CharWidth * item.text.size() + 18;
    }
    return shapes;
}

QColor colourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// Returns an empty array when the image cannot be saved as PNG, and writeAnswerPlot reports that
// as a failure.
QByteArray pngOf(const std::vector<Shape>& shapes, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colourOf(Background));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const Shape& s : shapes) {
        switch (s.kind) {
        case Shape::Kind::Line:
            painter.setPen(QPen(colourOf(s.colour), s.width));
            painter.drawLine(QPointF(s.x1, s.y1), QPointF(s.x2, s.y2));
            break;
        case Shape::Kind::Dot:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colourOf(s.colour));
            painter.drawEllipse(QPointF(s.x1, s.y1), s.x2, s.x2);
            break;
        case Shape::Kind::Text: {
            QFont font;
            font.setPixelSize(s.pixelSize);
            font.setBold(s.bold);
            painter.setFont(font);
            painter.setPen(colourOf(s.colour));
            const double textWidth = QFontMetricsF(font).horizontalAdvance(s.text);
            // Qt has no text anchor, so the text is moved left by its measured width: by half of
            // it for anchor 0, by all of it for anchor 1.
            const double shift = s.anchor < 0 ? 0 : s.anchor == 0 ? -textWidth / 2 : -textWidth;
            // save and restore keep this shape's translation and turn from carrying over to the
            // shapes after it.
            painter.save();
            painter.translate(s.x1, s.y1);
            // The turn is made about the text's own point, the same turn svgOf writes as
            // rotate(-90 x y).
            if (s.vertical) painter.rotate(-90);
            painter.drawText(QPointF(shift, 0), s.text);
            painter.restore();
            break;
        }
        }
    }
    // The painter is ended before the image is saved, so the painting is finished in it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) bytes.clear();
    return bytes;
}

// Numbers in the SVG with a point, whatever the locale.
std::string svgNumber(double value)
{
    // Numbers are written fixed with one decimal: 80 becomes "80.0" and 12.345 becomes "12.3".
    // std::to_chars uses no locale, so a comma never replaces the point.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

std::string svgColour(std::uint32_t rgb)
{
    char text[8];
    static const char* digits = "0123456789abcdef";
    text[0] = '#';
    // Six hex digits are taken from the top nibble of the 24 bits down: 0x1F77B4 becomes
    // "#1f77b4".
    for (int i = 0; i < 6; ++i) text[1 + i] = digits[(rgb >> (20 - 4 * i)) & 0xF];
    return std::string(text, 7);
}

std::string svgText(const QString& text)
{
    // XML takes no control characters; the trace's name could hold some.
    QString clean;
    // Each UTF-16 unit below 0x20 becomes '?', and toHtmlEscaped then escapes &, <, > and the
    // quote for the element's text.
    for (const QChar c : text) clean += c.unicode() < 0x20 ? QChar('?') : c;
    return clean.toHtmlEscaped().toStdString();
}

std::string svgOf(const std::vector<Shape>& shapes, int width, int height)
{
    // Each shape becomes one element in list order, so later shapes cover earlier ones, as in the
    // PNG.
    const std::string w = std::to_string(width), h = std::to_string(height);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n" +
                      "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"" + svgColour(Background) +
                      "\"/>\n";
    for (const Shape& s : shapes) {
        switch (s.kind) {
        case Shape::Kind::Line:
            out += "<line x1=\"" + svgNumber(s.x1) + "\" y1=\"" + svgNumber(s.y1) + "\" x2=\"" +
                   svgNumber(s.x2) + "\" y2=\"" + svgNumber(s.y2) + "\" stroke=\"" + svgColour(s.colour) +
                   "\" stroke-width=\"" + svgNumber(s.width) + "\"/>\n";
            break;
        case Shape::Kind::Dot:
            out += "<circle cx=\"" + svgNumber(s.x1) + "\" cy=\"" + svgNumber(s.y1) + "\" r=\"" +
                   svgNumber(s.x2) + "\" fill=\"" + svgColour(s.colour) + "\"/>\n";
            break;
        case Shape::Kind::Text:
            out += "<text x=\"" + svgNumber(s.x1) + "\" y=\"" + svgNumber(s.y1) +
                   "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"" + std::to_string(s.pixelSize) +
                   "\" fill=\"" + svgColour(s.colour) + "\" text-anchor=\"" +
                   (s.anchor < 0    ? "start"
                    : s.anchor == 0 ? "middle"
                                    : "end") +
                   "\"";
            if (s.bold) out += " font-weight=\"bold\"";
            if (s.vertical)
                out += " transform=\"rotate(-90 " + svgNumber(s.x1) + " " + svgNumber(s.y1) + ")\"";
            // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on
            // ">" + std::string&&, which inserts at the front of a temporary.
            out += '>';
            out += svgText(s.text);
            out += "</text>\n";
            break;
        }
    }
    out += "</svg>\n";
    return out;
}

// Compares the last letters of text, lowered, with end, which must itself be lower case:
// "Plot.PNG" ends with ".png".
bool endsWithNoCase(const std::string& text, const char* end)
{
    const std::size_t n = std::strlen(end);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i]) return false;
    return true;
}

// Qt paints text only with a QGuiApplication; a program without one gets
// an offscreen one for the plot, with no display needed.
class GuiForFonts {
public:
    GuiForFonts()
    {
        // When an application already exists, nothing is made, and app_ stays empty so the
        // destructor does nothing either.
        if (QGuiApplication::instance() != nullptr) return;
        // Qt's remarks on the way (no runtime folder, say) are not the
        // program's output: a failed plot says why in its own words.
        previousHandler_ =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        // argc_ and argv_ are members because QGuiApplication keeps references to them for its
        // whole life. "-platform offscreen" lets it start without a display.
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    ~GuiForFonts()
    {
        if (!app_) return;
        // The application is destroyed before the message handler is restored, so what Qt says
        // while shutting down is silenced too.
        app_.reset();
        qInstallMessageHandler(previousHandler_);
    }
    GuiForFonts(const GuiForFonts&) = delete;
    GuiForFonts& operator=(const GuiForFonts&) = delete;

private:
    int argc_ = 3;
    char program_[17] = "orvane-flash-cli";
    char platformOption_[10] = "-platform";
    char platform_[10] = "offscreen";
    char* argv_[4] = {program_, platformOption_, platform_, nullptr};
    QtMessageHandler previousHandler_ = nullptr;
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace

bool writeAnswerPlot(const LinkReport& link, const std::string& title, const std::string& path, int width,
                     int height, std::string& error)
{
    // The size is checked before anything is drawn or opened, so a refused size leaves the file
    // untouched.
    if (width < MinPlotWidth || height < MinPlotHeight || width > MaxPlotSide || height > MaxPlotSide) {
        error = "a plot of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels: the size must be " + std::to_string(MinPlotWidth) + " to " +
                std::to_string(MaxPlotSide) + " wide and " + std::to_string(MinPlotHeight) + " to " +
                std::to_string(MaxPlotSide) + " high";
        return false;
    }
    // The format is chosen by the ending alone, in any case, and any other ending is refused
    // before the file is opened.
    const bool png = endsWithNoCase(path, ".png");
    if (!png && !endsWithNoCase(path, ".svg")) {
        error = path + ": the plot's name must end in .png or .svg";
        return false;
    }

    std::string bytes;
    if (png) {
        // gui lives only while the PNG is painted, so the offscreen application, when one is made,
        // is gone before the file is written.
        GuiForFonts gui;
        const QByteArray image = pngOf(drawing(link, title, width, height), width, height);
        if (image.isEmpty()) {
            error = path + ": the PNG could not be made";
            return false;
        }
        bytes.assign(image.constData(), static_cast<std::size_t>(image.size()));
    } else {
        bytes = svgOf(drawing(link, title, width, height), width, height);
    }

    files::FileFault fault;
    const int fd = files::openRegularForWriting(path, fault);
    if (fd < 0) {
        error = path + ": " + fault.words();
        return false;
    }
    // The file is emptied before writing, so nothing of an earlier, longer file stays past the new
    // bytes.
    int failed = ::ftruncate(fd, 0) == 0 ? 0 : errno;
    // writeAll gives 0 or an errno value, which strerror reads below.
    if (failed == 0) failed = files::writeAll(fd, bytes.data(), bytes.size());
    // The file is always closed. A close error is kept only when nothing failed before, so the
    // first fault is the one reported.
    if (::close(fd) != 0 && failed == 0) failed = errno;
    if (failed != 0) {
        error = path + ": " + std::strerror(failed);
        return false;
    }
    return true;
}

}  // namespace orvane::report
