#pragma once
// The model facts the tests and fuzz targets need, all read from the model
// table: a new row reaches every radio, reference and list of models here
// without a second list to update.

#include "core/ModelTable.h"

#include <string>
#include <vector>

namespace orvane::test {

// A model number no row has.
inline constexpr int UnlistedModel = 999;

namespace modelfacts {

template <typename Keep>
std::vector<int> numbersOf(Keep keep)
{
    std::vector<int> numbers;
    for (const ModelRow& row : modelTable())
        if (keep(row)) numbers.push_back(row.model);
    return numbers;
}

}  // namespace modelfacts

// Every row's model number in the table's order, the Astor's first.
inline const std::vector<int>& listedModels()
{
    static const std::vector<int> numbers = modelfacts::numbersOf([](const ModelRow&) { return true; });
    return numbers;
}

// The numbers a version reply carries: every row but the Astor's.
inline const std::vector<int>& numberedModels()
{
    static const std::vector<int> numbers =
        modelfacts::numbersOf([](const ModelRow& row) { return &row != &astorRow(); });
    return numbers;
}

// numberedModels() split by how the model takes ':' records.
inline const std::vector<int>& binaryRecordModels()
{
    static const std::vector<int> numbers = modelfacts::numbersOf(
        [](const ModelRow& row) { return &row != &astorRow() && row.recordLines == RecordLines::Binary; });
    return numbers;
}

inline const std::vector<int>& textLineModels()
{
    static const std::vector<int> numbers =
        modelfacts::numbersOf([](const ModelRow& row) { return row.recordLines != RecordLines::Binary; });
    return numbers;
}

// The row of a model number; the Astor's for its own number and for 0 (the
// tests' radio without a model number); nullptr when unlisted.
inline const ModelRow* rowOf(int model)
{
    if (model == 0 || model == astorRow().model) return &astorRow();
    return findListedModel(model);
}

inline bool isTextLineModel(int model)
{
    const ModelRow* row = rowOf(model);
    return row != nullptr && row->recordLines != RecordLines::Binary;
}

// Text packets lose their 0x0A bytes on the way to the radio.
inline bool dropsLineFeed(int model)
{
    const ModelRow* row = rowOf(model);
    return row != nullptr && row->recordLines == RecordLines::TextWithoutLineFeed;
}

inline bool mayAskSlot(int model)
{
    const ModelRow* row = rowOf(model);
    return row != nullptr && row->mayAskSlot;
}

// A time-out before any answer repeats the start command.
inline bool repeatsStartCommand(int model)
{
    const ModelRow* row = rowOf(model);
    return row != nullptr && row->setsZzPending;
}

// What starts the model's boot loader; "" for an unlisted model.
inline std::string startCommandOf(int model)
{
    const ModelRow* row = rowOf(model);
    return row != nullptr ? row->startCommand : "";
}

}  // namespace orvane::test
