/*
 * Builds DNS wire-format packets by hand and checks what parse_message, build_query and the name
 * helpers make of them. Small writers append big-endian fields to a byte vector. full_answer
 * combines them into one compressed mDNS-style response whose names point back into earlier names
 * and into record data. One test reads that response field by field, and another cuts it at every
 * length. A table of malformed packets, each a 12-byte header plus one defect, must all be
 * refused.
 */
#include "player/discovery/dns_message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quinlet::player::discovery::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends v as two bytes, high byte first, because DNS fields are big-endian; 8443 (0x20FB)
// becomes 0x20, 0xFB.
void u16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// Writes the high half before the low half, so the four bytes stay big-endian.
void u32(Bytes& b, std::uint32_t v) {
    u16(b, v >> 16);
    u16(b, v & 0xFFFF);
}
// Each part gets its length as one leading byte. With terminate false the caller must end the name
// itself, usually with a pointer. TXT data reuses this writer, since TXT strings are
// length-prefixed the same way.
void labels(Bytes& b, std::initializer_list<std::string> parts, bool terminate = true) {
    for (const auto& p : parts) {
        b.push_back(static_cast<std::uint8_t>(p.size()));
        b.insert(b.end(), p.begin(), p.end());
    }
    // The zero byte is the empty root label that ends an uncompressed name.
    if (terminate) b.push_back(0);
}
// Setting the top two bits marks a compression pointer, and the other 14 bits hold the offset, so
// offsets reach at most 0x3FFF.
void pointer(Bytes& b, unsigned offset) { u16(b, 0xC000 | offset); }
// Writes the 12-byte header: ID 0, the flags, then the question, answer, authority and additional
// counts. The default 0x8400 sets the response and authoritative-answer bits. Names written right
// after the header therefore start at offset 12.
Bytes header(unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0, unsigned flags = 0x8400) {
    Bytes b;
    u16(b, 0);
    u16(b, flags);
    u16(b, qd);
    u16(b, an);
    u16(b, ns);
    u16(b, ar);
    return b;
}
// Type, class, TTL and the data length of a record whose name was just written.
void record_head(Bytes& b, unsigned type, unsigned rclass, std::uint32_t ttl, unsigned rdlength) {
    u16(b, type);
    u16(b, rclass);
    u32(b, ttl);
    u16(b, rdlength);
}

// One answer of the shape a responder sends: PTR, then SRV, TXT and A in the
// additional section, every later name compressed against earlier ones.
Bytes full_answer() {
    // No question, one answer (the PTR) and three additional records.
    Bytes b = header(0, 1, 0, 3);
    const unsigned type_at = static_cast<unsigned>(b.size());  // "_quinlet._tcp.local."
    labels(b, {"_quinlet", "_tcp", "local"});
    record_head(b, type_ptr, 1, 4500, 0);
    // Remembers where the rdlength field sits, so it can be filled in once the data has been
    // written.
    std::size_t rdlen_at = b.size() - 2;
    const unsigned instance_at = static_cast<unsigned>(b.size());
    labels(b, {"My Runtime"}, false);
    // The instance name ends by pointing at the service type, which gives "My
    // Runtime._quinlet._tcp.local.".
    pointer(b, type_at);
    // Only the low byte is patched, which holds because each record's data here stays under 256
    // bytes; for the PTR it is 1 + 10 + 2 = 13.
    b[rdlen_at + 1] = static_cast<std::uint8_t>(b.size() - rdlen_at - 2);

    pointer(b, instance_at);
    // Class 0x8001 is IN with the top bit set, the mDNS cache-flush bit that the test expects to
    // be split off from rclass.
    record_head(b, type_srv, 0x8001, 120, 0);
    rdlen_at = b.size() - 2;
    // Priority and weight are zero, and the port follows them.
    u16(b, 0);
    u16(b, 0);
    u16(b, 8443);
    const unsigned host_at = static_cast<unsigned>(b.size());
    labels(b, {"host"}, false);
    // "_quinlet" takes 9 bytes and "_tcp" takes 5, so "local" starts 14 bytes after type_at.
    pointer(b, type_at + 14);  // "local."
    b[rdlen_at + 1] = static_cast<std::uint8_t>(b.size() - rdlen_at - 2);

    pointer(b, instance_at);
    record_head(b, type_txt, 0x8001, 4500, 0);
    rdlen_at = b.size() - 2;
    labels(b, {"version=1", "InstanceId"}, false);
    b[rdlen_at + 1] = static_cast<std::uint8_t>(b.size() - rdlen_at - 2);

    // The A record's owner points into the SRV record's data, so the reader must follow pointers
    // into record data and not only into owner names.
    pointer(b, host_at);
    record_head(b, type_a, 0x8001, 120, 4);
    b.insert(b.end(), {10, 0, 0, 7});
    return b;
}

