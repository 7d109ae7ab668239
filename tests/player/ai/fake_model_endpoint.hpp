#pragma once
// Starts tools/fake-model-endpoint on loopback for one test and stops it again.
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/http/http_client.hpp"
#include "tests/support/port_process.hpp"

namespace quinlet::player::testing {

class FakeModelEndpoint {
public:
    FakeModelEndpoint() : process_({"/usr/bin/python3", QUINLET_FAKE_MODEL_ENDPOINT}, "fake model endpoint") {}

    int port() const { return process_.port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // An endpoint URL whose answers follow the given options ("status=401,headers").
    std::string endpoint(const std::string& options = "") const {
        return options.empty() ? base() + "/v1" : base() + "/s/" + options + "/v1";
    }
    // The requests it has answered so far, as its JSON list; empty text when it cannot be asked.
    std::string recorded_requests(platform::Runtime& runtime, const platform::HttpClient& client) const {
        return platform::block_on(runtime, [this, &client]() -> platform::Task<std::string> {
            platform::HttpRequest request;
            request.url = base() + "/__requests";
            auto response = co_await platform::send_request(client, std::move(request));
            if (!response) co_return "";
            auto text = co_await response->read_body(1 << 24);
            co_return text ? *text : "";
        }());
    }

private:
    quinlet::test_support::PortProcess process_;
};

// base64url without padding, for the raw= and body= options.
inline std::string b64url(const std::string& bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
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
    std::string out = "raw=";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += '.';
        out += b64url(pieces[i]);
    }
    return out;
}

}  // namespace quinlet::player::testing
