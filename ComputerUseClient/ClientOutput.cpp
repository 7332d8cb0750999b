/*
 * Renders the provider's results as text for people, decodes the screenshot and writes bytes to a
 * file. describeResult picks a formatter by method name, and otherwise by whether the result has a
 * snapshot. The formatters read through field and member, which accept absent keys and values of
 * the wrong type, so an incomplete answer prints with gaps instead of throwing. Decoding and
 * writing report failure through their optional results: no value means failure for
 * screenshotBytes but success for writeFile.
 */
#include "ComputerUseClient/ClientOutput.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace corvane::client {
namespace {

using json = nlohmann::json;

/// A member rendered for people: strings as they are, other values as compact JSON, absent as "-".
std::string field(const json& object, const char* key) {
    // Lets callers pass the null that member returns for a missing object; the nested value then
    // prints as "-".
    if (!object.is_object()) return "-";
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return "-";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Returns a reference into object, or to a shared null that outlives the call, so lookups can be
// chained. Do not pass a temporary and keep the result.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::string describeHandshake(const json& result) {
    std::ostringstream out;
    out << field(result, "provider") << " " << field(result, "providerVersion") << " (protocol "
        << field(result, "protocolVersion") << ", platform " << field(result, "platform") << ")\n";
    const json& supports = member(result, "supports");
    if (supports.is_object()) {
        for (const auto& [group, flags] : supports.items()) {
            out << "  " << group << ":";
            if (flags.is_object()) {
                for (const auto& [name, value] : flags.items()) {
                    // A flag that is true prints as its bare name and any other value with it:
                    // {"a": true, "b": 3} gives " a b=3".
                    out << " " << name << (value == true ? "" : "=" + value.dump());
                }
            }
            out << "\n";
        }
    }
    return out.str();
}

std::string describeApp(const json& app) {
    return field(app, "name") + " (" + field(app, "bundleId") + ", pid " + field(app, "pid") + ")";
}

std::string describeApps(const json& result) {
    std::ostringstream out;
    const json& apps = member(result, "apps");
    // A missing list, one of the wrong type and an empty one read the same to the user.
    if (!apps.is_array() || apps.empty()) return "no applications\n";
    for (const auto& app : apps) out << describeApp(app) << "\n";
    return out.str();
}

std::string describeWindows(const json& result) {
    std::ostringstream out;
    out << describeApp(member(result, "app")) << "\n";
    const json& windows = member(result, "windows");
    if (!windows.is_array() || windows.empty()) return out.str() + "  no windows\n";
    for (const auto& window : windows) {
        out << "  [" << field(window, "index") << "] id " << field(window, "id") << " \"" << field(window, "title")
            << "\" at " << field(window, "x") << "," << field(window, "y") << " size " << field(window, "width")
            << "x" << field(window, "height") << ", layer " << field(member(window, "platform"), "layer");
        // Compares with true instead of converting, so an absent or non-boolean value simply
        // leaves the note out.
        if (member(window, "isOffscreen") == true) out << ", off screen";
        out << "\n";
    }
    return out.str();
}

// Goes by the reported state, not by whether image data is present; an absent or unknown state
// adds no line.
std::string describeScreenshot(const json& result) {
    const json& status = member(result, "screenshotStatus");
    const std::string state = field(status, "state");
    if (state == "captured") {
        const json& screenshot = member(result, "screenshot");
        return "screenshot: captured " + field(screenshot, "width") + "x" + field(screenshot, "height") + " (" +
               field(member(status, "metadata"), "engine") + ")\n";
    }
    if (state == "failed") return "screenshot: failed: " + field(status, "message") + "\n";
    if (state == "skipped") return "screenshot: skipped\n";
    return "";
}

std::string describeSnapshot(const json& result) {
    const json& snapshot = member(result, "snapshot");
    std::string text = field(snapshot, "treeText");
    // Ends the tree text with a line break so that the truncation and screenshot notes start on
    // their own lines.
    if (!text.empty() && text.back() != '\n') text += '\n';
    const json& truncation = member(snapshot, "truncation");
    if (member(truncation, "truncated") == true) {
        text += "(truncated at " + field(truncation, "maxNodes") + " elements or depth " +
                field(truncation, "maxDepth") + ")\n";
    }
    return text + describeScreenshot(result);
}

}  // namespace

