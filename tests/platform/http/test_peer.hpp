#pragma once

// Starts tests/platform/http/http_test_server.py on loopback and stops it again.

#include <string>
#include <vector>

#include "tests/support/port_process.hpp"

namespace quinlet::platform::testing {

class TestPeer {
public:
    explicit TestPeer(std::vector<std::string> extra_args = {})
        : process_(command(std::move(extra_args)), "test server") {}

    int port() const { return process_.port(); }
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port()) + path;
    }

private:
    static std::vector<std::string> command(std::vector<std::string> extra_args) {
        std::vector<std::string> args{"/usr/bin/python3", QUINLET_HTTP_TEST_SERVER};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        return args;
    }

    quinlet::test_support::PortProcess process_;
};

}  // namespace quinlet::platform::testing
