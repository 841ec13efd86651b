// A sequence of deliveries from the radio into the reply parser and the
// radio identification, with virtual time passing between them and
// deliveries arriving while a modal box (the slot question, a refusal) is
// open. The first bytes choose the update file's model, the run and the
// slot answer; then each step is one delivery (a length byte and the
// bytes), a pause, or a delivery held for the next modal box.
//
// What must hold: the start command goes only to a radio whose model is
// the file's, and is the one its model uses; a refused file or a cancelled
// slot question sends nothing more; once the deliveries stop, the run
// settles by its own timers within a bounded virtual time (no wait without
// a timer); the trace holds every packet the link was given.

#include "FuzzSupport.h"
#include "support/EngineHarness.h"
#include "support/EngineStates.h"
#include "support/ModelFacts.h"

#include <deque>

using namespace orvane;
using namespace orvane::fuzz;
using orvane::test::EngineHarness;

namespace {

// Every row's number, then one that is not listed.
const std::vector<int>& fileModels()
{
    static const std::vector<int> all = [] {
        std::vector<int> numbers = test::listedModels();
        numbers.push_back(test::UnlistedModel);
        return numbers;
    }();
    return all;
}
constexpr std::int64_t SettleLimitMs = 4LL * 3600 * 1000;

const char* const SmallFile = ";fuzz\r\n#M\r\n#E000100\r\n:020000020000FC\r\n:0400000001020304F2\r\n"
                              ":0400040005060708DE\r\n#G00010203\r\n#>text\r\n:00000001FF\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t setup = in.take();
    const int fileModel = fileModels()[in.below(static_cast<unsigned>(fileModels().size()))];
    const bool ignoreErrors = (setup & 2) != 0;

    EngineHarness h;
    h.view.slotAnswer = static_cast<int>(in.below(9)) - 1;
    h.chooseFile(std::to_string(fileModel) + "-fuzz.ruf", SmallFile);
    FlashRun& r = EngineStates::run(h.engine);
    r.ignoreErrors = ignoreErrors ? 1 : 0;

    // Check every start command as it is sent, against what is known then.
    std::size_t sentAtRelease = 0;
    bool released = false;
    h.link.onSend = [&](const test::Bytes& p) {
        if (r.ignoreErrors == 0 && (p == "ZZ\r" || p == "XX\r")) {
            const int identified = r.radioModel == 0 ? astorRow().model : r.radioModel;
            FUZZ_CHECK(identified == fileModel, "start command for radio " + std::to_string(identified) +
                                                    " with a file for " + std::to_string(fileModel));
            FUZZ_CHECK((p == astorRow().startCommand) == (identified == astorRow().model),
                       "start command " + printable(p) + " for " + std::to_string(identified));
        }
        FUZZ_CHECK(!released || p == "P0\r", "sent after the run ended for the radio: " + printable(p));
    };

    std::deque<std::string> heldForModal;
    h.view.whileModal = [&] {
        if (heldForModal.empty()) return;
        const std::string bytes = heldForModal.front();
        heldForModal.pop_front();
        h.deliver(bytes);
    };

    if (setup & 1)
        h.engine.runVerify();
    else
        h.engine.runUpdate();

    while (!in.empty()) {
        const unsigned op = in.take();
        switch (op % 4) {
        case 0:
        case 1: h.deliver(in.bytes(in.take())); break;
        case 2: h.loop.advance(static_cast<std::int64_t>(in.take()) * 100); break;
        case 3: heldForModal.push_back(in.bytes(in.take())); break;
        }
        if (r.radioReleased && !released) {
            released = true;
            sentAtRelease = h.link.sent.size();
        }
        h.loop.runPending();
    }

    h.runUntilSettled(SettleLimitMs);
    const bool settled = !h.view.notices.empty() || !h.view.alerts.empty() || r.radioReleased;
    FUZZ_CHECK(settled, "the run waits with nothing to end the wait; " + std::to_string(h.link.sent.size()) +
                            " packets sent");
    if (released)
        FUZZ_CHECK(h.link.sent.size() == sentAtRelease, "packets after the run ended for the radio");

    h.engine.closeCommsLog();
    checkTrace(h.comms(), h.link.sent);
    return 0;
}
