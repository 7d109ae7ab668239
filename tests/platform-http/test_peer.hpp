/*
 * Runs the Python test server as a child process for as long as a TestPeer lives. The constructor
 * forks the process and execs the interpreter with the server script and any extra arguments. It
 * then reads the port the child prints as its first stdout line. The destructor sends SIGTERM and
 * reaps the child, and tests build loopback URLs from the port.
 */
#pragma once

// Starts tests/platform-http/http_test_server.py on loopback and stops it again.

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quinlet::platform::testing {

class TestPeer {
 public:
  explicit TestPeer(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args{"/usr/bin/python3", QUINLET_HTTP_TEST_SERVER};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.empty()) throw std::runtime_error("test server did not start");
    port_ = std::stoi(line);
  }
  ~TestPeer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quinlet::platform::testing
