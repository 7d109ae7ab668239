// Runs one LAN discovery and prints its answer: the JSON list on stdout, or the
// error text on stderr with exit status 1.
//   discover-runtimes [--window-ms N]
#include <charconv>
#include <cstring>
#include <iostream>
#include <string_view>

#include "player/discovery/discovery.hpp"

int main(int argc, char** argv) {
    quinlet::player::discovery::DiscoveryOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--window-ms" && i + 1 < argc) {
            std::string_view value = argv[++i];
            long long ms = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
            if (ec != std::errc{} || end != value.data() + value.size() || ms <= 0) {
                std::cerr << "bad --window-ms: " << value << '\n';
                return 2;
            }
            options.window = std::chrono::milliseconds(ms);
        } else {
            std::cerr << "usage: discover-runtimes [--window-ms N]\n";
            return 2;
        }
    }
    auto found = quinlet::player::discovery::discover_runtimes(options);
    if (!found) {
        std::cerr << found.error() << '\n';
        return 1;
    }
    std::cout << quinlet::model::DiscoveredRuntime::list_to_json_text(*found) << '\n';
    return 0;
}
