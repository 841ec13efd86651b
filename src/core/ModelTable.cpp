/*
 * Keeps the supported models in one constant table and answers lookups by model number. Rows[0] is
 * the Astor, reached only through astorRow; findListedModel searches the rest, so 710 never
 * matches. The derived facts fall back to binary records and the hardware handshake for unlisted
 * numbers.
 */
#include "core/ModelTable.h"

namespace orvane {

namespace {

// The Astor must stay at index 0, since astorRow and subspan(1) rely on it. Fields left out take
// the struct's defaults: binary records, no handshake notice and no slot question. Only 780
// carries a notice, so it alone switches to XON/XOFF.
constexpr ModelRow Rows[] = {
    {710, "Astor 710", "XX\r", 10000, false, "The selected RUF file is not compatible with the Astor"},
    {720, "Brenna 720", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Brenna",
     RecordLines::Binary, nullptr, true},
    {730, "Model QT730", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Model QT730"},
    {740, "Model 740", "ZZ\r", 50000, true, "The selected RUF file is not compatible with the Model 740"},
    {750, "QR-750 Reciever", "ZZ\r", 0, false, "The selected RUF file is not compatible with the QR-750"},
    {760, "Corvel V Transceiver", "ZZ\r", 0, false,
     "The selected RUF file is not compatible with the CORV-V"},
    {770, "Daven 770", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Daven"},
    {771, "Daven 2 771", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Daven2"},
    {780, "Model 780", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Model 780",
     RecordLines::TextWithoutLineFeed, "Model 780 detected - Adjusting for 780 protocol\r\n"},
    {790, "Model 790", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Model 790",
     RecordLines::TextWithoutLineFeed},
    {810, "Model 810", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Model 810",
     RecordLines::Text},
    {820, "Model 820", "ZZ\r", 0, false, "The selected RUF file is not compatible with the Model 820",
     RecordLines::Text},
};

}  // namespace

std::span<const ModelRow> modelTable() { return Rows; }

const ModelRow& astorRow() { return Rows[0]; }

const ModelRow* findListedModel(int model)
{
    // The Astor is chosen by the absence of a model number, never by 710.
    for (const ModelRow& row : modelTable().subspan(1))
        if (row.model == model) return &row;
    return nullptr;
}

RecordLines recordLinesOf(int model)
{
    const ModelRow* row = findListedModel(model);
    // For example, 810 gives Text; 710 and an unlisted 999 both give Binary.
    return row != nullptr ? row->recordLines : RecordLines::Binary;
}

bool usesSoftwareHandshake(int model)
{
    const ModelRow* row = findListedModel(model);
    // 790 takes text records but has no notice, so this is false for it; 780 gives true.
    return row != nullptr && row->softwareHandshakeNotice != nullptr;
}

}  // namespace orvane
