// The mDNS querier on plain IPv4 sockets (RFC 6762): one UDP socket on the mDNS
// port, joined to 224.0.0.251 on every usable interface, driven by its own thread.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "platform/async/worker_threads.hpp"
#include "platform/files/unique_fd.hpp"
#include "player/discovery/dns_message.hpp"
#include "player/discovery/mdns_browser.hpp"

namespace quinlet::player::discovery {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The IPv4 mDNS multicast group: every query is sent to it and every usable interface joins it.
constexpr char mdns_group[] = "224.0.0.251";
// Size of the receive buffer; a larger datagram comes back with MSG_TRUNC and is dropped in
// receive_packets.
constexpr std::size_t max_packet_bytes = 9000;  // RFC 6762 §17
// Bounds on what peers can make us hold.
constexpr std::size_t max_instances_per_browse = 512;
constexpr std::size_t max_hosts = 512;
constexpr std::size_t max_addresses_per_host = 64;
// send_questions splits longer question lists into packets of at most this many questions.
constexpr std::size_t max_questions_per_packet = 16;
// Caps the packets read per wakeup. receive_packets holds the lock while reading, so this bounds
// how long callers and due queries wait during a flood.
constexpr int max_packets_per_round = 64;
// serve never sleeps longer than this, so changes to schedules and flags are seen within one tick.
constexpr auto loop_tick = 100ms;
constexpr auto interface_rescan = 1s;
constexpr auto first_query_gap = 1s;
// Query gaps start at first_query_gap and double after each query (1s, 2s, 4s, …) until they stay
// at this value.
constexpr auto max_query_gap = 60s;
// Answers usually bring SRV, TXT and A along; ask for missing ones only after this.
constexpr auto resolve_grace = 200ms;
// A cache-flush A record removes a host's addresses last seen more than this long ago, keeping
// those from the same burst of answers.
constexpr auto cache_flush_age = 1s;  // RFC 6762 §10.2

std::string errno_text(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

std::string ipv4_text(std::uint32_t host_order) {
    return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 0xFF) + "." +
           std::to_string((host_order >> 8) & 0xFF) + "." + std::to_string(host_order & 0xFF);
}

// Labels are raw bytes; the names we report are text, so bad bytes become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    // Valid input is returned as is. Otherwise, at each position the shortest prefix of one to
    // four bytes that is valid on its own is copied. If no such prefix exists, one byte becomes
    // U+FFFD and the scan advances by one; "a\xFFb" gives "a", U+FFFD, "b".
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t valid = 0;
        for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
            if (is_valid_utf8(bytes.substr(i, len))) {
                valid = len;
                break;
            }
        }
        if (valid == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, valid));
            i += valid;
        }
    }
    return out;
}

// One IPv4 interface as getifaddrs reports it. Each address of the interface adds an entry to
// networks, and joined tracks this socket's group membership across rescans.
struct Interface {
    unsigned index = 0;
    std::string name;
    unsigned flags = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> networks;  // address, mask (host order)
    bool joined = false;
};

// A service instance learned from a PTR answer. It resolves once srv and txt are both set and the
// SRV target host has an address. reported keeps the last ServiceResolved sent, so an unchanged
// result is not sent again.
struct Instance {
    dns::Name name;
    std::string full_name;
    std::optional<dns::SrvData> srv;
    std::optional<std::vector<TxtProperty>> txt;
    Clock::time_point next_query;
    Clock::duration query_gap = first_query_gap;
    std::optional<ServiceResolved> reported;
};

// An SRV target host. addresses maps each address to when it was last seen, which cache-flush
// handling needs. A queries are sent only while addresses is empty.
struct Host {
    dns::Name name;
    std::map<std::uint32_t, Clock::time_point> addresses;  // address -> last seen
    Clock::time_point next_query;
    Clock::duration query_gap = first_query_gap;
};

// One browse() call: its PTR query schedule, its event channel and the instances found under its
// type. PTR owner names are matched against type_key.
struct Browse {
    dns::Name type;
    std::string type_text;
    std::string type_key;
    std::shared_ptr<Channel<ServiceEvent>> events;
    std::map<std::string, Instance> instances;  // by name key
    Clock::time_point next_query;
    Clock::duration query_gap = first_query_gap;
};

