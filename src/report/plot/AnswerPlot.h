#pragma once
// The answer-time plot of a run read back from its trace: the time the
// radio took to answer each packet (x: packet number, y: milliseconds, on a
// log scale when the answers spread over more than two powers of ten), with
// the packets resent after silence and the wrong echoes marked in colours of
// their own, axis labels and the trace's name in the title.
//
// One drawing, two outputs: a PNG painted with QPainter into a QImage, or an
// SVG written as text from the same shapes. The header is Qt-free; the
// implementation needs Qt Gui (and makes an offscreen QGuiApplication for
// its fonts when the program has none).

#include "flashrun/LinkReport.h"
#include "report/TraceReport.h"

#include <string>

namespace orvane::report {

// Writes the plot of link's points to path, a PNG or an SVG by its ending
// (".png", ".svg", any case), width x height pixels (within the limits
// in TraceReport.h). The file is opened as files::openRegularForWriting does: never
// through a symbolic link, never a FIFO or a device. False with the reason
// in words.
[[nodiscard]] bool writeAnswerPlot(const LinkReport& link, const std::string& title, const std::string& path,
                                   int width, int height, std::string& error);

}  // namespace orvane::report