// Builds one line without a line break, in the order path, via name, (fallback: reason), delivery,
// then the verification. Only string members add their part. A verified state names the property;
// other states give the reason and, if present, the actual value.
std::string describeAction(const json& action) {
    std::string line = field(action, "path");
    if (const json& name = member(action, "actionName"); name.is_string()) line += " via " + name.get<std::string>();
    if (const json& fallback = member(action, "fallbackReason"); fallback.is_string()) {
        line += " (fallback: " + fallback.get<std::string>() + ")";
    }
    if (const json& delivery = member(action, "delivery"); delivery.is_string()) {
        line += ", " + delivery.get<std::string>();
    }
    const json& verification = member(action, "verification");
    if (verification.is_object()) {
        const std::string state = field(verification, "state");
        line += ": " + state;
        if (state == "verified") {
            line += " (" + field(verification, "property") + ")";
        } else {
            line += ", " + field(verification, "reason");
            if (const json& actual = member(verification, "actualPreview"); actual.is_string()) {
                line += ", actual \"" + actual.get<std::string>() + "\"";
            }
        }
    }
    return line;
}

std::string describeResult(const std::string& method, const json& result) {
    if (method == "handshake") return describeHandshake(result);
    if (method == "listApps") return describeApps(result);
    if (method == "listWindows") return describeWindows(result);
    if (method == "terminate") return "the provider is terminating\n";
    // Covers the methods that return an observation, with the action line first if there is one.
    // Results of other shapes are printed as indented JSON.
    if (result.is_object() && result.contains("snapshot")) {
        std::string text;
        if (const json& action = member(result, "action"); action.is_object()) text = describeAction(action) + "\n";
        return text + describeSnapshot(result);
    }
    return result.dump(2) + "\n";
}

// Decodes the Base64 text strictly: a wrong length, a foreign character or misplaced padding gives
// no value rather than partial bytes. Empty text decodes to an empty string.
std::optional<std::string> screenshotBytes(const json& result) {
    const json& data = member(member(result, "screenshot"), "data");
    if (!data.is_string()) return std::nullopt;
    static const std::array<int8_t, 256> decode = [] {
        std::array<int8_t, 256> table{};
        // -1 marks characters outside the alphabet, which the loop below refuses, line breaks
        // included.
        table.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        return table;
    }();
    const std::string& text = data.get_ref<const std::string&>();
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // "=" is accepted only as the third or fourth character of the last group. Once one is
            // seen, the next branch refuses anything but another "=", so "TQ=a" fails.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                values[k] = 0;
                ++padding;
            } else if (padding > 0 || (values[k] = decode[static_cast<unsigned char>(c)]) < 0) {
                return std::nullopt;
            }
        }
        // Joins four 6-bit values into 24 bits: "TWFu" is 19, 22, 5, 46, which gives 0x4D616E, the
        // bytes of "Man". Padding drops the trailing bytes, so "TQ==" yields only "M".
        const uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        bytes.push_back(static_cast<char>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
    }
    return bytes;
}

// Returns nothing on success, else the reason as text. An existing file is emptied on opening, and
// empty input leaves an empty file.
std::optional<std::string> writeFile(const std::string& path, std::string_view bytes) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return std::strerror(errno);
    std::optional<std::string> failure;
    while (!bytes.empty() && !failure) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            failure = written < 0 ? std::strerror(errno) : "nothing could be written";
        } else {
            // write may accept only part of the data, so the loop goes on with what remains.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Some write errors show up only on close, so its result counts too, but it does not replace
    // an earlier failure.
    if (::close(descriptor) != 0 && !failure) failure = std::strerror(errno);
    return failure;
}

}  // namespace corvane::client
