#include "ComputerUseClient/ClientRecord.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientConnection.hpp"
#include "ComputerUseClient/ClientOptions.hpp"
#include "ComputerUseClient/ClientOutput.hpp"
#include "ComputerUseClient/McpSpawn.hpp"
#include "ComputerUseClient/RecordingSession.hpp"

namespace corvane::client {
namespace {

constexpr int exitProviderError = 1;
constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;

/// Recording reads a whole window twice over and its tree once more; a large window on a busy machine takes a
/// while.
constexpr std::chrono::milliseconds recordTimeout = std::chrono::seconds(300);

struct RecordOptions {
    nlohmann::json params = nlohmann::json::object();
    std::string out;
    std::optional<std::string> socketPath;
    std::optional<std::string> tokenFile;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> script;
    bool help = false;
};

long long wholeNumber(const std::string& flag, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        throw ClientUsageError(flag + " expects a whole number, not '" + text + "'");
    }
    return value;
}

RecordOptions parse(const std::vector<std::string>& arguments) {
    RecordOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const OptionWord word = OptionWord::split(arguments[i]);
        if (word.flag == "--help" || word.flag == "-h") {
            options.help = true;
        } else if (word.flag == "--app") {
            options.params["app"] = word.value(arguments, i);
        } else if (word.flag == "--window-id") {
            options.params["windowId"] = wholeNumber(word.flag, word.value(arguments, i));
        } else if (word.flag == "--window-index") {
            options.params["windowIndex"] = wholeNumber(word.flag, word.value(arguments, i));
        } else if (word.flag == "--no-screenshot") {
            word.requireNoValue();
            options.params["noScreenshot"] = true;
        } else if (word.flag == "--actions") {
            word.requireNoValue();
            options.script.emplace();
        } else if (word.flag == "--script") {
            options.script = word.value(arguments, i);
        } else if (word.flag == "--out") {
            options.out = word.value(arguments, i);
        } else if (word.flag == "--socket") {
            options.socketPath = word.value(arguments, i);
        } else if (word.flag == "--token-file") {
            options.tokenFile = word.value(arguments, i);
        } else if (word.flag == "--timeout") {
            options.timeout = parseTimeout(word.value(arguments, i));
        } else {
            throw ClientUsageError("record does not take '" + arguments[i] + "'; run computer-use record --help");
        }
    }
    if (options.help) return options;
    if (!options.params.contains("app") || options.params["app"].get_ref<const std::string&>().empty()) {
        throw ClientUsageError("record needs --app");
    }
    if (options.out.empty()) throw ClientUsageError("record needs --out, the scene file to write");
    if (options.script && options.script->empty()) {
        throw ClientUsageError("record --actions needs --script FILE, the requests of the session");
    }
    if (options.socketPath.has_value() != options.tokenFile.has_value()) {
        throw ClientUsageError("record needs --socket and --token-file together (or neither, to start a provider)");
    }
    return options;
}

/// `scene.json` → `scene<suffix>`; a name without ".json" keeps its whole name before the suffix.
std::string besideScene(const std::string& scene, const std::string& suffix) {
    const size_t slash = scene.rfind('/');
    const size_t dot = scene.rfind(".json");
    const bool hasExtension = dot != std::string::npos && dot + 5 == scene.size() &&
                              (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? scene.substr(0, dot) : scene) + suffix;
}

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> write(const std::string& path, std::string_view bytes) {
    if (auto failure = writeFile(path, bytes)) return "cannot write " + path + ": " + *failure;
    return std::nullopt;
}