// Shared by the responder object and the serve thread, and held through shared_ptr so the thread
// can outlive the object. Members are read and changed under mutex; sock and wake_fd are set
// before the thread starts, and serve passes them to poll without the lock.
struct State {
    std::mutex mutex;
    platform::UniqueFd sock;
    platform::UniqueFd wake_fd;
    std::uint16_t port = mdns_port;
    bool stopping = false;
    bool finished = false;
    bool loopback_disabled = false;
    std::map<unsigned, Interface> interfaces;
    Clock::time_point next_scan;
    std::vector<Browse> browses;
    std::map<std::string, Host> hosts;  // by name key
    std::shared_ptr<Channel<MonitorEvent>> monitor = std::make_shared<Channel<MonitorEvent>>();
    std::shared_ptr<Channel<ShutdownStatus>> status = std::make_shared<Channel<ShutdownStatus>>();

    // Adds one to the eventfd counter, which makes poll in serve return at once; serve then reads
    // the counter back.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd.get(), &one, sizeof one);
    }

    // Usable means up, multicast-capable and holding at least one IPv4 address. Loopback is also
    // refused once disable_interfaces asked for it.
    bool usable(const Interface& iface) const {
        if (!(iface.flags & IFF_UP) || !(iface.flags & IFF_MULTICAST)) return false;
        if ((iface.flags & IFF_LOOPBACK) && loopback_disabled) return false;
        return !iface.networks.empty();
    }

    // The local address stays zero, so the interface is chosen by index alone. The same request
    // serves for joining, leaving and choosing the outgoing interface.
    ip_mreqn group_request(unsigned index) const {
        ip_mreqn req{};
        ::inet_pton(AF_INET, mdns_group, &req.imr_multiaddr);
        req.imr_ifindex = static_cast<int>(index);
        return req;
    }

    // The next rescan is scheduled first, so a getifaddrs failure is retried only after
    // interface_rescan. A fresh map is built and compared with the old one. Memberships on
    // interfaces that are gone or no longer usable are dropped, kept interfaces carry joined over,
    // and usable ones not yet joined are joined.
    void scan_interfaces(Clock::time_point now) {
        next_scan = now + interface_rescan;
        std::map<unsigned, Interface> found;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            monitor->send(ResponderNotice{errno_text("failed to list network interfaces", errno)});
            return;
        }
        for (ifaddrs* it = list; it; it = it->ifa_next) {
            // Only IPv4 entries with a netmask count. An interface with several addresses appears
            // once per address, and those entries merge under its index.
            if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_netmask) continue;
            unsigned index = ::if_nametoindex(it->ifa_name);
            if (index == 0) continue;
            auto& iface = found[index];
            iface.index = index;
            iface.name = it->ifa_name;
            iface.flags = it->ifa_flags;
            auto addr = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
            auto mask = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
            iface.networks.emplace_back(addr, mask);
        }
        ::freeifaddrs(list);

        for (auto& [index, old] : interfaces) {
            auto now_iface = found.find(index);
            bool keep = now_iface != found.end() && usable(now_iface->second);
            if (old.joined && !keep) {
                auto req = group_request(index);
                ::setsockopt(sock.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &req, sizeof req);
                old.joined = false;
            }
            // Copies the join state into the new map so the loop below does not join the same
            // interface twice.
            if (now_iface != found.end()) now_iface->second.joined = old.joined;
        }
        for (auto& [index, iface] : found) {
            if (iface.joined || !usable(iface)) continue;
            auto req = group_request(index);
            // EADDRINUSE means this socket is already a member there, which counts as joined.
            if (::setsockopt(sock.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) == 0 || errno == EADDRINUSE) {
                iface.joined = true;
            } else {
                // The interface stays unjoined and is tried again at the next rescan.
                monitor->send(ResponderNotice{errno_text("failed to join the mDNS group on " + iface.name, errno)});
            }
        }
        interfaces = std::move(found);
    }

    void send_questions(const std::vector<dns::Question>& questions) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, mdns_group, &to.sin_addr);
        // Each chunk goes out once per joined interface, with IP_MULTICAST_IF choosing the link.
        // An interface where that option fails is skipped for this chunk.
        for (std::size_t first = 0; first < questions.size(); first += max_questions_per_packet) {
            std::vector<dns::Question> chunk(
                questions.begin() + static_cast<std::ptrdiff_t>(first),
                questions.begin() +
                    static_cast<std::ptrdiff_t>(std::min(questions.size(), first + max_questions_per_packet)));
            auto packet = dns::build_query(chunk);
            for (const auto& [index, iface] : interfaces) {
                if (!iface.joined) continue;
                auto req = group_request(index);
                if (::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req) != 0) continue;
                // A failed send on one link (no carrier, no route) leaves the others working.
                ::sendto(sock.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        }
    }

    // Gathers every due question into one list and sends it in one call. A browse asks PTR for its
    // type, an instance asks only for whichever of SRV and TXT it lacks, and a host asks A only
    // while it has no address. Each due item is rescheduled at its current gap, and the gap then
    // doubles up to max_query_gap.
    void send_due_queries(Clock::time_point now) {
        std::vector<dns::Question> questions;
        for (auto& browse : browses) {
            if (now >= browse.next_query) {
                questions.push_back({browse.type, dns::type_ptr, dns::class_in});
                browse.next_query = now + browse.query_gap;
                browse.query_gap = std::min<Clock::duration>(browse.query_gap * 2, max_query_gap);
                // SearchStarted goes out with each PTR query of the browse, not only the first.
                browse.events->send(SearchStarted{browse.type_text});
            }
            for (auto& [key, inst] : browse.instances) {
                if ((inst.srv && inst.txt) || now < inst.next_query) continue;
                if (!inst.srv) questions.push_back({inst.name, dns::type_srv, dns::class_in});
                if (!inst.txt) questions.push_back({inst.name, dns::type_txt, dns::class_in});
                inst.next_query = now + inst.query_gap;
                inst.query_gap = std::min<Clock::duration>(inst.query_gap * 2, max_query_gap);
            }
        }
        for (auto& [key, host] : hosts) {
            if (!host.addresses.empty() || now < host.next_query) continue;
            questions.push_back({host.name, dns::type_a, dns::class_in});
            host.next_query = now + host.query_gap;
            host.query_gap = std::min<Clock::duration>(host.query_gap * 2, max_query_gap);
        }
        if (!questions.empty()) send_questions(questions);
    }

    // The earliest moment anything is due: the next rescan, each browse's query, and the queries
    // of instances and hosts still unresolved. Resolved ones are left out, matching what
    // send_due_queries skips.
    Clock::time_point next_due() const {
        Clock::time_point due = next_scan;
        for (const auto& browse : browses) {
            due = std::min(due, browse.next_query);
            for (const auto& [key, inst] : browse.instances) {
                if (!(inst.srv && inst.txt)) due = std::min(due, inst.next_query);
            }
        }
        for (const auto& [key, host] : hosts) {
            if (host.addresses.empty()) due = std::min(due, host.next_query);
        }
        return due;
    }

    // RFC 6762 §11: answers must come from the local link.
    bool from_local_link(const Interface& iface, std::uint32_t source, int ttl) const {
        if (ttl == 255) return true;
        for (const auto& [addr, mask] : iface.networks) {
            if ((addr & mask) == (source & mask)) return true;
        }
        return false;
    }

    // Searches browses in the order they were added and returns the first instance with this key,
    // or null.
    Instance* find_instance(const std::string& key) {
        for (auto& browse : browses) {
            auto it = browse.instances.find(key);
            if (it != browse.instances.end()) return &it->second;
        }
        return nullptr;
    }

    // Only responses with opcode 0 and rcode 0 count. Answers and additionals are handled together
    // in three passes, each using what the previous pass built. PTR records create or remove
    // instances, SRV and TXT records fill instances and create hosts, and A records fill hosts. So
    // one packet carrying PTR, SRV, TXT and A can resolve a new instance.
    void handle_packet(std::span<const std::uint8_t> bytes, Clock::time_point now) {
        auto parsed = dns::parse_message(bytes);
        if (!parsed || !parsed->is_response() || parsed->opcode() != 0 || parsed->rcode() != 0) return;
        std::vector<const dns::Record*> records;
        for (const auto& r : parsed->answers) records.push_back(&r);
        for (const auto& r : parsed->additionals) records.push_back(&r);

        for (const auto* r : records) {
            if (r->type != dns::type_ptr || r->rclass != dns::class_in) continue;
            const auto& target = std::get<dns::Name>(r->data);
            auto owner = dns::name_key(r->name);
            for (auto& browse : browses) {
                // The target must be exactly one label below the browsed type, as
                // "Kitchen._x._tcp.local." is below "_x._tcp.local.".
                if (owner != browse.type_key || !dns::is_child_of(target, browse.type)) continue;
                auto key = dns::name_key(target);
                auto it = browse.instances.find(key);
                // A zero TTL is a goodbye: the instance is reported removed and forgotten. New
                // instances beyond max_instances_per_browse are ignored.
                if (r->ttl == 0) {
                    if (it == browse.instances.end()) continue;
                    browse.events->send(ServiceRemoved{browse.type_text, it->second.full_name});
                    browse.instances.erase(it);
                } else if (it == browse.instances.end() && browse.instances.size() < max_instances_per_browse) {
                    Instance inst;
                    inst.name = target;
                    inst.full_name = lossy_utf8(dns::name_text(target));
                    // The first SRV/TXT query waits resolve_grace, since those records often
                    // arrive alongside the PTR.
                    inst.next_query = now + resolve_grace;
                    browse.instances.emplace(key, std::move(inst));
                }
            }
        }
        for (const auto* r : records) {
            if ((r->type != dns::type_srv && r->type != dns::type_txt) || r->rclass != dns::class_in) continue;
            // SRV and TXT records are matched to instances by owner name across all browses.
            // Records for names no browse has found are dropped.
            Instance* inst = find_instance(dns::name_key(r->name));
            if (!inst) continue;
            if (r->type == dns::type_srv) {
                // An SRV goodbye clears only srv; the host entry stays.
                if (r->ttl == 0) {
                    inst->srv.reset();
                    continue;
                }
                inst->srv = std::get<dns::SrvData>(r->data);
                auto host_key = dns::name_key(inst->srv->target);
                // One host per target key, capped at max_hosts; its first A query waits
                // resolve_grace.
                if (!hosts.contains(host_key) && hosts.size() < max_hosts) {
                    hosts.emplace(host_key, Host{inst->srv->target, {}, now + resolve_grace, first_query_gap});
                }
            } else {
                if (r->ttl == 0) {
                    inst->txt.reset();
                } else {
                    inst->txt = txt_properties(std::get<dns::TxtStrings>(r->data));
                }
            }
        }
        // Names already purged in this packet. Only the first cache-flush A record for a name
        // purges, so several such records in one packet all survive.
        std::set<std::string> flushed;
        for (const auto* r : records) {
            if (r->type != dns::type_a || r->rclass != dns::class_in) continue;
            auto key = dns::name_key(r->name);
            auto it = hosts.find(key);
            if (it == hosts.end()) continue;
            auto& addresses = it->second.addresses;
            if (r->cache_flush && flushed.insert(key).second) {
                // Keeps addresses seen within cache_flush_age: one seen 3s ago goes, one seen 0.5s
                // ago stays.
                std::erase_if(addresses, [&](const auto& entry) { return now - entry.second > cache_flush_age; });
            }
            const auto& b = std::get<dns::Ipv4Bytes>(r->data);
            // Builds the address in host order from network-order bytes, the form
            // Interface::networks and ipv4_text also use.
            std::uint32_t addr =
                (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
            if (r->ttl == 0) {
                addresses.erase(addr);
            } else if (addresses.contains(addr) || addresses.size() < max_addresses_per_host) {
                addresses[addr] = now;
            }
        }
        report_resolved();
    }

    // Builds a ServiceResolved for each instance that has srv, txt and a target host with at least
    // one address. Addresses come in ascending numeric order from the map. The result is sent only
    // when it differs from reported, so a repeated answer sends nothing, while a changed port, TXT
    // or address set sends a new event.
    void report_resolved() {
        for (auto& browse : browses) {
            for (auto& [key, inst] : browse.instances) {
                if (!inst.srv || !inst.txt) continue;
                auto host = hosts.find(dns::name_key(inst.srv->target));
                if (host == hosts.end() || host->second.addresses.empty()) continue;
                ServiceResolved service{inst.full_name, inst.srv->port, {}, *inst.txt};
                for (const auto& [addr, seen] : host->second.addresses) service.addresses.push_back(ipv4_text(addr));
                if (inst.reported == service) continue;
                inst.reported = service;
                browse.events->send(std::move(service));
            }
        }
    }

    // False on a failure that ends the responder.
    bool receive_packets(Clock::time_point now) {
        // Reads with MSG_DONTWAIT until the socket is empty, a fatal error occurs, or
        // max_packets_per_round packets are read. Some packets are dropped silently: truncated
        // ones, those without an interface index, those from a port other than port, those on
        // unjoined interfaces and those from off-link sources.
        std::vector<std::uint8_t> buffer(max_packet_bytes);
        for (int n = 0; n < max_packets_per_round; ++n) {
            sockaddr_in from{};
            // Receives the IP_PKTINFO and IP_TTL data that start_socket_responder enabled.
            alignas(cmsghdr) unsigned char control[256];
            iovec iov{buffer.data(), buffer.size()};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t got = ::recvmsg(sock.get(), &msg, MSG_DONTWAIT);
            if (got < 0) {
                // An empty socket or an interruption ends the round without error; the next poll
                // wakeup continues.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
                // ICMP errors for earlier sends surface here; they are no reason to stop.
                if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
                monitor->send(ResponderError{errno_text("failed to receive an mDNS packet", errno)});
                return false;
            }
            // Skips a datagram larger than the buffer, or one whose interface and TTL data did not
            // fit.
            if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) continue;
            int ifindex = -1;
            int ttl = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != IPPROTO_IP) continue;
                if (c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    ifindex = info.ipi_ifindex;
                } else if (c->cmsg_type == IP_TTL) {
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                }
            }
            if (ifindex <= 0 || ntohs(from.sin_port) != port) continue;
            auto iface = interfaces.find(static_cast<unsigned>(ifindex));
            if (iface == interfaces.end() || !iface->second.joined) continue;
            if (!from_local_link(iface->second, ntohl(from.sin_addr.s_addr), ttl)) continue;
            handle_packet(std::span(buffer.data(), static_cast<std::size_t>(got)), now);
        }
        return true;
    }

    // Runs once, as the serve thread's last step, under the lock. Every browse gets SearchStopped
    // and its channel closes, and group memberships are dropped. finished makes later calls fail,
    // the monitor closes, and the shutdown status is sent last.
    void finish() {
        for (auto& browse : browses) {
            browse.events->send(SearchStopped{browse.type_text});
            browse.events->close();
        }
        for (auto& [index, iface] : interfaces) {
            if (!iface.joined) continue;
            auto req = group_request(index);
            ::setsockopt(sock.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &req, sizeof req);
            iface.joined = false;
        }
        finished = true;
        monitor->close();
        status->send(ShutdownStatus{});
        status->close();
    }
};

