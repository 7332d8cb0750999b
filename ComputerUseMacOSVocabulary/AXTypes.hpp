#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// Error codes of the accessibility API, with the platform's numbers.
enum class AXError : int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

/// A handle on one accessibility element. Copyable; two handles are equal exactly when they name the same
/// element. `pid` is the owning process (0 for the system-wide element); `id` names the element within the
/// process, 0 being the application element itself. A backend that has its own object references maps them
/// to ids.
struct AXElement {
    enum class Kind : uint8_t { element, application, systemWide };
    Kind kind = Kind::element;
    int32_t pid = 0;
    uint64_t id = 0;

    static AXElement application(int32_t pid) { return {Kind::application, pid, 0}; }
    static AXElement systemWide() { return {Kind::systemWide, 0, 0}; }
    static AXElement element(int32_t pid, uint64_t id) { return {Kind::element, pid, id}; }

    friend bool operator==(const AXElement&, const AXElement&) = default;
};

struct AXElementHash {
    size_t operator()(const AXElement& e) const noexcept {
        uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(e.pid)) << 32) ^ e.id ^
                     (static_cast<uint64_t>(e.kind) << 62);
        return std::hash<uint64_t>{}(h * 0x9E3779B97F4A7C15ULL);
    }
};

/// A URL value (kept apart from plain strings, as the platform types them apart).
struct AXURL {
    std::string absoluteString;
    friend bool operator==(const AXURL&, const AXURL&) = default;
};

/// A text range in UTF-16 code units.
struct AXRange {
    int64_t location = 0;
    int64_t length = 0;
    friend bool operator==(const AXRange&, const AXRange&) = default;
};

/// A value of a type the system does not read (an attributed string, a date, ...), named for diagnostics.
struct AXOtherValue {
    std::string typeName;
    friend bool operator==(const AXOtherValue&, const AXOtherValue&) = default;
};

/// A value read from or written to an accessibility attribute.
struct AXValue {
    using Array = std::vector<AXValue>;
    std::variant<std::string, AXURL, bool, int64_t, double, CGPoint, CGSize, AXRange, AXElement, Array, AXOtherValue>
        storage;

    AXValue() : storage(AXOtherValue{"none"}) {}
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, AXValue> && std::is_constructible_v<decltype(storage), T>)
    AXValue(T v) : storage(std::move(v)) {}  // NOLINT(google-explicit-constructor): values read naturally
    AXValue(const char* s) : storage(std::string(s)) {}
    AXValue(int v) : storage(static_cast<int64_t>(v)) {}

    template <typename T>
    bool is() const { return std::holds_alternative<T>(storage); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&storage); }

    friend bool operator==(const AXValue&, const AXValue&) = default;
};

/// kAXValue types of the platform's wrapped values.
enum class AXValueType : uint32_t { cgPoint = 1, cgSize = 2, cgRect = 3, cfRange = 4, axError = 5 };

}  // namespace corvane

template <>
struct std::hash<corvane::AXElement> {
    size_t operator()(const corvane::AXElement& e) const noexcept { return corvane::AXElementHash{}(e); }
};
