#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Whether text typed as key events landed: the value a field should hold afterwards, and a read-back that
/// waits for the field to settle. Positions count UTF-16 code units; texts compare by canonical equivalence.
struct TextInsertionReadback {
    enum class Outcome { landed, mismatch, undetermined };

    /// A half-open range lower..<upper of UTF-16 code units.
    struct Selection {
        int64_t lower = 0;
        int64_t upper = 0;
    };

    /// The value after replacing the selection of `current` with `inserting`; nothing when it cannot be
    /// predicted (control characters in the text, a non-empty field without a selection, a selection outside
    /// the value or splitting a surrogate pair) or would look like the current value.
    static std::optional<std::string> expectedValue(std::string_view current, std::optional<Selection> selection,
                                                    std::string_view inserting);

    /// Reads the field until it equals `expected` (landed), has held another value for `quietSeconds`
    /// (mismatch), or `capSeconds` have passed or a read failed (undetermined).
    static Outcome settle(std::string_view expected, double quietSeconds, double capSeconds, double intervalSeconds,
                          const std::function<double()>& now, const std::function<void(double)>& sleep,
                          const std::function<std::optional<std::string>()>& read);

    /// Canonically equivalent once every no-break space is an ordinary space: fields that show spaces as
    /// U+00A0 hold what was typed.
    static bool sameVisibleText(std::string_view a, std::string_view b);
};

}  // namespace corvane
