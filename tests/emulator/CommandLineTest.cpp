#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace tarn::emu::test {
namespace {

// Runs tarn-emulator with its stdout on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), TARN_EMULATOR_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start tarn-emulator");
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    std::string firstLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        char c;
        while (line.empty() || line.back() != '\n') {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || ::read(out_, &c, 1) != 1) break;
            line += c;
        }
        return line;
    }

    // Exit status, or -1 when it did not exit normally within the timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        // Its stdout closes when it exits: wait for that instead of polling waitpid.
        pollfd p{out_, POLLIN, 0};
        char sink[256];
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return -1;
            if (::read(out_, sink, sizeof sink) <= 0) break;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(CommandLine, ServesTheHubAndStopsOnSigterm) {
    Program prog({"--model", "KAVELOR_YH200", "--attach", "5,40", "--attach", "131"});
    std::string line = prog.firstLine();
    auto colon = line.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << line;
    uint16_t port = uint16_t(std::stoi(line.substr(colon + 10)));

    LoopbackPeer peer(port);
    peer.send(frame(255, {0x01}) + frame(0, {0x50}));
    Bytes expected = frame(255, bytes({5, 40, 131})) + frame(0, bytes({0x50, 0x00, 0x5F}) + text("KAVELOR_YH200") + bytes({0}));
    EXPECT_EQ(peer.read(expected.size()), expected);

    prog.signal(SIGTERM);
    EXPECT_EQ(prog.wait(), 0);
}

TEST(CommandLine, RefusesBadOptions) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"--attach", "256"}, {"--attach", "1,,2"}, {"--port", "70000"}, {"--port"}, {"--colour"}}) {
        Program prog(args);
        EXPECT_EQ(prog.wait(), 2) << args[0];
    }
}

}  // namespace
}  // namespace tarn::emu::test