// Each turn, under the lock: stop if asked, rescan when due, send due queries, and set the poll
// timeout to the time until the next due item. The timeout is capped at loop_tick and is at least
// 1 ms, since a sub-millisecond wait would round down to zero. The lock is released during poll,
// so callers can change state and wake the loop through the eventfd.
void serve(State* state) {
    while (true) {
        Clock::time_point now = Clock::now();
        int timeout_ms = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) break;
            if (now >= state->next_scan) state->scan_interfaces(now);
            state->send_due_queries(now);
            auto wait = std::min<Clock::duration>(state->next_due() - now, loop_tick);
            timeout_ms = static_cast<int>(
                std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
        }
        pollfd fds[2] = {{state->sock.get(), POLLIN, 0}, {state->wake_fd.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno != EINTR) {
            std::lock_guard lock(state->mutex);
            state->monitor->send(ResponderError{errno_text("failed to wait for mDNS packets", errno)});
            break;
        }
        // Drains the eventfd counter so the next poll does not return at once.
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count;
            [[maybe_unused]] auto n = ::read(state->wake_fd.get(), &count, sizeof count);
        }
        // On POLLERR the socket is also read, so recvmsg picks up the pending error.
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR))) {
            std::lock_guard lock(state->mutex);
            // Packets are stamped with the time after poll, not the start of the turn.
            if (!state->receive_packets(Clock::now())) break;
        }
    }
}

