#pragma once
// What LAN discovery needs of an mDNS service browser: a responder that browses one
// service type and reports what resolves, through channels read by the caller.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "player/discovery/channel.hpp"

namespace quinlet::player::discovery {

inline constexpr std::uint16_t mdns_port = 5353;

struct TxtProperty {
    std::string key;
    std::optional<std::string> value;  // raw bytes; none for a bare "key"
    bool operator==(const TxtProperty&) const = default;
};

struct ServiceResolved {
    std::string full_name;  // instance name followed by the service type
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // IPv4, dotted quad
    std::vector<TxtProperty> properties;
    bool operator==(const ServiceResolved&) const = default;
};

struct ServiceRemoved {
    std::string service_type;
    std::string full_name;
};

struct SearchStarted {
    std::string service_type;
};

struct SearchStopped {
    std::string service_type;
};

using ServiceEvent = std::variant<ServiceResolved, ServiceRemoved, SearchStarted, SearchStopped>;

struct ResponderError {
    std::string text;
};

// Something worth knowing that does not stop the responder.
struct ResponderNotice {
    std::string text;
};

using MonitorEvent = std::variant<ResponderError, ResponderNotice>;

struct ShutdownStatus {};

enum class InterfaceKind { Ipv6, Ipv4Loopback };

// Error texts the responder itself may answer.
inline constexpr std::string_view daemon_shut_down = "daemon has shut down";

class MdnsResponder {
public:
    virtual ~MdnsResponder() = default;
    virtual std::expected<void, std::string> disable_interfaces(const std::vector<InterfaceKind>& kinds) = 0;
    virtual std::expected<std::shared_ptr<Channel<MonitorEvent>>, std::string> monitor() = 0;
    virtual std::expected<std::shared_ptr<Channel<ServiceEvent>>, std::string> browse(
        std::string_view service_type) = 0;
    // Asks the responder to stop; the answer channel carries one status when it has.
    virtual std::expected<std::shared_ptr<Channel<ShutdownStatus>>, std::string> shutdown() = 0;
};

using ResponderFactory = std::function<std::expected<std::unique_ptr<MdnsResponder>, std::string>(std::uint16_t port)>;

// The responder of this machine: IPv4 multicast on plain sockets. Its end waits `thread_join` for
// its thread, then leaves the thread to end on its own.
std::expected<std::unique_ptr<MdnsResponder>, std::string> start_socket_responder(
    std::uint16_t port, std::chrono::milliseconds thread_join);

// The first property whose key matches without regard to ASCII case, or null.
const TxtProperty* find_txt_property(const ServiceResolved& service, std::string_view key);

// Splits DNS TXT strings into properties; strings without a key are skipped (RFC 6763 §6.4).
std::vector<TxtProperty> txt_properties(const std::vector<std::string>& strings);

bool is_valid_utf8(std::string_view text);

}  // namespace quinlet::player::discovery
