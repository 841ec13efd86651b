// A whole run against the model radio of tests/support/AnswerChannel.h over
// a channel that loses, doubles and delays packets and answers, with a radio
// that stalls past the reply time-out and takes its time to erase. The first
// bytes choose the channel, the radio and the file's shape; the rest seed
// the file's data and the channel's dice, or, from byte 16 on, script the
// fate of each message (lost, once, twice) one byte per message.
//
// What must hold: the run ends (a notice) within 48 virtual hours; a run
// that ends in success leaves the radio holding exactly what the file puts
// where, also once everything still on its way has arrived.
//
// The channel keeps its jitter below its latency (no message overtakes a
// whole exchange), the radio stalls only before packets it has not had
// before (a repeat is answered within the quiet wait), and text-line models,
// whose every line is answered by the same ACK, meet loss and stalls but no
// doubling: docs/protocol.md says why those cases cannot be told apart.

#include "FuzzSupport.h"
#include "support/AnswerChannel.h"

using namespace orvane;
using namespace orvane::fuzz;
using namespace orvane::test::channel;
using orvane::test::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t setup = in.take();
    const bool textModel = (setup & 1) != 0;
    const bool scripted = (setup & 2) != 0;
    Profile p;
    p.lossPermille = in.take() % 200;
    p.doublePermille = textModel ? 0 : in.take() % 500;
    p.latencyMs = 1 + in.take() % 40;
    p.jitterMs = in.take() % p.latencyMs;  // below the latency
    p.stallPermille = in.take() % 100;
    p.stallMaxMs = 1 + static_cast<int>(in.take()) * 60;   // up to 15 s
    p.eraseMaxMs = 1 + static_cast<int>(in.take()) * 200;  // up to 51 s
    p.packetsToo = (setup & 4) != 0;

    FileShape shape;
    shape.records = 1 + in.take() % 80;
    shape.alikeOneIn = 1 + in.take() % 16;
    shape.twoErases = (setup & 8) != 0;
    shape.extras = (setup & 16) == 0;
    std::uint64_t seed = 0;
    for (int i = 0; i < 4; ++i) seed = seed * 256 + in.take();
    std::mt19937_64 fileRandom(seed);
    const MadeFile file = makeFile(fileRandom, shape);

    ModelRadio radio;
    const std::vector<int>& models = textModel ? test::textLineModels() : test::binaryRecordModels();
    radio.model = models[seed % models.size()];
    radio.eraseMs = static_cast<int>(fileRandom() % static_cast<unsigned>(p.eraseMaxMs));

    std::mt19937_64 dice(seed ^ 0x2545F4914F6CDD1Dull);
    FateOf fates = randomFates(dice, p);
    const std::string script = scripted ? in.rest() : std::string();
    std::size_t scriptAt = 0;
    if (scripted) {
        // One byte per message, either way: bit 0 lost, bit 1 a second copy
        // (not for text-line models), bits 2-7 the jitter's share.
        fates = [&script, &scriptAt, p, textModel](Way way, const Bytes&, int) -> Fate {
            const std::uint8_t b =
                scriptAt < script.size() ? static_cast<std::uint8_t>(script[scriptAt++]) : 0;
            const bool faulty = way == Way::ToUtility || p.packetsToo;
            const int delay = p.latencyMs + (p.jitterMs == 0 ? 0 : (b >> 2) % (p.jitterMs + 1));
            if (faulty && (b & 1) != 0) return {};
            if (faulty && !textModel && (b & 2) != 0) return {delay, p.latencyMs + p.jitterMs};
            return {delay};
        };
    }
    ChannelRun run(radio, fates, randomStalls(dice, p));
    const Outcome out = run.run(file);
    if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr, "model %d, %d records, %d alike: %s, %d late answers, %d quiet waits\n%s\n",
                     radio.model, file.records, file.alikePairs, out.notice.c_str(), out.lateAnswers,
                     out.quietWaits, out.comms.c_str());
    FUZZ_CHECK(out.ended, "the run did not end within 48 virtual hours");
    if (out.success)
        FUZZ_CHECK(out.imageDifference.empty(),
                   "success while the radio does not hold the file: " + out.imageDifference);
    return 0;
}
