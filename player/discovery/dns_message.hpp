#pragma once
// DNS wire format (RFC 1035) as mDNS uses it (RFC 6762): reading answers from
// untrusted peers with every bound checked, and writing queries.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quinlet::player::discovery::dns {

inline constexpr std::uint16_t type_a = 1;
inline constexpr std::uint16_t type_ptr = 12;
inline constexpr std::uint16_t type_txt = 16;
inline constexpr std::uint16_t type_srv = 33;
inline constexpr std::uint16_t class_in = 1;

inline constexpr std::size_t max_label_bytes = 63;
inline constexpr std::size_t max_name_wire_bytes = 255;

// Labels hold raw bytes; a label may contain '.' or any other byte.
struct Name {
    std::vector<std::string> labels;
    bool operator==(const Name&) const = default;
};

// Parses "a.b.c." style text (no escapes) into labels; empty labels are skipped.
Name name_from_text(std::string_view text);
// Labels joined by '.', with a final '.'.
std::string name_text(const Name& name);
// A map key that compares names the DNS way (ASCII case-insensitive, label by label).
std::string name_key(const Name& name);
// True when `name` is `suffix` with exactly one more label in front.
bool is_child_of(const Name& name, const Name& suffix);

struct Question {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t qclass = class_in;
};

struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
};

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using TxtStrings = std::vector<std::string>;
// Types we do not use keep no data.
using RecordData = std::variant<std::monostate, Ipv4Bytes, Name, SrvData, TxtStrings>;

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t rclass = 0;  // without the cache-flush bit
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    RecordData data;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    bool is_response() const { return (flags & 0x8000) != 0; }
    unsigned opcode() const { return (flags >> 11) & 0xF; }
    unsigned rcode() const { return flags & 0xF; }
};

// Any malformation rejects the whole packet; the error says what and where.
std::expected<Message, std::string> parse_message(std::span<const std::uint8_t> packet);

// A query with id 0 and no flags, as a multicast querier sends it.
std::vector<std::uint8_t> build_query(const std::vector<Question>& questions);

}  // namespace quinlet::player::discovery::dns
