#pragma once
// LAN discovery of runtimes: browse mDNS for a fixed window, then select and merge.
// Blocking; run it on the pool for blocking work, never on the main thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/settings_results.hpp"
#include "platform/async/timeouts.hpp"
#include "player/discovery/mdns_browser.hpp"
#include "player/discovery/runtime_selection.hpp"
#include "text/error_chain.hpp"

namespace quinlet::player::discovery {

inline constexpr char service_type[] = "_quinlet._tcp.local.";

// Tests shrink the times.
struct DiscoveryOptions {
    std::chrono::milliseconds window = platform::Timeouts{}.discovery_listen;
    std::chrono::milliseconds wait_step = platform::Timeouts{}.discovery_poll;
    std::chrono::milliseconds shutdown_wait = platform::Timeouts{}.discovery_shutdown;
    std::chrono::milliseconds thread_join = platform::Timeouts{}.discovery_thread_join;
    std::uint16_t port = mdns_port;
    // Empty: the socket responder of this machine.
    ResponderFactory start_responder = {};
    // Where the shutdown failure line goes; null: standard error.
    std::ostream* diagnostics = nullptr;
};

// Only `message` is shown; `causes` say why.
using DiscoveryError = text::ErrorChain;

// Releasing the handle shuts the responder down.
class DaemonHandle {
public:
    DaemonHandle(std::unique_ptr<MdnsResponder> responder, const DiscoveryOptions& options);
    DaemonHandle(DaemonHandle&&) noexcept = default;
    DaemonHandle& operator=(DaemonHandle&&) = delete;
    ~DaemonHandle();

    MdnsResponder& responder() { return *responder_; }

private:
    std::unique_ptr<MdnsResponder> responder_;
    std::chrono::milliseconds shutdown_wait_;
    std::ostream* diagnostics_;
};

std::expected<DaemonHandle, DiscoveryError> start_daemon(const DiscoveryOptions& options);

// Asks the responder to stop and waits a bounded time; failures only write a line.
void shutdown_daemon(MdnsResponder& responder, std::chrono::milliseconds wait, std::ostream& diagnostics);

// The key as asked and the value as text (empty when the property has no value or
// its value is not UTF-8); nothing when the service lacks the key in any case.
std::optional<std::pair<std::string, std::string>> read_txt_properties(const ServiceResolved& service,
                                                                       std::string_view key);

// Builds a candidate from one resolution.
RuntimeCandidate candidate_from(const ServiceResolved& service);

std::expected<std::vector<model::DiscoveredRuntime>, DiscoveryError> discover(const DiscoveryOptions& options = {});

// `discover` with only the outermost error message, as the command answers it.
std::expected<std::vector<model::DiscoveredRuntime>, std::string> discover_runtimes(
    const DiscoveryOptions& options = {});

}  // namespace quinlet::player::discovery
