/*
 * Gives each name a process-wide number. Names are upper-cased and kept in one list under a mutex,
 * and a name's number is its index plus 0xC000, so the first name gets 0xC000 and a repeated name
 * gets its earlier number.
 */
#include "links/serial/RegisteredMessage.h"

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

namespace {

constexpr unsigned FirstRegisteredMessage = 0xC000;

std::string upperCase(std::string_view name)
{
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

unsigned registerMessage(std::string_view name)
{
    static std::mutex mutex;
    static std::vector<std::string> names;  // index + FirstRegisteredMessage is the number

    const std::string key = upperCase(name);
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) return FirstRegisteredMessage + static_cast<unsigned>(i);
    }
    names.push_back(key);
    return FirstRegisteredMessage + static_cast<unsigned>(names.size() - 1);
}

unsigned defaultComMessage()
{
    // Registered on the first call only; later calls return the stored number.
    static const unsigned number = registerMessage(DefaultComMessageName);
    return number;
}

}  // namespace orvane
