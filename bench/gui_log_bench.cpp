// gui-log-bench: what one appendLog and one setStatus cost the main window
// with 1,000, 10,000 and 100,000 lines already in its log pane. Each figure
// is the median of many calls, each timed together with the event
// processing it causes (layout and painting of the shown window), since
// that is what a run pays on the main thread. Run it offscreen:
//
//   QT_QPA_PLATFORM=offscreen gui-log-bench [CALLS]
//
// Prints one line per log size:
//   lines=1000 append_us=12.3 status_us=4.5 shown_ok=1
// shown_ok says the pane still shows the whole log from its start.

#include "app/gui/MainWindow.h"
#include "app/gui/QtEventLoop.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double medianUs(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <typename Fn>
double timeEach(int calls, Fn&& call)
{
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        call(i);
        QApplication::processEvents();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return medianUs(samples);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(11, std::atoi(argv[1])) : 301;

    for (const int lines : {1000, 10000, 100000}) {
        orvane::QtEventLoop loop;
        orvane::gui::MainWindow window(loop);
        window.resize(800, 600);
        window.show();
        window.clearLog();
        // The log as a run writes it: one line per append.
        char text[96];
        for (int i = 0; i < lines; ++i) {
            std::snprintf(text, sizeof text, "Line %d of the log before the measured appends\r\n", i);
            window.appendLog(text);
        }
        QApplication::processEvents();

        const double appendUs = timeEach(calls, [&](int i) {
            std::snprintf(text, sizeof text, "Appended line %d\r\n", i);
            window.appendLog(text);
        });
        const double statusUs = timeEach(calls, [&](int i) {
            std::snprintf(text, sizeof text, "%d of %d", i * 10, 65536);
            window.setStatus(0, text);
        });

        // The pane must still show the whole log from its start.
        const QString shown = window.logPane()->toPlainText();
        const bool shownOk = shown.startsWith(QStringLiteral("Line 0 of the log")) &&
                             shown.count(QLatin1Char('\n')) >= lines + calls - 1 &&
                             window.logPane()->verticalScrollBar()->value() == 0;
        std::printf("lines=%d append_us=%.1f status_us=%.1f shown_ok=%d\n", lines, appendUs, statusUs,
                    shownOk ? 1 : 0);
        std::fflush(stdout);
    }
    return 0;
}
