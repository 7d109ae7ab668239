/*
 * Runs LAN discovery on an mDNS responder. start_daemon starts the responder and turns off its
 * IPv6 and IPv4 loopback interfaces. discover then drains the responder's monitor channel and
 * waits on its browse channel until a fixed window ends. It keeps the latest resolution of each
 * service by full name and passes the results, sorted by that name, to select_runtimes. A
 * DaemonHandle owns the responder, and its destructor asks the responder to stop and waits a
 * bounded time for the answer, so every return path of discover shuts the responder down.
 */
#include "player/discovery/discovery.hpp"

#include <iostream>
#include <map>

#include "text/try.hpp"

namespace quinlet::player::discovery {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char timed_out[] = "timed out waiting on a channel";
constexpr char channel_closed[] = "channel is empty and closed";

}  // namespace

// A null diagnostics stream falls back to standard error, so the destructor always has a stream to
// write to.
DaemonHandle::DaemonHandle(std::unique_ptr<MdnsResponder> responder, const DiscoveryOptions& options)
    : responder_(std::move(responder)),
      shutdown_wait_(options.shutdown_wait),
      diagnostics_(options.diagnostics ? options.diagnostics : &std::cerr) {}

DaemonHandle::~DaemonHandle() {
    // A moved-from handle holds a null responder and shuts nothing down, so only the last owner
    // stops it.
    if (responder_) shutdown_daemon(*responder_, shutdown_wait_, *diagnostics_);
}

void shutdown_daemon(MdnsResponder& responder, std::chrono::milliseconds wait, std::ostream& diagnostics) {
    std::string failure;
    auto status = responder.shutdown();
    if (!status) {
        failure = status.error();
    } else {
        // shutdown answers with a channel; any value arriving within the wait counts as done,
        // while Closed or a timeout is reported as a failure.
        auto answer = (*status)->receive_for(wait);
        if (auto* end = std::get_if<ChannelEnd>(&answer))
            failure = *end == ChannelEnd::Closed ? channel_closed : timed_out;
    }
    if (!failure.empty()) diagnostics << "Runtime discovery shutdown failed: " << failure << '\n' << std::flush;
}

std::expected<DaemonHandle, DiscoveryError> start_daemon(const DiscoveryOptions& options) {
    auto responder = options.start_responder ? options.start_responder(options.port)
                                             : start_socket_responder(options.port, options.thread_join);
    if (!responder) return std::unexpected(DiscoveryError{"start LAN discovery", {responder.error()}});
    DaemonHandle handle(std::move(*responder), options);
    // The handle already owns the responder, so returning an error here still shuts the started
    // responder down.
    if (auto disabled = handle.responder().disable_interfaces({InterfaceKind::Ipv6, InterfaceKind::Ipv4Loopback});
        !disabled) {
        return std::unexpected(DiscoveryError{disabled.error(), {}});
    }
    return handle;
}

std::optional<std::pair<std::string, std::string>> read_txt_properties(const ServiceResolved& service,
                                                                       std::string_view key) {
    const TxtProperty* property = find_txt_property(service, key);
    if (!property) return std::nullopt;
    std::string value;
    // A property that is present without a value, or whose value is not valid UTF-8, still yields
    // its key with an empty value.
    if (property->value && is_valid_utf8(*property->value)) value = *property->value;
    return std::pair{std::string(key), std::move(value)};
}

RuntimeCandidate candidate_from(const ServiceResolved& service) {
    RuntimeCandidate candidate;
    for (const char* key : {"version", "scheme", "instanceId", "name"}) {
        if (auto found = read_txt_properties(service, key)) candidate.properties.insert(std::move(*found));
    }
    auto name = candidate.properties.find("name");
    // A present "name" property wins even when its value is empty; the service's full name is used
    // only when the property is absent.
    candidate.name = name != candidate.properties.end() ? name->second : service.full_name;
    candidate.port = service.port;
    candidate.addresses = service.addresses;
    return candidate;
}

std::expected<std::vector<model::DiscoveredRuntime>, DiscoveryError> discover(const DiscoveryOptions& options) {
    auto daemon = QUINLET_TRY(start_daemon(options));
    auto monitor = daemon.responder().monitor();
    if (!monitor) return std::unexpected(DiscoveryError{monitor.error(), {}});
    auto events = daemon.responder().browse(service_type);
    if (!events) return std::unexpected(DiscoveryError{events.error(), {}});

    const auto deadline = Clock::now() + options.window;
    std::map<std::string, RuntimeCandidate> candidates;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        while (true) {
            // The monitor is drained without blocking on each pass. An empty or closed monitor
            // channel just ends the drain, and the first responder error ends discovery.
            auto event = (*monitor)->try_receive();
            if (std::holds_alternative<ChannelEnd>(event)) break;
            if (auto* error = std::get_if<ResponderError>(&std::get<MonitorEvent>(event))) {
                return std::unexpected(DiscoveryError{error->text, {}});
            }
        }
        // Each wait is capped by the time left. For example, with 250 ms left and a 100 ms step it
        // waits 100 ms; with 40 ms left it waits only 40 ms, so the loop ends at the deadline.
        auto wait = std::min<Clock::duration>(deadline - now, options.wait_step);
        auto received = (*events)->receive_for(wait);
        if (auto* end = std::get_if<ChannelEnd>(&received)) {
            if (*end == ChannelEnd::Closed) return std::unexpected(DiscoveryError{channel_closed, {}});
            // A timeout only loops back to check the deadline and the monitor again.
            continue;
        }
        auto& event = std::get<ServiceEvent>(received);
        if (auto* resolved = std::get_if<ServiceResolved>(&event)) {
            // Once the cap is reached, new names are dropped, but services already held still get
            // their latest resolution.
            if (candidates.size() >= max_discovered_services && !candidates.contains(resolved->full_name)) continue;
            candidates.insert_or_assign(resolved->full_name, candidate_from(*resolved));
        } else if (auto* removed = std::get_if<ServiceRemoved>(&event)) {
            candidates.erase(removed->full_name);
        }
    }

    std::vector<RuntimeCandidate> ordered;
    ordered.reserve(candidates.size());
    // std::map iterates in order of full name, so the candidates reach select_runtimes sorted by
    // it, not in arrival order.
    for (auto& [full_name, candidate] : candidates) ordered.push_back(std::move(candidate));
    return select_runtimes(ordered);
}

std::expected<std::vector<model::DiscoveredRuntime>, std::string> discover_runtimes(const DiscoveryOptions& options) {
    auto found = discover(options);
    if (!found) return std::unexpected(std::move(found.error().message));
    return std::move(*found);
}

}  // namespace quinlet::player::discovery
