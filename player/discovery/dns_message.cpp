/*
 * Parses DNS packets into a Message of questions plus answer, authority and additional records,
 * and builds uncompressed query packets. A private Reader walks the packet with a single position.
 * The header counts drive the question loop and read_records, which reads each record's name,
 * fixed fields and data length. read_rdata then decodes A, PTR, SRV and TXT data and skips other
 * types. Reader::name follows compression pointers but advances the position only over the bytes
 * the name takes in place. name_key gives the case-insensitive form that is_child_of compares.
 * Each parse error is a text naming the byte offset where parsing stopped.
 */
#include "player/discovery/dns_message.hpp"

#include <algorithm>

#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player::discovery::dns {
namespace {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> packet) : data_(packet) {}

    std::size_t pos() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }

    // Values are big-endian. On a short read the output and the position stay unchanged and false
    // is returned.
    bool u16(std::uint16_t& out) {
        if (remaining() < 2) return false;
        out = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& out) {
        if (remaining() < 4) return false;
        out = (std::uint32_t{data_[pos_]} << 24) | (std::uint32_t{data_[pos_ + 1]} << 16) |
              (std::uint32_t{data_[pos_ + 2]} << 8) | std::uint32_t{data_[pos_ + 3]};
        pos_ += 4;
        return true;
    }
    // skip does not check bounds; callers only skip lengths already checked against the packet.
    void skip(std::size_t n) { pos_ += n; }

    // Reads a possibly compressed name. Bytes read in place must lie before `limit`.
    // Each pointer must land before the start of the run of labels it ends, so every
    // jump goes strictly backwards and loops cannot happen.
    std::expected<Name, std::string> name(std::size_t limit) {
        Name out;
        std::size_t cursor = pos_;
        std::size_t run_start = pos_;
        // end_in_place is where the position resumes: after the zero byte when no pointer was
        // followed, otherwise just past the first pointer's two bytes.
        std::size_t end_in_place = 0;
        bool jumped = false;
        std::size_t jumps = 0;
        std::size_t wire = 1;  // the final zero byte
        while (true) {
            // Before any jump the name must stay inside limit (the record data when called from
            // read_rdata); after a jump it may read anywhere in the packet.
            std::size_t bound = jumped ? data_.size() : limit;
            if (cursor >= bound) return std::unexpected(at("name runs past its record", cursor));
            std::uint8_t len = data_[cursor];
            if ((len & 0xC0) == 0xC0) {
                if (cursor + 1 >= bound) return std::unexpected(at("truncated name pointer", cursor));
                // The offset is the low 14 bits of the two bytes; for example, 0xC0 0x0C points to
                // byte 12.
                std::size_t target = (std::size_t{len & 0x3Fu} << 8) | data_[cursor + 1];
                // run_start is the start of the labels just read, so a run at 40 may point to 12,
                // and from there only to bytes below 12.
                if (target >= run_start) return std::unexpected(at("name pointer does not point backwards", cursor));
                // A real name has at most 127 labels; chains of pointers beyond that are hostile.
                if (++jumps > 127) return std::unexpected(at("too many name pointers", cursor));
                if (!jumped) end_in_place = cursor + 2;
                jumped = true;
                run_start = target;
                cursor = target;
                continue;
            }
            if ((len & 0xC0) != 0) return std::unexpected(at("unknown label type", cursor));
            if (len == 0) {
                if (!jumped) end_in_place = cursor + 1;
                break;
            }
            if (cursor + 1 + len > bound) return std::unexpected(at("label runs past its record", cursor));
            // wire counts each length byte and label plus the final zero; for example, "a.local"
            // takes 1+1+1+5+1 = 9 bytes.
            wire += 1 + std::size_t{len};
            if (wire > max_name_wire_bytes) return std::unexpected(at("name longer than 255 bytes", cursor));
            // Labels are copied as raw bytes, so a dot or any other byte inside a label stays
            // inside it.
            out.labels.emplace_back(reinterpret_cast<const char*>(data_.data() + cursor + 1), len);
            cursor += 1 + len;
        }
        pos_ = end_in_place;
        return out;
    }

    std::string at(std::string_view what, std::size_t where) const {
        return std::string(what) + " at byte " + std::to_string(where);
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

std::expected<RecordData, std::string> read_rdata(Reader& in, std::uint16_t type, std::size_t end,
                                                  std::span<const std::uint8_t> packet) {
    std::size_t start = in.pos();
    // end was checked against the packet by the caller, so length fits and the A and TXT branches
    // may index the packet directly.
    std::size_t length = end - start;
    switch (type) {
        case type_a: {
            if (length != 4) return std::unexpected(in.at("A record is not 4 bytes", start));
            Ipv4Bytes bytes{packet[start], packet[start + 1], packet[start + 2], packet[start + 3]};
            in.skip(4);
            return bytes;
        }
        case type_ptr: {
            auto target = QUINLET_TRY(in.name(end));
            // The target name must fill the record data exactly.
            if (in.pos() != end) return std::unexpected(in.at("PTR record has trailing bytes", start));
            return target;
        }
        case type_srv: {
            SrvData srv;
            // Seven bytes is the least an SRV can take: three 16-bit fields and a one-byte root
            // name, which is why the u16 results need no check.
            if (length < 7) return std::unexpected(in.at("SRV record too short", start));
            in.u16(srv.priority);
            in.u16(srv.weight);
            in.u16(srv.port);
            srv.target = QUINLET_TRY(in.name(end));
            if (in.pos() != end) return std::unexpected(in.at("SRV record has trailing bytes", start));
            return srv;
        }
        case type_txt: {
            TxtStrings strings;
            std::size_t cursor = start;
            while (cursor < end) {
                // Each TXT string is one length byte followed by that many bytes. A zero length
                // gives an empty string, and a string ending exactly at end finishes the loop.
                std::size_t len = packet[cursor];
                if (cursor + 1 + len > end) return std::unexpected(in.at("TXT string runs past its record", cursor));
                strings.emplace_back(reinterpret_cast<const char*>(packet.data() + cursor + 1), len);
                cursor += 1 + len;
            }
            // The loop reads through its own cursor, so the Reader is advanced over the whole data
            // at once.
            in.skip(length);
            return strings;
        }
        // Unknown types still produce a record, with empty monostate data.
        default: in.skip(length); return std::monostate{};
    }
}

std::expected<void, std::string> read_records(Reader& in, std::uint16_t count, std::vector<Record>& out,
                                              std::span<const std::uint8_t> packet) {
    // A record takes at least 11 bytes, so a huge count runs out of packet quickly.
    out.reserve(std::min<std::size_t>(count, in.remaining() / 11));
    for (std::uint16_t i = 0; i < count; ++i) {
        Record record;
        std::size_t start = in.pos();
        record.name = QUINLET_TRY(in.name(in.size()));
        std::uint16_t rclass = 0;
        std::uint16_t rdlength = 0;
        if (!in.u16(record.type) || !in.u16(rclass) || !in.u32(record.ttl) || !in.u16(rdlength)) {
            return std::unexpected(in.at("truncated record", start));
        }
        // The top bit of the class is the mDNS cache-flush flag; it is split off so rclass holds
        // only the class value.
        record.cache_flush = (rclass & 0x8000) != 0;
        record.rclass = rclass & 0x7FFF;
        // Checked before end is formed, so read_rdata may rely on end lying inside the packet.
        if (rdlength > in.remaining()) return std::unexpected(in.at("record data runs past the packet", start));
        record.data = QUINLET_TRY(read_rdata(in, record.type, in.pos() + rdlength, packet));
        out.push_back(std::move(record));
    }
    return {};
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

Name name_from_text(std::string_view text) {
    Name out;
    std::size_t start = 0;
    // start may equal text.size(), so a last label without a trailing dot is still taken.
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        // Empty pieces are skipped, so "a..b." gives labels a and b, and "" or "." gives the root
        // name.
        if (dot > start) out.labels.emplace_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

std::string name_text(const Name& name) {
    std::string out;
    for (const auto& label : name.labels) {
        out += label;
        out += '.';
    }
    // The root name has no labels and prints as a single dot.
    return out.empty() ? "." : out;
}

std::string name_key(const Name& name) {
    std::string out;
    for (const auto& label : name.labels) {
        // The length byte keeps label boundaries in the key, so one label "a.b" and the two labels
        // "a" and "b" give different keys. Lowering makes keys ignore ASCII case.
        out += static_cast<char>(label.size());
        out += text::ascii_lower(label);
    }
    return out;
}

bool is_child_of(const Name& name, const Name& suffix) {
    // Only a name with exactly one more label than suffix counts: "x._quinlet._tcp.local." is a
    // child of "_quinlet._tcp.local.", but a name two labels longer is not.
    if (name.labels.size() != suffix.labels.size() + 1) return false;
    Name tail;
    tail.labels.assign(name.labels.begin() + 1, name.labels.end());
    return name_key(tail) == name_key(suffix);
}

std::expected<Message, std::string> parse_message(std::span<const std::uint8_t> packet) {
    Reader in(packet);
    Message msg;
    std::uint16_t counts[4] = {};
    if (!in.u16(msg.id) || !in.u16(msg.flags) || !in.u16(counts[0]) || !in.u16(counts[1]) || !in.u16(counts[2]) ||
        !in.u16(counts[3])) {
        return std::unexpected(std::string("packet shorter than a DNS header"));
    }
    // A question takes at least 5 bytes (root name, type and class), which bounds the reservation
    // by the packet rather than by the header count.
    msg.questions.reserve(std::min<std::size_t>(counts[0], in.remaining() / 5));
    for (std::uint16_t i = 0; i < counts[0]; ++i) {
        Question q;
        std::size_t start = in.pos();
        q.name = QUINLET_TRY(in.name(in.size()));
        if (!in.u16(q.type) || !in.u16(q.qclass)) return std::unexpected(in.at("truncated question", start));
        // In a question, the top class bit asks for a unicast response; it is cleared so qclass
        // holds only the class.
        q.qclass &= 0x7FFF;  // the unicast-response bit
        msg.questions.push_back(std::move(q));
    }
    // The three record sections follow the questions in this order, and each read continues where
    // the previous one stopped.
    QUINLET_TRY(read_records(in, counts[1], msg.answers, packet));
    QUINLET_TRY(read_records(in, counts[2], msg.authorities, packet));
    QUINLET_TRY(read_records(in, counts[3], msg.additionals, packet));
    return msg;
}

std::vector<std::uint8_t> build_query(const std::vector<Question>& questions) {
    std::vector<std::uint8_t> out;
    // The id, the flags and the three record counts are zero; only the question count is set.
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, static_cast<std::uint16_t>(questions.size()));
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    for (const auto& q : questions) {
        for (const auto& label : q.name.labels) {
            // Labels longer than max_label_bytes are cut to that length. Names are written without
            // compression and end with a zero byte.
            std::size_t len = std::min(label.size(), max_label_bytes);
            out.push_back(static_cast<std::uint8_t>(len));
            out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(len));
        }
        out.push_back(0);
        put_u16(out, q.type);
        put_u16(out, q.qclass);
    }
    return out;
}

}  // namespace quinlet::player::discovery::dns
