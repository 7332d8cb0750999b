#include "ComputerUseMacOSCore/observation/StableElementIndexes.hpp"

#include <charconv>
#include <cstdint>

namespace corvane {

std::string StableElementIndexes::renumber(std::string_view line, const std::unordered_map<int, int>& indexes) {
    const size_t digitsStart = std::min(line.find_first_not_of('\t'), line.size());
    size_t digitsEnd = digitsStart;
    while (digitsEnd < line.size() && line[digitsEnd] >= '0' && line[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd == digitsStart) return std::string(line);
    if (digitsEnd < line.size() && line[digitsEnd] != ' ') return std::string(line);
    int64_t old = 0;
    const auto parsed = std::from_chars(line.data() + digitsStart, line.data() + digitsEnd, old);
    if (parsed.ec != std::errc() || old > INT32_MAX) return std::string(line);
    const auto found = indexes.find(static_cast<int>(old));
    if (found == indexes.end()) return std::string(line);
    std::string out(line.substr(0, digitsStart));
    out += std::to_string(found->second);
    out += line.substr(digitsEnd);
    return out;
}

}  // namespace corvane
