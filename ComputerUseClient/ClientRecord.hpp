#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::client {

/// `computer-use record --app APP [--window-id N | --window-index N] --out SCENE [--no-screenshot]`: records one
/// window of a running application into a scene of the simulated desktop. Beside SCENE it writes the window's
/// pixels (SCENE's name with ".png") and the tree text the provider rendered while recording (".tree.txt"), which
/// a replay of the scene renders too. Talks to the provider that --socket and --token-file (or their variables)
/// name, else starts a provider of its own on the native desktop and ends it afterwards. With `--actions --script
/// FILE` it records a session of the file's requests (RecordingSession.hpp). Returns the exit
/// status: 0 recorded, 1 the provider refused, 2 arguments or files it cannot use, 3 no provider to talk to.
int runRecord(const std::vector<std::string>& arguments);

/// The files written beside a scene: its window's pixels, its tree text and a session's record.
struct RecordingFiles {
    std::string image;
    std::string treeText;
    /// A session's requests with their verdicts and trees, and those a replay does not reproduce.
    std::string actions;
};
RecordingFiles recordingFiles(const std::string& scene);

/// Writes a "recordWindow" result as the scene at `scenePath` and the files beside it (recordingFiles), the
/// scene naming its image. None on success, else what could not be written.
std::optional<std::string> writeRecording(const nlohmann::json& result, const std::string& scenePath);

/// The text of `computer-use record --help`.
std::string recordHelp();

}  // namespace corvane::client
