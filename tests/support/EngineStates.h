#pragma once
// The one way tests put a run into a state its operations would reach only
// through a long exchange with a radio (a ZZ still pending, a repeat due, a
// radio left over from an earlier run): the record itself, writable.

#include "flashrun/FlashEngine.h"

namespace orvane {

struct EngineStates {
    [[nodiscard]] static FlashRun& run(FlashEngine& engine) { return engine.run_; }
};

}  // namespace orvane
