#pragma once
// How a fleet run is shown. On a terminal: a live table, one line per radio
// (its label, model, progress, time left and state), redrawn in place, with
// what each radio says that the operator must read printed above it.
// Otherwise plain lines, each beginning with the radio's label. With --json,
// standard output carries only JSON lines (log, message, progress, result,
// summary) and the plain lines go to standard error.

#include "cli/TerminalView.h"
#include "cli/fleet/FleetMember.h"
#include "cli/fleet/FleetResult.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

class FleetConsole final : public FleetOutput {
public:
    enum class Style { Table, Plain, Json };

    FleetConsole(Console console, Style style);

    void logLine(const FleetMember& member, const std::string& line) override;
    void message(const FleetMember& member, const std::string& text) override;

    // Shows the members' progress as it stands; the table at most every
    // TableRefreshMs unless forced.
    void refresh(const std::vector<std::unique_ptr<FleetMember>>& members, std::int64_t nowMs,
                 bool force = false);
    // The record of one radio whose run is over.
    void result(const FleetResult& result);
    // The closing table, and for --json the summary line.
    void summary(const std::vector<FleetResult>& results, int exitStatus);

    static constexpr std::int64_t TableRefreshMs = 250;
    static constexpr std::int64_t JsonProgressMs = 1000;

private:
    void printAbove(const std::string& line);
    void clearTable();
    [[nodiscard]] std::ostream& plainStream() const;

    Console console_;
    Style style_;
    int tableLines_ = 0;  // lines of the table now on the terminal
    std::int64_t lastTableMs_ = -TableRefreshMs;
    // Per radio: the last progress step printed (plain) or time sent (JSON).
    std::map<std::string, int> lastStep_;
    std::map<std::string, std::int64_t> lastJsonMs_;
    std::map<std::string, MemberState> lastState_;
};

// The state column of a member: "waiting", "connecting", "running", or how
// its run ended ("succeeded", "comm failure", ...).
[[nodiscard]] std::string stateText(const FleetMember& member);
// The radio's model number once its version line identified it (710 for the
// Astor, which sends none); none before.
[[nodiscard]] std::optional<int> modelNumber(const FleetMember& member);
// The model column: that number, else "-".
[[nodiscard]] std::string modelText(const FleetMember& member);

}  // namespace orvane::cli