TEST(DnsMessage, ReadsACompressedResponse) {
    auto msg = parse_message(full_answer());
    ASSERT_TRUE(msg) << msg.error();
    EXPECT_TRUE(msg->is_response());
    ASSERT_EQ(msg->answers.size(), 1u);
    ASSERT_EQ(msg->additionals.size(), 3u);

    const auto& ptr = msg->answers[0];
    EXPECT_EQ(name_text(ptr.name), "_quinlet._tcp.local.");
    EXPECT_EQ(name_text(std::get<Name>(ptr.data)), "My Runtime._quinlet._tcp.local.");
    // The PTR was written with plain class 1, so it has no cache-flush bit.
    EXPECT_FALSE(ptr.cache_flush);

    const auto& srv = msg->additionals[0];
    EXPECT_EQ(name_text(srv.name), "My Runtime._quinlet._tcp.local.");
    EXPECT_TRUE(srv.cache_flush);
    EXPECT_EQ(srv.rclass, class_in);
    EXPECT_EQ(std::get<SrvData>(srv.data).port, 8443);
    EXPECT_EQ(name_text(std::get<SrvData>(srv.data).target), "host.local.");

    EXPECT_EQ(std::get<TxtStrings>(msg->additionals[1].data), (TxtStrings{"version=1", "InstanceId"}));
    EXPECT_EQ(name_text(msg->additionals[2].name), "host.local.");
    EXPECT_EQ(std::get<Ipv4Bytes>(msg->additionals[2].data), (Ipv4Bytes{10, 0, 0, 7}));
}

TEST(DnsMessage, QueryRoundTrips) {
    // Whatever build_query writes must parse back with the response bit clear and the questions in
    // their original order.
    auto query = build_query({{name_from_text("_quinlet._tcp.local."), type_ptr, class_in},
                              {name_from_text("host.local."), type_a, class_in}});
    auto msg = parse_message(query);
    ASSERT_TRUE(msg) << msg.error();
    EXPECT_FALSE(msg->is_response());
    ASSERT_EQ(msg->questions.size(), 2u);
    EXPECT_EQ(name_text(msg->questions[0].name), "_quinlet._tcp.local.");
    EXPECT_EQ(msg->questions[1].type, type_a);
}

TEST(DnsMessage, NamesCompareWithoutAsciiCase) {
    EXPECT_EQ(name_key(name_from_text("_Quinlet._TCP.Local.")), name_key(name_from_text("_quinlet._tcp.local.")));
    // A dot inside a label is not a label boundary.
    Name dotted{{"a.b", "local"}};
    // A label that contains a dot keys differently from two labels, so keys must keep label
    // boundaries.
    EXPECT_NE(name_key(dotted), name_key(name_from_text("a.b.local.")));
    // is_child_of holds only for a name exactly one label below the parent, compared without case;
    // the next line, two labels below, fails.
    EXPECT_TRUE(is_child_of(name_from_text("X._quinlet._tcp.local."), name_from_text("_QUINLET._tcp.local.")));
    EXPECT_FALSE(is_child_of(name_from_text("a.X._quinlet._tcp.local."), name_from_text("_quinlet._tcp.local.")));
}

// One malformed packet and the label printed if it is wrongly accepted.
struct Hostile {
    const char* what;
    Bytes packet;
};

