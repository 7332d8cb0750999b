#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace corvane {

inline constexpr std::string_view providerName = "corvane-computer-use-macos";
inline constexpr std::string_view providerVersion = "1.0.0";
inline constexpr int64_t providerProtocolVersion = 1;
inline constexpr double maxScrollPages = 50.0;
/// The longest text typeText sends as key events, in UTF-16 code units: typing holds the provider lock (so
/// that no other request's keys land between its own), and at the pace of real key events a longer text would
/// hold it for more than a few seconds. Longer texts go in through accessibility or pasteText.
inline constexpr int64_t maxKeyTypedTextLength = 10'000;

/// Password managers: never observed or operated.
inline constexpr std::array<std::string_view, 8> blockedBundleIds = {
    "com.1password.1password", "com.1password.safari",  "com.bitwarden.desktop",   "com.dashlane.dashlanephonefinal",
    "com.lastpass.LastPass",   "com.nordsec.nordpass",  "me.proton.pass.electron", "me.proton.pass.catalyst",
};

/// Roles whose value an agent may set, whatever the element says of its settable attributes.
inline constexpr std::array<std::string_view, 7> valueSettableRoles = {
    "AXCheckBox", "AXComboBox", "AXRadioButton", "AXSearchField", "AXSlider", "AXTextArea", "AXTextField",
};

}  // namespace corvane
