// Streams 256 MiB from a loopback server in this process through the HTTP client and, in
// the same run, through libcurl's easy interface and through plain recv calls, and prints
// the client : libcurl ratio (the median of per-round ratios, the order rotated each round).

#include "platform/async/async.hpp"
#include "platform/http/http_client.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quinlet::platform;

constexpr std::size_t body_size = 256u << 20;
constexpr int rounds = 9;
constexpr double goal = 1.1;

// A minimal keep-alive HTTP/1.1 server that answers every request with body_size bytes.
class BulkServer {
public:
    BulkServer() : block_(1 << 20, 'q') {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        std::thread([this] { accept_loop(); }).detach();
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bulk"; }

private:
    void accept_loop() {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }
    void serve(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            while (pending.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fd);
                    return;
                }
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            pending.erase(0, pending.find("\r\n\r\n") + 4);
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(body_size) + "\r\n\r\n";
            if (!send_all(fd, head.data(), head.size())) break;
            for (std::size_t sent = 0; sent < body_size; sent += block_.size())
                if (!send_all(fd, block_.data(), block_.size())) break;
        }
        close(fd);
    }
    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    int listener_ = -1;
    int port_ = 0;
    std::string block_;
};

BulkServer& server() {
    static BulkServer instance;
    return instance;
}

std::size_t stream_with_client(Runtime& runtime, const HttpClient& client) {
    return block_on(runtime, [&]() -> Task<std::size_t> {
        HttpRequest request;
        request.url = server().url();
        auto response = co_await send_request(client, request);
        if (!response) co_return 0;
        std::size_t count = 0;
        std::string spare;
        for (;;) {
            auto chunk = co_await response->next_chunk(std::move(spare));
            if (!chunk || !*chunk) break;
            count += (*chunk)->size();
            spare = std::move(**chunk);
        }
        co_return count;
    }());
}

// libcurl's easy interface with the options that shape a transfer as the client sets them;
// the handle is kept, so its connection is reused like the client's.
class EasyPeer {
public:
    EasyPeer() : easy_(curl_easy_init()) {
        curl_easy_setopt(easy_, CURLOPT_URL, server().url().c_str());
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(
            easy_, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void* user) {
                *static_cast<std::size_t*>(user) += size * count;
                return size * count;
            });
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &count_);
    }
    ~EasyPeer() { curl_easy_cleanup(easy_); }
    std::size_t stream() {
        count_ = 0;
        return curl_easy_perform(easy_) == CURLE_OK ? count_ : 0;
    }

private:
    CURL* easy_;
    std::size_t count_ = 0;
};

// The floor: one keep-alive socket, recv into a 256 KiB buffer, nothing parsed beyond the head.
class RecvPeer {
public:
    ~RecvPeer() {
        if (fd_ >= 0) close(fd_);
    }
    std::size_t stream() {
        if (fd_ < 0 && !connect_once()) return 0;
        static const std::string request = "GET /bulk HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
        std::size_t head_end = std::string::npos;
        std::size_t seen = 0;
        std::string head;
        while (head_end == std::string::npos) {
            ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) return 0;
            head.append(buffer_.data(), static_cast<std::size_t>(n));
            head_end = head.find("\r\n\r\n");
        }
        seen = head.size() - head_end - 4;
        while (seen < body_size) {
            ssize_t n = recv(fd_, buffer_.data(), std::min(buffer_.size(), body_size - seen), 0);
            if (n <= 0) return 0;
            seen += static_cast<std::size_t>(n);
        }
        return seen;
    }

private:
    bool connect_once() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(server().port()));
        return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    int fd_ = -1;
    std::vector<char> buffer_ = std::vector<char>(256 * 1024);
};

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round streams the body once through each of the three, starting with a different one
// each round, so that all of them see the same machine load.
void BM_http_client_vs_libcurl(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Runtime runtime;
    auto client = request_client_build().value();
    EasyPeer easy;
    RecvPeer plain;
    const std::array<std::function<std::size_t()>, 3> contenders{[&] { return stream_with_client(runtime, client); },
                                                                 [&] { return easy.stream(); },
                                                                 [&] { return plain.stream(); }};
    // Warm-up: connections and allocator, as a long-running program has them.
    for (const auto& run : contenders) run();
    std::vector<double> client_ratio, recv_ratio, client_cpu_ratio;
    std::array<double, 3> total{};
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::array<double, 3> seconds{}, cpu{};
            for (int k = 0; k < 3; ++k) {
                int which = (round + k) % 3;
                auto start = std::chrono::steady_clock::now();
                const double cpu_start = cpu_seconds();
                if (contenders[which]() != body_size) state.SkipWithError("short body");
                seconds[which] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                cpu[which] = cpu_seconds() - cpu_start;
                total[which] += seconds[which];
            }
            client_ratio.push_back(seconds[0] / seconds[1]);
            client_cpu_ratio.push_back(cpu[0] / cpu[1]);
            recv_ratio.push_back(seconds[2] / seconds[1]);
        }
    }
    const double runs = static_cast<double>(state.iterations() * rounds);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
    state.counters["client_ms"] = total[0] / runs * 1000;
    state.counters["libcurl_ms"] = total[1] / runs * 1000;
    state.counters["recv_ms"] = total[2] / runs * 1000;
    state.counters["ratio"] = median(client_ratio);
    state.counters["cpu_ratio"] = median(client_cpu_ratio);
    // The CPU ratio (the server's sending thread counted on both sides) says more than the time
    // on a busy machine.
    std::printf(
        "HTTP 256 MiB loopback in process: client : libcurl easy = %.3f (goal <= %.1f); plain recv : libcurl easy = "
        "%.3f (median of %zu rounds; mean ms client %.1f, libcurl %.1f, recv %.1f); CPU time client : libcurl easy = "
        "%.3f\n",
        median(client_ratio), goal, median(recv_ratio), client_ratio.size(), total[0] / runs * 1000,
        total[1] / runs * 1000, total[2] / runs * 1000, median(client_cpu_ratio));
}

BENCHMARK(BM_http_client_vs_libcurl)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
