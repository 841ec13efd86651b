#include "links/RunAssembly.h"

namespace orvane {

RunAssembly::RunAssembly(EventLoop& loop, OperatorView& view, WindowServices& window,
                         const Settings& settings, const Clock& clock)
    : radioLink_(std::in_place, loop, settings, view), engine_(view, window, *radioLink_, settings, clock),
      parser_(engine_)
{
    radioLink_->attach(parser_, engine_.commsLog(), &engine_);
    engine_.enableTrace();
}

RunAssembly::RunAssembly(LinkOperations& link, OperatorView& view, WindowServices& window,
                         const Settings& settings, const Clock& clock)
    : engine_(view, window, link, settings, clock), parser_(engine_)
{
    engine_.enableTrace();
}

RunAssembly::~RunAssembly()
{
    // The link goes first: its listener may still post a delivery for the
    // parser and the trace until its port is closed.
    radioLink_.reset();
}

}  // namespace orvane
