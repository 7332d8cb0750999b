// The agent under hostile load and odd surroundings: the real executable, limited the way a hostile or careless
// host could limit it.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AgentClient.hpp"
#include "support/AgentProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::AgentClient;
using testing::AgentProcess;
using testing::TemporaryDirectory;

constexpr uid_t otherUser = 65534;

/// A request the agent answers without the provider lock: a wrong token, so any connection gets an answer.
const std::string wrongTokenRequest = R"({"id":1,"method":"handshake","token":"wrong"})"
                                      "\n";

std::string errorMessage(const std::optional<std::string>& line) {
    if (!line) return "no answer";
    const nlohmann::json response = nlohmann::json::parse(*line, nullptr, false);
    return response.contains("error") ? response["error"].value("message", "") : *line;
}

/// User and system CPU time the process has used so far, from /proc.
std::chrono::milliseconds cpuTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stoll(field);
        if (index == 15) break;
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

/// How many processes and threads run as `uid` (the count a process limit of that user is held against).
int tasksOfUser(uid_t uid) {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        struct stat status {};
        const std::string task = std::string("/proc/") + entry->d_name + "/task";
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || stat(task.c_str(), &status) != 0) continue;
        if (status.st_uid != uid) continue;
        DIR* tasks = opendir(task.c_str());
        if (!tasks) continue;
        while (dirent* thread = readdir(tasks)) count += thread->d_name[0] != '.';
        closedir(tasks);
    }
    closedir(proc);
    return count;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class AgentHardening : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::string socketPath = directory.file("agent.sock");
};

TEST_F(AgentHardening, AThreadThatCannotStartRefusesItsConnectionAndTheAgentServesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as another user under a process limit";
    // The limit counts every task of the agent's user, so it is set a few threads above what runs already.
    const rlim_t limit = static_cast<rlim_t>(tasksOfUser(otherUser)) + 8;
    ASSERT_EQ(chmod(directory.path().c_str(), 0777), 0);
    AgentProcess agent(directory, socketPath, otherUser, [limit] {
        const rlimit processes{limit, limit};
        setrlimit(RLIMIT_NPROC, &processes);
    });
    std::vector<AgentClient> clients;
    clients.push_back(AgentClient::connectWhenReady(socketPath));
    ASSERT_TRUE(clients.back().isConnected()) << agent.standardError();
    for (int i = 0; i < 30; ++i) clients.push_back(AgentClient::connect(socketPath));
    int refused = 0;
    for (AgentClient& client : clients) {
        client.send(wrongTokenRequest);
        refused += !client.readLine(2s);
    }
    EXPECT_GT(refused, 0) << "the limit never bit";
    EXPECT_FALSE(agent.waitForExit(200ms)) << agent.standardError();
    EXPECT_EQ(occurrences(agent.standardError(), "cannot start its thread"), 1u) << agent.standardError();

    clients.clear();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
        AgentClient client = AgentClient::connect(socketPath);
        client.send(wrongTokenRequest);
        servedAgain = errorMessage(client.readLine(1s)) == "invalid computer-use agent token";
        if (!servedAgain) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(servedAgain) << agent.standardError();
}

TEST_F(AgentHardening, OutOfDescriptorsTheAcceptLoopBacksOffSaysSoOnceAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own (its type checks open a pipe), so under it "
                    "running out of descriptors is a false report, not the agent's behaviour";
#endif
    AgentProcess agent(directory, socketPath, std::nullopt, [] {
        const rlimit descriptors{24, 24};
        setrlimit(RLIMIT_NOFILE, &descriptors);
    });
    std::vector<AgentClient> clients;
    clients.push_back(AgentClient::connectWhenReady(socketPath));
    ASSERT_TRUE(clients.back().isConnected()) << agent.standardError();
    // Every answered connection holds one of the agent's descriptors; the first one left unanswered waits in
    // the listening queue while accept fails.
    bool exhausted = false;
    while (!exhausted && clients.size() < 40) {
        AgentClient& client = clients.back();
        client.send(wrongTokenRequest);
        exhausted = !client.readLine(500ms);
        if (!exhausted) clients.push_back(AgentClient::connect(socketPath));
    }
    ASSERT_TRUE(exhausted) << "the descriptor limit never bit";

    const std::chrono::milliseconds before = cpuTime(agent.pid());
    std::this_thread::sleep_for(1s);
    const std::chrono::milliseconds used = cpuTime(agent.pid()) - before;
    EXPECT_LT(used, 100ms) << "the accept loop spins";
    const std::string diagnostics = agent.standardError();
    EXPECT_LT(diagnostics.size(), 200u) << diagnostics.substr(0, 200);
    EXPECT_EQ(occurrences(diagnostics, "computer-use socket accept failed: Too many open files\n"), 1u);

    AgentClient waiting = std::move(clients.back());
    clients.pop_back();
    clients.erase(clients.begin(), clients.begin() + 2);
    EXPECT_EQ(errorMessage(waiting.readLine(3s)), "invalid computer-use agent token") << agent.standardError();
    EXPECT_FALSE(agent.waitForExit(0ms));
}

TEST_F(AgentHardening, AClosedStandardErrorLosesTheDiagnosticButDoesNotKillTheAgent) {
    // The socket path is too long, so the start fails and says why on standard error, which has no reader.
    AgentProcess agent(directory, directory.path() + "/" + std::string(120, 's'), std::nullopt, [] {
        int ends[2];
        if (pipe(ends) != 0) _exit(122);
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);
    });
    EXPECT_EQ(agent.waitForExit(5s), 0) << "128 + 13 means SIGPIPE ended it";
}

}  // namespace
}  // namespace corvane
