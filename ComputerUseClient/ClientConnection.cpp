#include "ComputerUseClient/ClientConnection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane::client {

ClientConnection::ClientConnection(const std::string& socketPath, std::string token) : token_(std::move(token)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) {
        throw ConnectionError("socket path is too long: " + socketPath);
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) throw ConnectionError(std::string("cannot create a socket: ") + std::strerror(errno));
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(descriptor_);
        descriptor_ = -1;
        if (error == ENOENT) {
            throw ConnectionError("no provider socket at " + socketPath + " (is the provider running?)");
        }
        if (error == ECONNREFUSED) {
            throw ConnectionError("the provider at " + socketPath + " refused the connection (it is not running)");
        }
        throw ConnectionError("cannot connect to " + socketPath + ": " + std::strerror(error));
    }
}

ClientConnection::~ClientConnection() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

nlohmann::json ClientConnection::call(const std::string& method, const nlohmann::json& params, std::string* rawLine) {
    nlohmann::json request = {{"id", nextId_++}, {"method", method}, {"params", params}, {"token", token_}};
    std::string line = request.dump() + "\n";
    size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::send(descriptor_, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ConnectionError(std::string("cannot send the request: ") + std::strerror(errno));
        written += static_cast<size_t>(n);
    }
    std::string answer = readLine();
    if (rawLine) *rawLine = answer;
    try {
        return nlohmann::json::parse(answer);
    } catch (const nlohmann::json::exception&) {
        throw ConnectionError("the provider answered something that is not JSON");
    }
}

bool ClientConnection::peerHasClosed() const {
    pollfd entry{descriptor_, POLLIN, 0};
    return !buffer_.empty() || ::poll(&entry, 1, 0) != 0;
}

std::string ClientConnection::readLine() {
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        char chunk[65536];
        ssize_t n = ::read(descriptor_, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) throw ConnectionError("the provider closed the connection without answering");
        if (n < 0) throw ConnectionError(std::string("cannot read the answer: ") + std::strerror(errno));
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::string readTokenFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    if (!file || file.bad()) throw ConnectionError("cannot read the token file " + path);
    std::string token = text.str();
    const char* blanks = " \t\r\n\v\f";
    const auto first = token.find_first_not_of(blanks);
    if (first == std::string::npos) throw ConnectionError("the token file " + path + " is empty");
    return token.substr(first, token.find_last_not_of(blanks) - first + 1);
}

}  // namespace corvane::client
