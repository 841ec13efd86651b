// Identifying the radio from its version reply, the model check, and the
// command that starts the update on the radio.

#include "flashrun/RecordDecoding.h"
#include "flashrun/TextFormat.h"
#include "core/ModelTable.h"
#include "replies/ReplyParser.h"
#include "replies/ReplyTexts.h"

namespace orvane {

namespace {

constexpr std::size_t SlotMarkOffset = 3;
constexpr std::size_t DspOffset = 4;
constexpr std::size_t ModelOffset = 9;
const std::uint8_t SlotCancelCommand[] = {'P', '0', '\r'};

}  // namespace

void ReplyParser::identifyRadio(const Delivery& delivery)
{
    const FlashRun& run = engine_.run();
    OperatorView& view = engine_.view();

    engine_.window().stopTimer(VersionTimerId);

    const int model = readDecimalAt(delivery.text, ModelOffset);
    const ModelRow* row =
        delivery.text.size() < ModelOffset || model == 0 ? &astorRow() : findListedModel(model);
    engine_.recordRadioIdentity(readDecimalAt(delivery.text, DspOffset), model, delivery.text, row);
    const std::string dspText = formatText(texts::DspVersion, static_cast<unsigned>(run.dspVersion) / 1000.0);

    if (row == nullptr) {
        view.setStatus(2, dspText);
        view.appendLog(formatText(texts::UnlistedModel, run.radioModel));
        return;
    }

    if (row->mayAskSlot && delivery.text.size() > SlotMarkOffset && delivery.text[SlotMarkOffset] == '-') {
        // Thinking time is not radio silence: no reply is awaited while the
        // operator chooses.
        engine_.stopReplyTimer();
        slotQuestionOpen_ = true;
        const int slot = view.askPersonalitySlot();
        slotQuestionOpen_ = false;
        // A run stopped while the question was open (a signal) sends
        // nothing more, not even the cancel.
        if (engine_.stoppedFromOutside()) return;
        if (slot < 1 || slot > 6) {
            engine_.stopForSlotCancel(SlotCancelCommand, sizeof SlotCancelCommand, texts::SlotCancelledStop);
            return;
        }
        engine_.choosePersonalitySlot(slot);
    }
    if (row->softwareHandshakeNotice != nullptr) {
        view.appendLog(row->softwareHandshakeNotice);
        engine_.link().switchToSoftwareHandshake();
    }

    view.setStatus(1, row->statusText);

    if (run.fileModel != row->model) {
        engine_.refuseRadio(texts::ModelRefusedStop);
        view.showAlert(row->refusal);
        return;
    }

    // The file as the chosen slot takes it, judged before the start command:
    // a file the operator does not start leaves the radio untouched. What
    // the radio sends meanwhile is ignored, as during the slot question.
    slotQuestionOpen_ = true;
    const bool slotFits = engine_.confirmSlotLayout();
    slotQuestionOpen_ = false;
    if (!slotFits || engine_.stoppedFromOutside()) return;

    engine_.acceptRadio(*row);
}

}  // namespace orvane
