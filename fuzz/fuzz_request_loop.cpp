// Fuzzes a connection's whole request path: line splitting over arbitrary read boundaries, request decoding,
// token and peer authentication, session registration with the hang-up monitor, dispatch to the provider on
// the simulated desktop, and response encoding.
//
// Input: the first byte picks how the stream is cut into reads; the rest is the byte stream a client sends.
// Checks, beyond the sanitizers: the line reader yields exactly the lines a plain split gives (up to the first
// line that is not UTF-8), every byte written back is a sequence of JSON response lines, and every line that
// is a request gets one (none is lost because its answer could not be encoded).

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/Request.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "ComputerUseMacOSCore/transport/LineReader.hpp"

namespace {

using namespace corvane;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

/// The lines a byte-at-a-time reader would return: split at newlines, a non-empty tail as the last line,
/// and nothing from the first line that is not UTF-8 on.
std::vector<std::string> referenceLines(std::string_view stream) {
    std::vector<std::string> lines;
    while (!stream.empty()) {
        const std::size_t newline = stream.find('\n');
        const std::string_view line = stream.substr(0, newline);
        if (!isValidUTF8(line)) break;
        lines.emplace_back(line);
        if (newline == std::string_view::npos) break;
        stream.remove_prefix(newline + 1);
    }
    return lines;
}

void checkLineSplitting(std::string_view stream, uint8_t cutting) {
    const std::size_t chunk = 1 + cutting % 37;
    std::size_t offset = 0;
    LineReader reader([&](char* buffer, std::size_t capacity) -> ssize_t {
        // Varying read sizes put line and character boundaries at every position of a read.
        const std::size_t size = std::min({capacity, stream.size() - offset, chunk + offset % 5});
        std::memcpy(buffer, stream.data() + offset, size);
        offset += size;
        return static_cast<ssize_t>(size);
    });
    std::vector<std::string> lines;
    while (auto line = reader.readLine()) lines.push_back(*line);
    check(lines == referenceLines(stream), "line reader differs from a plain split");
}

struct Server {
    std::unique_ptr<SimulatedDesktop> backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    SocketListener listener{"/nonexistent/fuzz.sock", std::string("fuzz-token"), backend->platform(), [] {}, [] {},
                            [] {}};
    uint64_t nextConnection = 1;
};

/// How many answers the stream's lines call for: one per line that is a request. None when that cannot be told
/// from the lines alone (a stream long enough to meet the bound of lines before authentication).
std::optional<std::size_t> expectedAnswers(std::string_view stream) {
    if (stream.size() > SocketListener::maxUnauthenticatedLineBytes) return std::nullopt;
    std::size_t answers = 0;
    for (const std::string& line : referenceLines(stream)) answers += Request::decode(line).has_value();
    return answers;
}

void checkConnection(std::string_view stream) {
    static Server server;
    const std::optional<std::size_t> expected = expectedAnswers(stream);
    int ends[2];
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
    const int client = ends[0];
    const int served = ends[1];

    std::thread clientSide([&] {
        std::string_view pending = stream;
        while (!pending.empty()) {
            const ssize_t written = send(client, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (written <= 0) break;
            pending.remove_prefix(static_cast<std::size_t>(written));
        }
        shutdown(client, SHUT_WR);
        std::string received;
        char buffer[65536];
        ssize_t count;
        while ((count = read(client, buffer, sizeof(buffer))) > 0) received.append(buffer, static_cast<std::size_t>(count));
        check(received.empty() || received.back() == '\n', "response without its newline");
        std::string_view responses = received;
        std::size_t answers = 0;
        while (!responses.empty()) {
            ++answers;
            const std::size_t newline = responses.find('\n');
            const auto response = nlohmann::json::parse(responses.substr(0, newline), nullptr, false);
            check(response.is_object() && response.contains("id") && response["ok"].is_boolean(),
                  "response is not a response object");
            responses.remove_prefix(newline + 1);
        }
        check(!expected || answers == *expected, "a request went unanswered");
    });
    server.listener.handleConnection(served, AgentSessionConnectionID{server.nextConnection++});
    clientSide.join();
    close(client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    checkLineSplitting(stream, data[0]);
    checkConnection(stream);
    return 0;
}