// finish runs after every way out of serve: a normal stop, an error, or an exception.
void run(std::shared_ptr<State> state) {
    // Nothing may escape the thread; a failure ends the responder with an error event.
    try {
        serve(state.get());
    } catch (const std::exception& e) {
        std::lock_guard lock(state->mutex);
        state->monitor->send(ResponderError{std::string("mDNS responder failed: ") + e.what()});
    } catch (...) {
        std::lock_guard lock(state->mutex);
        state->monitor->send(ResponderError{"mDNS responder failed"});
    }
    std::lock_guard lock(state->mutex);
    state->finish();
}

// The caller-facing side. Each method takes the state lock, refuses with daemon_shut_down once
// stopping or finished is set, and wakes the serve thread after changing state.
class SocketResponder final : public MdnsResponder {
public:
    SocketResponder(std::shared_ptr<State> state, std::chrono::milliseconds thread_join)
        : state_(std::move(state)), thread_join_(thread_join) {
        // The thread holds its own shared_ptr to the state, so the state lives as long as the
        // thread.
        thread_.start([state = state_] { run(state); });
    }

    // Sets stopping whether or not shutdown() was called, then waits at most thread_join for the
    // thread.
    ~SocketResponder() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            state_->wake();
        }
        // The thread never waits longer than one tick; should it hang anyway, it owns its state.
        thread_.join_all_within(thread_join_);
    }

    std::expected<void, std::string> disable_interfaces(const std::vector<InterfaceKind>& kinds) override {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->finished) return std::unexpected(std::string(daemon_shut_down));
        // The socket is IPv4 only, so IPv6 interfaces are never used anyway.
        if (std::ranges::find(kinds, InterfaceKind::Ipv4Loopback) != kinds.end()) {
            state_->loopback_disabled = true;
            // Making the rescan due now and waking the loop drops the loopback membership in the
            // next turn.
            state_->next_scan = Clock::now();
            state_->wake();
        }
        return {};
    }

    std::expected<std::shared_ptr<Channel<MonitorEvent>>, std::string> monitor() override {
        std::lock_guard lock(state_->mutex);
        // Every call returns the same channel, shared by all callers.
        if (state_->stopping || state_->finished) return std::unexpected(std::string(daemon_shut_down));
        return state_->monitor;
    }

    std::expected<std::shared_ptr<Channel<ServiceEvent>>, std::string> browse(std::string_view service_type) override {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->finished) return std::unexpected(std::string(daemon_shut_down));
        auto type = dns::name_from_text(service_type);
        // Needs at least two labels of at most 63 bytes each, so "_x._tcp.local." passes and
        // "local." fails.
        if (type.labels.size() < 2 ||
            std::ranges::any_of(type.labels, [](const std::string& l) { return l.size() > dns::max_label_bytes; })) {
            return std::unexpected("not a service type: " + std::string(service_type));
        }
        Browse browse;
        browse.type = type;
        browse.type_text = dns::name_text(type);
        browse.type_key = dns::name_key(type);
        browse.events = std::make_shared<Channel<ServiceEvent>>();
        // Due now, so the woken loop sends the first PTR query in its next turn.
        browse.next_query = Clock::now();
        auto events = browse.events;
        state_->browses.push_back(std::move(browse));
        state_->wake();
        return events;
    }

    std::expected<std::shared_ptr<Channel<ShutdownStatus>>, std::string> shutdown() override {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->finished) return std::unexpected(std::string(daemon_shut_down));
        // Only raises the flag. serve sees it at the top of its next turn, and run then calls
        // finish, which sends the status.
        state_->stopping = true;
        state_->wake();
        return state_->status;
    }

