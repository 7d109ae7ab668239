/*
 * Runs a fake model endpoint as a python3 child process for one test. The constructor forks, sends
 * the child's stdout into a pipe and blocks until it has read the first line, which it takes as
 * the port. The destructor sends SIGTERM and reaps the child. endpoint(), b64url and raw_pieces
 * build URLs whose path carries the options that shape the server's answers.
 */
#pragma once
// Starts tools/fake-model-endpoint on loopback for one test and stops it again.
#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quinlet::player::testing {

class FakeModelEndpoint {
public:
    FakeModelEndpoint() {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that died
            // Only stdout is redirected; the child's stderr is still the test's, so its errors
            // appear in the test output.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl("/usr/bin/python3", "/usr/bin/python3", QUINLET_FAKE_MODEL_ENDPOINT, static_cast<char*>(nullptr));
            // This is reached only if execl fails. _exit skips the atexit handlers and stream
            // buffers copied from the parent.
            _exit(127);
        }
        // The parent closes its copy of the write end, so read returns 0 once the child closes
        // stdout or exits, instead of blocking forever.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        // An empty line means the child closed stdout or died before printing anything.
        if (line.empty()) throw std::runtime_error("fake model endpoint did not start");
        // The line is the port as decimal text; for example, "8123" gives port 8123.
        port_ = std::stoi(line);
    }
    ~FakeModelEndpoint() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    FakeModelEndpoint(const FakeModelEndpoint&) = delete;
    FakeModelEndpoint& operator=(const FakeModelEndpoint&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // An endpoint URL whose answers follow the given options ("status=401,headers").
    std::string endpoint(const std::string& options = "") const {
        // For example, the options "status=401" give base() + "/s/status=401/v1", and no options
        // give base() + "/v1".
        return options.empty() ? base() + "/v1" : base() + "/s/" + options + "/v1";
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// base64url without padding, for the raw= and body= options.
inline std::string b64url(const std::string& bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Each group of 3 bytes becomes 4 characters of 6 bits each. A trailing single byte gives 2
    // characters and a trailing pair gives 3, with no padding, so 4 bytes give 6 characters.
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
    }
    return out;
}

// raw=<piece>.<piece>...
inline std::string raw_pieces(const std::vector<std::string>& pieces) {
    // Each piece is encoded on its own and the pieces are joined by '.'. An empty list gives just
    // "raw=".
    std::string out = "raw=";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += '.';
        out += b64url(pieces[i]);
    }
    return out;
}

}  // namespace quinlet::player::testing
