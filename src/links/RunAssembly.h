#pragma once
// The parts of one program's runs, put together the one way every front end
// and test does it: the flash engine over the operator view, the window
// services and a link; the reply parser over the engine; the link delivering
// to the parser and tracing into the engine's comms.txt; the trace enabled.
//
// The link is the radio link the assembly builds and owns, or one made
// elsewhere (a test's fake) that must outlive the assembly.

#include "core/LinkOperations.h"
#include "core/OperatorView.h"
#include "core/Settings.h"
#include "eventloop/Clock.h"
#include "eventloop/EventLoop.h"
#include "flashrun/FlashEngine.h"
#include "links/RadioLink.h"
#include "replies/ReplyParser.h"

#include <optional>

namespace orvane {

class RunAssembly {
public:
    // Over a radio link of its own on loop.
    RunAssembly(EventLoop& loop, OperatorView& view, WindowServices& window, const Settings& settings,
                const Clock& clock);
    // Over a link made elsewhere.
    RunAssembly(LinkOperations& link, OperatorView& view, WindowServices& window, const Settings& settings,
                const Clock& clock);
    ~RunAssembly();
    RunAssembly(const RunAssembly&) = delete;
    RunAssembly& operator=(const RunAssembly&) = delete;

    [[nodiscard]] FlashEngine& engine() { return engine_; }
    [[nodiscard]] const FlashEngine& engine() const { return engine_; }
    [[nodiscard]] ReplyParser& parser() { return parser_; }
    [[nodiscard]] LinkOperations& link() { return engine_.link(); }
    // The radio link when the assembly built it; null over a link made elsewhere.
    [[nodiscard]] RadioLink* radioLink() { return radioLink_ ? &*radioLink_ : nullptr; }
    [[nodiscard]] const RadioLink* radioLink() const { return radioLink_ ? &*radioLink_ : nullptr; }

private:
    // Built first, so the engine can be given it; gone first (see the destructor).
    std::optional<RadioLink> radioLink_;
    FlashEngine engine_;
    ReplyParser parser_;
};

}  // namespace orvane