private:
    std::shared_ptr<State> state_;
    std::chrono::milliseconds thread_join_;
    platform::WorkerThreads thread_;
};

}  // namespace

// Sets the socket up in order: open, share the port, bind on every address, request interface and
// TTL data for received packets, and set the outgoing multicast TTL to 255. Then the eventfd is
// created. Any failure returns its error text, and the thread starts only after every step
// succeeds. Interfaces are joined in the thread's first turn, because next_scan is set to now.
std::expected<std::unique_ptr<MdnsResponder>, std::string> start_socket_responder(
    std::uint16_t port, std::chrono::milliseconds thread_join) {
    auto state = std::make_shared<State>();
    state->port = port;
    state->sock = platform::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!state->sock) return std::unexpected(errno_text("failed to open a UDP socket", errno));
    int on = 1;
    int off = 0;
    int ttl = 255;
    // Other mDNS responders on this machine share the port.
    if (::setsockopt(state->sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(state->sock.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
        return std::unexpected(errno_text("failed to share the mDNS port", errno));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(state->sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return std::unexpected(errno_text("failed to bind UDP port " + std::to_string(port), errno));
    }
    if (::setsockopt(state->sock.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        ::setsockopt(state->sock.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
        ::setsockopt(state->sock.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        return std::unexpected(errno_text("failed to set up the mDNS socket", errno));
    }
    // Only groups this socket joined, not those of every socket on the machine.
    ::setsockopt(state->sock.get(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    state->wake_fd = platform::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!state->wake_fd) return std::unexpected(errno_text("failed to create an event descriptor", errno));
    state->next_scan = Clock::now();
    return std::make_unique<SocketResponder>(std::move(state), thread_join);
}

}  // namespace quinlet::player::discovery