std::string readScript(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ClientUsageError("cannot read the script " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Replays the session against a simulated desktop serving the written scene, which tells which recorded
/// changes the scene reproduces.
std::vector<std::string> replayOnScene(const SessionRecording& session, const std::string& scene,
                                       std::chrono::milliseconds timeout) {
    const char* backend = std::getenv("CORVANE_COMPUTER_USE_BACKEND");
    const std::optional<std::string> saved = backend ? std::optional<std::string>(backend) : std::nullopt;
    ::unsetenv("CORVANE_COMPUTER_USE_BACKEND");
    mcp::SpawnedProvider provider(mcp::SpawnedProvider::besideThisProgram(), scene);
    provider.start();
    if (saved) ::setenv("CORVANE_COMPUTER_USE_BACKEND", saved->c_str(), 1);
    ClientConnection connection(provider.socketPath(), provider.token(), timeout);
    std::vector<std::string> differences = replayDifferences(
        [&](const std::string& method, const nlohmann::json& params) { return connection.call(method, params); },
        session);
    provider.stop();
    return differences;
}

int recordSessionInto(ClientConnection& connection, const RecordOptions& options, std::chrono::milliseconds timeout) {
    const std::vector<nlohmann::json> requests = readSessionScript(readScript(*options.script));
    SessionRecording session = recordSession(
        [&](const std::string& method, const nlohmann::json& params) { return connection.call(method, params); },
        options.params, requests);
    if (std::optional<std::string> failure = writeRecording(session.result, options.out)) {
        std::cerr << "computer-use: " << *failure << "\n";
        return exitUsage;
    }
    for (std::string& difference : replayOnScene(session, options.out, timeout)) {
        session.unreproduced.push_back(std::move(difference));
    }
    const std::string actionsFile = recordingFiles(options.out).actions;
    const nlohmann::json actions{{"steps", session.steps}, {"unreproduced", session.unreproduced}};
    if (auto failure = write(actionsFile, actions.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
        std::cerr << "computer-use: " << *failure << "\n";
        return exitUsage;
    }
    std::cout << "recorded " << session.steps.size() << " requests on window " << session.result.value("windowId", 0)
              << " into " << options.out << "\n";
    std::cout << "the session's verdicts and trees: " << actionsFile << "\n";
    std::cout << "the recording holds whatever the window showed, except the text of password fields\n";
    if (session.unreproduced.empty()) std::cout << "a replay of the scene reproduces every request\n";
    for (const std::string& line : session.unreproduced) std::cout << "not reproduced: " << line << "\n";
    return 0;
}

int record(ClientConnection& connection, const RecordOptions& options, std::chrono::milliseconds timeout) {
    if (options.script) return recordSessionInto(connection, options, timeout);
    const nlohmann::json response = connection.call("recordWindow", options.params);
    if (response.value("ok", false) != true) {
        const nlohmann::json error = response.value("error", nlohmann::json::object());
        std::cerr << error.value("code", "error") << ": " << error.value("message", "no message") << "\n";
        return exitProviderError;
    }
    const nlohmann::json& result = response["result"];
    const RecordingFiles files = recordingFiles(options.out);
    if (std::optional<std::string> failure = writeRecording(result, options.out)) {
        std::cerr << "computer-use: " << *failure << "\n";
        return exitUsage;
    }
    std::cout << "recorded " << result.value("elementCount", 0) << " elements of window "
              << result.value("windowId", 0) << " into " << options.out << "\n";
    if (result.value("image", nlohmann::json()).is_object()) std::cout << "the window's pixels: " << files.image << "\n";
    std::cout << "its tree text: " << files.treeText << "\n";
    std::cout << "the recording holds whatever the window showed, except the text of password fields\n";
    for (const auto& note : result.value("notes", nlohmann::json::array())) {
        if (note.is_string()) std::cout << "note: " << note.get<std::string>() << "\n";
    }
    return 0;
}

}  // namespace

RecordingFiles recordingFiles(const std::string& scene) {
    return {besideScene(scene, ".png"), besideScene(scene, ".tree.txt"), besideScene(scene, ".actions.json")};
}

std::optional<std::string> writeRecording(const nlohmann::json& result, const std::string& scenePath) {
    nlohmann::json scene = result.value("scene", nlohmann::json::object());
    const RecordingFiles files = recordingFiles(scenePath);
    if (const auto& image = result.value("image", nlohmann::json()); image.is_object()) {
        const std::optional<std::string> png =
            screenshotBytes(nlohmann::json{{"screenshot", {{"data", image.value("png", nlohmann::json())}}}});
        if (!png) return "the provider's image is not valid Base64; " + scenePath + " was not written";
        if (auto failure = write(files.image, *png)) return failure;
        auto& applications = scene["applications"];
        if (applications.is_array() && !applications.empty() && applications[0]["windows"].is_array() &&
            !applications[0]["windows"].empty()) {
            applications[0]["windows"][0]["image"] = fileName(files.image);
        }
    }
    if (auto failure = write(files.treeText, result.value("treeText", std::string()))) return failure;
    return write(scenePath, scene.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string recordHelp() {
    return "usage: computer-use record --app APP [--window-id N | --window-index N] --out SCENE.json\n"
           "                          [--no-screenshot] [--socket PATH --token-file PATH] [--timeout SECONDS]\n"
           "                          [--actions --script REQUESTS]\n"
           "\n"
           "Records one window of a running application into a scene of the simulated desktop: its whole\n"
           "accessibility tree, its window-list entry and the screens, with the window's pixels beside the scene\n"
           "(SCENE.png) and the tree text the provider rendered while recording (SCENE.tree.txt).\n"
           "CORVANE_COMPUTER_USE_SCENE=SCENE.json then serves the recording. Password fields are recorded\n"
           "without their text; everything else the window showed is in the recording.\n"
           "With --socket and --token-file (or CORVANE_COMPUTER_USE_SOCKET and CORVANE_COMPUTER_USE_TOKEN_FILE)\n"
           "it asks that provider; otherwise it starts one on the native desktop for the recording.\n"
           "\n"
           "--actions --script REQUESTS records a session: REQUESTS holds one request a line,\n"
           "{\"method\": \"click\", \"params\": {...}} (blank lines and lines starting with # are skipped). Each is\n"
           "sent in order; what an action changed in the window becomes the acted element's effects in the scene.\n"
           "The session is then replayed on the written scene; its verdicts, trees and the requests the replay\n"
           "does not reproduce are written to SCENE.actions.json, and those requests are listed.\n";
}

int runRecord(const std::vector<std::string>& arguments) {
    try {
        RecordOptions options = parse(arguments);
        if (options.help) {
            std::cout << recordHelp();
            return 0;
        }
        const std::chrono::milliseconds timeout = options.timeout.value_or(recordTimeout);
        if (!options.socketPath) {
            const char* socket = std::getenv("CORVANE_COMPUTER_USE_SOCKET");
            const char* token = std::getenv("CORVANE_COMPUTER_USE_TOKEN_FILE");
            if (socket && *socket && token && *token) {
                options.socketPath = socket;
                options.tokenFile = token;
            }
        }
        if (options.socketPath) {
            ClientConnection connection(*options.socketPath, readTokenFile(*options.tokenFile), timeout);
            return record(connection, options, timeout);
        }
        // A provider of our own reads the real desktop: a recording of the simulated one would record nothing new.
        ::setenv("CORVANE_COMPUTER_USE_BACKEND", "native", 1);
        mcp::SpawnedProvider provider(mcp::SpawnedProvider::besideThisProgram(), std::nullopt);
        provider.start();
        ClientConnection connection(provider.socketPath(), provider.token(), timeout);
        const int status = record(connection, options, timeout);
        provider.stop();
        return status;
    } catch (const ClientUsageError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUsage;
    } catch (const ConnectionError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUnreachable;
    } catch (const mcp::SpawnError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUnreachable;
    } catch (const nlohmann::json::exception& error) {
        std::cerr << "computer-use: the provider's answer is not a recording: " << error.what() << "\n";
        return exitProviderError;
    }
}

}  // namespace corvane::client
