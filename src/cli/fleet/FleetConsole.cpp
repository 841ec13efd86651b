/*
 * Shows a fleet run in the style chosen at construction. Table style keeps a block of lines on
 * standard output, erased by moving the cursor up its remembered height and redrawn at most every
 * TableRefreshMs; a line printed above it erases it and makes the next refresh redraw at once.
 * Plain style prints labelled lines and a progress line at each tenth of the file. Json style
 * writes one JSON object per event to standard output and sends the plain lines to standard error.
 * Maps keyed by the radio's label hold what was last printed, so repeats are skipped.
 */
#include "cli/fleet/FleetConsole.h"

#include "cli/CliTexts.h"
#include "core/ModelTable.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::cli {

namespace {

constexpr const char* ClearToEndOfScreen = "\033[J";
constexpr int LabelWidth = 24;

// text, then blanks to width; a longer text stays whole.
std::string padded(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Blanks, then text, to width; a longer text stays whole.
std::string rightAligned(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string fitted(const std::string& text, std::size_t width)
{
    // A long label keeps its last width-1 characters behind a '~', so the column stays width wide:
    // a 30-character label at width 24 becomes '~' plus its last 23.
    if (text.size() <= width) return text + std::string(width - text.size(), ' ');
    // The end of a long label tells radios apart (by-id names share their start).
    return "~" + text.substr(text.size() - (width - 1));
}

std::string progressText(const FleetMember& member)
{
    const RunProgress& progress = member.progress();
    if (!progress.active()) return "";
    const LineProgress count = progress.count();
    // The percent is computed in 64 bits and truncated, so 12 of 340 gives 1200/340 = 3, shown as
    // "12/340   3%"; a total of zero shows 0%.
    const int percent = count.total > 0 ? static_cast<int>(100LL * count.done / count.total) : 0;
    return fmt::format("{}/{} {:3}%", count.done, count.total, percent);
}

std::string leftText(const FleetMember& member)
{
    // Ended or stopped radios show no time, and the text from the last " left" on is cut, because
    // the column header already says LEFT.
    if (member.ended() || member.stopped()) return "";
    const std::optional<std::int64_t> left = member.progress().remainingMs();
    if (!left) return "";
    std::string text = timeLeftText(*left);
    if (const std::size_t cut = text.rfind(" left"); cut != std::string::npos) text.erase(cut);
    return text;
}

// "RADIO: text", built in one string: GCC 12 at -O3 sees a possible overlap
// in the operator+ chain's inlined copies (-Wrestrict) where there is none.
std::string labelled(const FleetMember& member, const std::string& text)
{
    std::string line = member.label();
    line.reserve(line.size() + 2 + text.size());
    line.append(": ").append(text);
    return line;
}

// Whole seconds and one truncated tenth, so 12345 ms shows as "12.3 s".
std::string secondsText(std::int64_t ms) { return fmt::format("{}.{} s", ms / 1000, (ms % 1000) / 100); }

}  // namespace

std::string stateText(const FleetMember& member)
{
    switch (member.state()) {
    case MemberState::Waiting: return "waiting";
    case MemberState::Connecting: return "connecting";
    case MemberState::Running: return "running";
    case MemberState::Stopped: return "interrupted";
    case MemberState::NotStarted: return "not started";
    case MemberState::Ended: break;
    }
    // An ended run shows its outcome name with hyphens turned into blanks.
    std::string name = outcomeName(member);
    for (char& c : name)
        if (c == '-') c = ' ';
    return name;
}

std::optional<int> modelNumber(const FleetMember& member)
{
    const FlashRun& run = member.engine().run();
    // The table's entry gives the model first; otherwise a nonzero number reported by the radio is
    // used.
    if (run.identifiedModel != nullptr) return run.identifiedModel->model;
    // A model the table does not list still gave its number.
    if (run.radioModel != 0) return run.radioModel;
    return std::nullopt;
}

std::string modelText(const FleetMember& member)
{
    const std::optional<int> model = modelNumber(member);
    return model ? std::to_string(*model) : "-";
}

FleetConsole::FleetConsole(Console console, Style style) : console_(console), style_(style) {}

std::ostream& FleetConsole::plainStream() const
{
    // In Json style standard output carries JSON alone, so the readable lines go to standard
    // error.
    return style_ == Style::Json ? *console_.err : *console_.out;
}

void FleetConsole::clearTable()
{
    if (tableLines_ == 0) return;
    *console_.out << "\r\033[" << tableLines_ << "A" << ClearToEndOfScreen;
    tableLines_ = 0;
}

void FleetConsole::printAbove(const std::string& line)
{
    if (style_ == Style::Table) {
        clearTable();
        lastTableMs_ = -TableRefreshMs;  // the table comes back at the next refresh
    }
    plainStream() << line << "\n";
    plainStream().flush();
}

void FleetConsole::logLine(const FleetMember& member, const std::string& line)
{
    if (style_ == Style::Json) {
        *console_.out << "{\"event\":\"log\",\"radio\":" << jsonString(member.label())
                      << ",\"text\":" << jsonString(line) << "}\n";
        console_.out->flush();
        return;
    }
    // The table keeps the screen for what matters; the log is in the trace
    // and in the plain output.
    if (style_ == Style::Table) return;
    printAbove(labelled(member, line));
}

void FleetConsole::message(const FleetMember& member, const std::string& text)
{
    // The message event is written and the text is still printed as a plain line, which in Json
    // style goes to standard error.
    if (style_ == Style::Json) {
        *console_.out << "{\"event\":\"message\",\"radio\":" << jsonString(member.label())
                      << ",\"text\":" << jsonString(text) << "}\n";
        console_.out->flush();
    }
    std::string shown = text;
    // Line ends become blanks, so a message stays one labelled line.
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    printAbove(labelled(member, shown));
}

void FleetConsole::refresh(const std::vector<std::unique_ptr<FleetMember>>& members, std::int64_t nowMs,
                           bool force)
{
    if (style_ == Style::Table) {
        if (!force && nowMs - lastTableMs_ < TableRefreshMs) return;
        lastTableMs_ = nowMs;
        clearTable();
        std::ostream& out = *console_.out;
        out << padded("RADIO", LabelWidth) << ' ' << padded("MODEL", 5) << ' ' << padded("PROGRESS", 18)
            << ' ' << padded("LEFT", 12) << ' ' << "STATE\n";
        for (const auto& member : members)
            out << fitted(member->label(), LabelWidth) << ' ' << padded(modelText(*member), 5) << ' '
                << padded(progressText(*member), 18) << ' ' << padded(leftText(*member), 12) << ' '
                << stateText(*member) << '\n';
        out.flush();
        // The header plus one line per member, which is exactly what clearTable moves up over next
        // time.
        tableLines_ = static_cast<int>(members.size()) + 1;
        return;
    }
    for (const auto& member : members) {
        const RunProgress& progress = member->progress();
        const MemberState state = member->state();
        const bool stateChanged = lastState_[member->label()] != state;
        lastState_[member->label()] = state;
        if (style_ == Style::Json) {
            // A new radio starts one period back, so its first line is due at once. After that a
            // line goes out on a state change, or, while progress is active, when forced or once
            // JsonProgressMs has passed.
            std::int64_t& last = lastJsonMs_.try_emplace(member->label(), -JsonProgressMs).first->second;
            if (!stateChanged && nowMs - last < JsonProgressMs && !force) continue;
            if (!stateChanged && !progress.active()) continue;
            last = nowMs;
            const LineProgress count = progress.count();
            const std::optional<std::int64_t> left = progress.remainingMs();
            *console_.out << "{\"event\":\"progress\",\"radio\":" << jsonString(member->label())
                          << ",\"state\":" << jsonString(stateText(*member)) << ",\"done\":" << count.done
                          << ",\"total\":" << count.total
                          << ",\"left_ms\":" << (left ? std::to_string(*left) : std::string("null")) << "}\n";
            console_.out->flush();
            continue;
        }
        // Plain: a line at every tenth of the file.
        if (!progress.active() || progress.count().total <= 0) continue;
        // The tenth reached, truncated: 170 of 340 gives step 5, printed only when it passes the
        // last step printed, so step 0 never prints and a jump prints only the latest tenth.
        const int step = static_cast<int>(10LL * progress.count().done / progress.count().total);
        int& last = lastStep_.try_emplace(member->label(), 0).first->second;
        if (step <= last) continue;
        last = step;
        printAbove(member->label() + ": " + progressText(*member));
    }
}

void FleetConsole::result(const FleetResult& result)
{
    if (style_ != Style::Json) return;
    *console_.out << resultJson(result) << "\n";
    console_.out->flush();
}

void FleetConsole::summary(const std::vector<FleetResult>& results, int exitStatus)
{
    clearTable();
    std::ostream& out = plainStream();
    out << padded("RADIO", LabelWidth) << ' ' << padded("MODEL", 5) << ' ' << padded("OUTCOME", 16) << ' '
        << rightAligned("RECORDS", 8) << ' ' << rightAligned("RESENDS", 7) << ' ' << rightAligned("TIME", 10)
        << "  TRACE\n";
    int succeeded = 0;
    for (const FleetResult& r : results) {
        // Only an outcome of exactly "succeeded" counts toward the closing line.
        if (r.outcome == "succeeded") ++succeeded;
        // The closing table names every radio and trace whole, however long.
        out << padded(r.radio, LabelWidth) << ' ' << padded(r.model ? std::to_string(*r.model) : "-", 5)
            << ' ' << padded(r.outcome, 16) << ' '
            << rightAligned(r.records ? std::to_string(*r.records) : "-", 8) << ' '
            << rightAligned(r.resends ? std::to_string(*r.resends) : "-", 7) << ' '
            << rightAligned(secondsText(r.endedUtcMs - r.startedUtcMs), 10) << "  "
            << (r.trace ? *r.trace : "-") << '\n';
    }
    out << succeeded << " of " << results.size() << " radios succeeded; exit status " << exitStatus << "\n";
    out.flush();
    // The JSON summary follows the closing table, which in Json style went to standard error.
    if (style_ == Style::Json) {
        *console_.out << "{\"event\":\"summary\",\"radios\":" << results.size()
                      << ",\"succeeded\":" << succeeded << ",\"exit_status\":" << exitStatus << "}\n";
        console_.out->flush();
    }
}

}  // namespace orvane::cli
