#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::client {

/// One request to a provider, answered with the whole response ({"ok", "result"} or {"ok", "error"}).
using ProviderCall = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;

/// A recording session: the window recorded before the first request, then every request of the script
/// forwarded in order, each action between two recordings of the window. What an action changed becomes the
/// acted element's `on` effects in the scene, so that the simulated desktop answers the same action the same way.
struct SessionRecording {
    /// A recordWindow result (for writeRecording) whose scene holds the recorded effects.
    nlohmann::json result;
    /// Per request: {"method", "params", "verdict", "treeAfter"} ("treeAfter" for actions only; null when the
    /// window closed).
    nlohmann::json steps = nlohmann::json::array();
    /// Why an action could not be written as effects the replay would reproduce.
    std::vector<std::string> unreproduced;
};

/// Records the window `target` names ({"app", optional "windowId"/"windowIndex", "noScreenshot"}) and the
/// session of `requests` ({"method", "params"} each). Throws ClientUsageError when the window cannot be recorded
/// at the start.
SessionRecording recordSession(const ProviderCall& call, const nlohmann::json& target,
                               const std::vector<nlohmann::json>& requests);

/// Runs the session's requests again against `replay` (a provider serving the written scene) and returns every
/// step whose verdict or following tree differs from what was recorded, as a sentence each.
std::vector<std::string> replayDifferences(const ProviderCall& replay, const SessionRecording& session);

/// The effects that turn the recorded window of scene `before` into the one of scene `after` (both recordWindow
/// scenes of one window), with ids of `before`; added elements get ids prefixed with `prefix`. Changes the
/// format cannot express are added to `notes`.
nlohmann::json windowEffects(const nlohmann::json& before, const nlohmann::json& after, const std::string& prefix,
                             std::vector<std::string>& notes);

/// Reads a script: one request object {"method", "params"} a line; blank lines and lines starting with '#'
/// are skipped. Throws ClientUsageError naming the line of anything else.
std::vector<nlohmann::json> readSessionScript(const std::string& text);

}  // namespace corvane::client
