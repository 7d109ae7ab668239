// Streams 256 MiB from a loopback server through the HTTP client and, in the same
// run, through the curl command-line tool, and prints the ratio of the two.

#include "platform/async/async.hpp"
#include "platform/http/http_client.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace quinlet::platform;

constexpr std::size_t body_size = 256u << 20;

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

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration streams the body once through the client and once through curl,
// so that both see the same machine load; the iteration time is the client's.
void BM_http_client_vs_curl(benchmark::State& state) {
    Runtime runtime;
    auto client = request_client_build().value();
    std::string command = "/usr/bin/curl -s -o /dev/null " + server().url();
    double client_seconds = 0;
    double curl_seconds = 0;
    stream_with_client(runtime, client);  // warm-up: connection and allocator, as a long-running program has them
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (stream_with_client(runtime, client) != body_size) state.SkipWithError("short body");
        double elapsed = seconds_since(start);
        client_seconds += elapsed;
        state.SetIterationTime(elapsed);

        start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        curl_seconds += seconds_since(start);
    }
    auto runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
    state.counters["client_ms"] = client_seconds / runs * 1000;
    state.counters["curl_ms"] = curl_seconds / runs * 1000;
    state.counters["ratio"] = client_seconds / curl_seconds;
    std::printf("256 MiB over loopback: client %.1f ms, curl %.1f ms, ratio %.3f (target <= 1.2)\n",
                client_seconds / runs * 1000, curl_seconds / runs * 1000, client_seconds / curl_seconds);
}

BENCHMARK(BM_http_client_vs_curl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