std::vector<Hostile> hostile_packets() {
    std::vector<Hostile> cases;
    {
        // The name starts at offset 12, right after the header, so pointer 12 is its own position.
        Bytes b = header(1, 0);
        pointer(b, 12);  // points at itself
        u16(b, type_a);
        u16(b, 1);
        cases.push_back({"pointer to itself", b});
    }
    {
        Bytes b = header(1, 0);
        // The label fills offsets 12 and 13, and the pointer at 14 jumps back to 12, so following
        // it never ends.
        labels(b, {"a"}, false);
        pointer(b, 12);  // back to the start of its own run: a loop through "a"
        u16(b, type_a);
        u16(b, 1);
        cases.push_back({"loop through a label", b});
    }
    {
        // The pointer, type and class fill offsets 12 to 17, so offset 18 holds the well-formed
        // name "x."; the packet must fail only because the pointer points forward.
        Bytes b = header(1, 0);
        pointer(b, 18);  // forward, to a valid name
        u16(b, type_a);
        u16(b, 1);
        labels(b, {"x"});
        cases.push_back({"forward pointer", b});
    }
    {
        Bytes b = header(1, 0);
        // 0x3FFF is the largest offset a pointer can hold, and it lies far past this packet's end.
        pointer(b, 0x3FFF);
        u16(b, type_a);
        u16(b, 1);
        cases.push_back({"pointer out of range", b});
    }
    {
        Bytes b = header(1, 0);
        b.push_back(0xC0);  // half a pointer at the end
        cases.push_back({"truncated pointer", b});
    }
    {
        Bytes b = header(1, 0);
        b.push_back(64);  // 0x40: neither a label of at most 63 bytes nor a pointer
        b.insert(b.end(), 64, 'a');
        b.push_back(0);
        u16(b, type_a);
        u16(b, 1);
        cases.push_back({"label longer than 63", b});
    }
    {
        Bytes b = header(1, 0);
        // Five 63-byte labels take 5 × 64 = 320 bytes, 321 with the terminating zero, which is
        // past the 255-byte limit even though each label is legal.
        for (int i = 0; i < 5; ++i) labels(b, {std::string(63, 'a')}, false);
        b.push_back(0);
        u16(b, type_a);
        u16(b, 1);
        cases.push_back({"name longer than 255", b});
    }
    {
        Bytes b = header(1, 0);
        labels(b, {"abc"}, false);  // no terminating zero before the end
        cases.push_back({"name runs off the packet", b});
    }
    {
        Bytes b = header(0, 1);
        labels(b, {"h", "local"});
        // The rdlength claims 40 bytes of data, but only 4 follow.
        record_head(b, type_a, 1, 120, 40);
        b.insert(b.end(), {10, 0, 0, 1});
        cases.push_back({"record data past the packet", b});
    }
    {
        Bytes b = header(0, 1);
        labels(b, {"h", "local"});
        // The type and class are present, but the TTL and data length are not.
        u16(b, type_a);
        u16(b, 1);
        cases.push_back({"truncated record head", b});
    }
    {
        Bytes b = header(0, 1);
        labels(b, {"h", "local"});
        // An A record's data must be exactly 4 bytes.
        record_head(b, type_a, 1, 120, 3);
        b.insert(b.end(), {10, 0, 0});
        cases.push_back({"A record of 3 bytes", b});
    }
    {
        Bytes b = header(0, 1);
        labels(b, {"h", "local"});
        record_head(b, type_txt, 1, 120, 3);
        // The first string claims 5 bytes, but the record holds only 2 more.
        b.insert(b.end(), {5, 'a', 'b'});
        cases.push_back({"TXT string past its record", b});
    }
    {
        Bytes b = header(0, 1);
        labels(b, {"t", "local"});
        // With rdlength 2 the record ends after the "x" label, but the name needs 9 bytes, so
        // names in record data must be bounded by the record's own length.
        record_head(b, type_ptr, 1, 120, 2);
        labels(b, {"x", "local"});  // the name goes on past the 2 declared bytes
        cases.push_back({"PTR name past its record", b});
    }
    {
        Bytes b = header(0, 1);
        labels(b, {"t", "local"});
        record_head(b, type_srv, 1, 120, 5);
        // SRV data starts with 6 fixed bytes (priority, weight and port) before the target, so 5
        // bytes cannot hold it.
        b.insert(b.end(), {0, 0, 0, 0, 1});
        cases.push_back({"SRV shorter than its fixed part", b});
    }
    {
        // The counts promise 65535 records in each of three sections, but only one record follows.
        Bytes b = header(0, 65535, 65535, 65535);
        labels(b, {"h", "local"});
        record_head(b, type_a, 1, 120, 4);
        b.insert(b.end(), {10, 0, 0, 1});
        cases.push_back({"huge counts", b});
    }
    {
        Bytes b = header(65535, 0);
        cases.push_back({"huge question count, no questions", b});
    }
    {
        Bytes b = header(0, 0);
        // One byte short of the 12-byte header.
        b.resize(11);
        cases.push_back({"short header", b});
    }
    {
        // A strictly backwards chain of pointers, parked in the data of an unknown type.
        Bytes b = header(0, 2);
        labels(b, {"p"});
        // Type 99 matches none of the types the tests decode. Its data length covers the 3-byte
        // name "a." and 200 two-byte pointers.
        record_head(b, 99, 1, 120, 3 + 2 * 200);
        unsigned previous = static_cast<unsigned>(b.size());
        labels(b, {"a"});
        // Each pointer targets the one before it, and the first targets "a.", so every jump goes
        // strictly backwards and no loop exists.
        for (int i = 0; i < 200; ++i) {
            unsigned here = static_cast<unsigned>(b.size());
            pointer(b, previous);
            previous = here;
        }
        // This owner name takes 201 jumps to reach "a.". With no forward pointer and no loop, only
        // a cap on the number of jumps can make the reader refuse it.
        pointer(b, previous);
        record_head(b, type_a, 1, 120, 4);
        b.insert(b.end(), {10, 0, 0, 1});
        cases.push_back({"chain of 200 pointers", b});
    }
    return cases;
}

// Every case must come back as an error, not as a message.
TEST(DnsMessage, RefusesHostilePackets) {
    for (const auto& c : hostile_packets()) {
        auto msg = parse_message(c.packet);
        EXPECT_FALSE(msg) << c.what;
    }
}

TEST(DnsMessage, TruncationAnywhereIsRefusedNotOverread) {
    auto good = full_answer();
    ASSERT_TRUE(parse_message(good));
    // Each prefix, from empty up to one byte short, must fail, so every count and length read is
    // checked against the bytes that remain.
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(parse_message(cut)) << "cut at " << n;
    }
}

}  // namespace
}  // namespace quinlet::player::discovery::dns
