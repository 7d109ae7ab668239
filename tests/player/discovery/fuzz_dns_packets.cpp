// Outside mDNS packets through the DNS message reader and the responder's packet handler.
// The input is a series of packets, each led by a two-byte length. Beyond not crashing: the
// handler's tables keep their bounds, and what it reports is well formed.
#include <cstdio>
#include <cstdlib>

// The packet handler lives inside the responder's source file.
#include "player/discovery/mdns_socket_responder.cpp"

namespace {

using namespace quinlet::player::discovery;

// Aborting makes the fuzzer report the input as a crash, after the broken property has been
// printed.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void check_name(const dns::Name& name) {
    // Starts at 1 for the zero byte that ends every name; each label then adds its length byte and
    // its bytes, so "a.local." counts 1 + 2 + 6 = 9.
    std::size_t wire = 1;
    for (const auto& label : name.labels) {
        require(!label.empty() && label.size() <= dns::max_label_bytes, "labels are 1 to 63 bytes");
        wire += 1 + label.size();
    }
    require(wire <= dns::max_name_wire_bytes, "names are at most 255 bytes on the wire");
}

// Checks every name the reader produced, and that each of the four decoded record types carries
// the matching data alternative. Names inside PTR and SRV data are checked as well.
void check_message(const dns::Message& message) {
    for (const auto& q : message.questions) check_name(q.name);
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const auto& r : *section) {
            check_name(r.name);
            if (r.type == dns::type_ptr)
                require(std::holds_alternative<dns::Name>(r.data), "a PTR record holds a name");
            if (r.type == dns::type_srv)
                require(std::holds_alternative<dns::SrvData>(r.data), "an SRV record holds its data");
            if (r.type == dns::type_txt)
                require(std::holds_alternative<dns::TxtStrings>(r.data), "a TXT record holds strings");
            if (r.type == dns::type_a)
                require(std::holds_alternative<dns::Ipv4Bytes>(r.data), "an A record holds 4 bytes");
            if (const auto* name = std::get_if<dns::Name>(&r.data)) check_name(*name);
            if (const auto* srv = std::get_if<dns::SrvData>(&r.data)) check_name(srv->target);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A single browse for the service type gives the handler an instance table to fill, so its
    // bounds and events can be checked afterwards.
    State state;
    Browse browse;
    browse.type = dns::name_from_text("_quinlet._tcp.local.");
    browse.type_text = dns::name_text(browse.type);
    browse.type_key = dns::name_key(browse.type);
    browse.events = std::make_shared<Channel<ServiceEvent>>();
    state.browses.push_back(browse);

    auto now = Clock::now();
    std::size_t at = 0;
    while (at + 2 <= size) {
        // Reads each packet's length big-endian from two bytes and clamps it to what remains, so
        // the last packet may be shorter than stated; a lone trailing byte is ignored.
        std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        length = std::min(length, size - at);
        std::span<const std::uint8_t> packet(data + at, length);
        at += length;
        // The handler gets every packet, whether or not it parsed, so its own handling of bad
        // packets is exercised too.
        if (auto parsed = dns::parse_message(packet)) check_message(*parsed);
        state.handle_packet(packet, now);
        // Moves the clock 300 ms per packet, so the handler sees time pass across the series.
        now += 300ms;
    }

    require(state.hosts.size() <= max_hosts, "hosts stay bounded");
    for (const auto& [key, host] : state.hosts)
        require(host.addresses.size() <= max_addresses_per_host, "addresses stay bounded");
    for (const auto& b : state.browses) {
        require(b.instances.size() <= max_instances_per_browse, "instances stay bounded");
        for (const auto& [key, inst] : b.instances) {
            require(is_valid_utf8(inst.full_name), "instance names are UTF-8");
            require(dns::is_child_of(inst.name, b.type), "instances belong to the browsed type");
        }
        // Closing first lets the drain below end once the queued events run out; the loop stops at
        // the first result that is not an event.
        b.events->close();
        for (;;) {
            auto event = b.events->try_receive();
            auto* item = std::get_if<ServiceEvent>(&event);
            if (!item) break;
            if (const auto* resolved = std::get_if<ServiceResolved>(item)) {
                require(!resolved->addresses.empty(), "a resolved service has an address");
                require(is_valid_utf8(resolved->full_name), "a resolved service's name is UTF-8");
            }
        }
    }
    return 0;
}
