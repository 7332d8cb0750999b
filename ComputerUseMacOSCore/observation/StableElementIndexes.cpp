/*
 * Reads the element index at the start of a rendered line, after any tabs, and returns where its
 * digits begin and end along with its value, or nothing when the line has no such index.
 */
#include "ComputerUseMacOSCore/observation/StableElementIndexes.hpp"

#include <charconv>
#include <cstdint>

namespace corvane {

std::optional<StableElementIndexes::LeadingIndex> StableElementIndexes::leadingIndex(std::string_view line) {
    const size_t digitsStart = std::min(line.find_first_not_of('\t'), line.size());
    size_t digitsEnd = digitsStart;
    while (digitsEnd < line.size() && line[digitsEnd] >= '0' && line[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd == digitsStart) return std::nullopt;
    // "\t12 button" gives 1, 3 and 12, but "12px" gives nothing.
    if (digitsEnd < line.size() && line[digitsEnd] != ' ') return std::nullopt;
    int64_t old = 0;
    const auto parsed = std::from_chars(line.data() + digitsStart, line.data() + digitsEnd, old);
    // "3000000000" fits in int64_t but exceeds INT32_MAX, so it is rejected before the narrowing
    // cast.
    if (parsed.ec != std::errc() || old > INT32_MAX) return std::nullopt;
    return LeadingIndex{digitsStart, digitsEnd, static_cast<int>(old)};
}

}  // namespace corvane
