#pragma once
// The demo VovorarUraz as a child process on a loopback port, stopped with the fixture.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quinlet::player::testing {

class DemoServer {
public:
    explicit DemoServer(const std::vector<std::string>& flags) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // no orphan when a test crashes
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<std::string> args = {"/usr/bin/python3", DEMO_RUNTIME_SCRIPT, "--port", "0"};
            args.insert(args.end(), flags.begin(), flags.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        FILE* out = ::fdopen(fds[0], "r");
        char line[64] = {};
        if (out && std::fgets(line, sizeof line, out) && std::sscanf(line, "PORT %d", &port_) == 1) {
        }
        if (out) std::fclose(out);
    }
    ~DemoServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    int port() const { return port_; }
    std::string origin(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A port on loopback that nobody listens on: bound, then closed.
int refused_port();

}  // namespace quinlet::player::testing
