#include "ComputerUseClient/ClientAvailability.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace corvane::client {
namespace {

/// The methods the provider does not serve yet; a method leaves this table, one line, when it is served.
constexpr std::string_view methodsNotYetServed[] = {
    "performSecondaryAction",
    "setValue",
    "scroll",
    "drag",
};

}  // namespace

bool isMethodServed(const std::string& method) {
    return std::find(std::begin(methodsNotYetServed), std::end(methodsNotYetServed), method) ==
           std::end(methodsNotYetServed);
}

std::string availabilityNote(const std::string& method) {
    return isMethodServed(method) ? "" : " (not yet available)";
}

}  // namespace corvane::client
