#pragma once

#include <optional>
#include <string>

namespace corvane {

/// The read-handle loop of one connection: reads a line, hands it on, and stops at the first missing line or
/// the first line the handler refuses.
struct AgentConnectionRequestLoop {
    template <typename ReadLine, typename Handle>
    static void run(ReadLine&& readLine, Handle&& handle) {
        while (true) {
            std::optional<std::string> line = readLine();
            if (!line) return;
            if (!handle(*line)) return;
        }
    }
};

}  // namespace corvane
