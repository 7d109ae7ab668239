/*
 * Turns the host part of a URL into its serialised form. parse_host picks the path: bracketed text
 * goes to the IPv6 parser, and hosts of non-special schemes are checked for forbidden bytes and
 * then percent-encoded. All other hosts are percent-decoded, mapped to ASCII by domain_to_ascii
 * and, when the last label looks numeric, parsed again as IPv4. The mapping uses one ICU UTS #46
 * object, created on first use and shared by every later call. Each failure comes back as a
 * UrlError whose reason names the rule that was broken.
 */
#include "platform/url/url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/url/percent_encoding.hpp"
#include "text/text.hpp"

namespace quinlet::platform::url_detail {

namespace {

// Wraps a reason text as the error alternative that every parser here returns.
std::unexpected<UrlError> fail(const char* reason) { return std::unexpected(UrlError{reason}); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for a byte that is_hex accepts: OR-ing 0x20 folds 'A'–'F' onto 'a'–'f', so 'C'
// and 'c' both give 12.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The bytes no host may contain; '%' is absent, so an opaque host may keep its percent-escapes.
bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

// A domain, checked after decoding and mapping, also refuses every C0 control, '%' and DEL.
bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Always returns at least one part and keeps empty parts: "" gives {""}, "a..b" gives {"a", "",
// "b"} and "a." gives {"a", ""}.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Large enough to tell "out of range" from any valid part without overflowing.
constexpr std::uint64_t ipv4_saturated = std::uint64_t{1} << 40;

// Reads one IPv4 part: "0x" or "0X" selects hex, any other leading '0' followed by more digits
// selects octal, and everything else is decimal. "0x1F" gives 31, "017" gives 15, "08" fails
// because 8 is no octal digit, and a bare "0x" gives 0; an empty part gives nothing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit;
        if (radix == 16 && is_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Clamping at 2^40 keeps value * 16 below 2^45, so long digit runs never wrap, while the
        // result still exceeds every limit parse_ipv4 accepts (at most 2^32 - 1).
        if (value > ipv4_saturated) value = ipv4_saturated;
    }
    return value;
}

// Decides whether a host must be parsed as IPv4. One trailing empty label is ignored unless it is
// the only label; then the last label counts if it is all digits or reads as an IPv4 number.
// "example.0x1" and "1.2.3.4." give true, "foo.bar" gives false.
bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_digit(c);
        // An all-digit label counts even when parse_ipv4_number refuses it, so "foo.09" goes on to
        // parse_ipv4 and fails there instead of becoming a domain.
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    // As in ends_in_a_number, one trailing dot is allowed, so "1.2.3.4." has four parts.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4-too-many-parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return fail("IPv4-non-numeric-part");
        numbers.push_back(*number);
    }
    // Every part but the last must fit in one byte; the last part fills all remaining bytes, so
    // with n parts it must be below 256^(5-n).
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("IPv4-out-of-range-part");
    }
    std::uint64_t last = numbers.back();
    if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("IPv4-out-of-range-part");
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

// Parses the text between the brackets into eight 16-bit pieces and writes them back in canonical
// form. at() returns -1 past the end, so every look-ahead stays in bounds, and compress records
// the piece index where "::" stood.
std::expected<std::string, UrlError> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading ':' is valid only as part of "::".
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail("IPv6-invalid-compression");
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return fail("IPv6-too-many-pieces");
        if (at(p) == ':') {
            if (compress) return fail("IPv6-multiple-compression");
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A piece takes at most four hex digits; a fifth digit falls through to the
        // invalid-code-point branch below.
        while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
            // A '.' after the digits means they began a dotted IPv4 tail, so the pointer rewinds
            // to read them again in decimal. The tail fills two pieces, so it may start no later
            // than piece 6.
            p -= length;
            if (piece > 6) return fail("IPv4-in-IPv6-too-many-pieces");
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail("IPv4-in-IPv6-invalid-code-point");
                    }
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return fail("IPv4-in-IPv6-invalid-code-point");
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail("IPv4-in-IPv6-invalid-code-point");
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
            break;
        } else if (at(p) == ':') {
            ++p;
            // A ':' as the very last character would leave a piece unfinished.
            if (at(p) == -1) return fail("IPv6-invalid-code-point");
        } else if (at(p) != -1) {
            return fail("IPv6-invalid-code-point");
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after the "::" to the end of the array and leaves zeros in the gap;
    // for "::1", the 1 stored at piece 1 ends up at piece 7. Without "::", all eight pieces must
    // be given.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("IPv6-too-few-pieces");
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> run_start;
    // Starting at 1 with a strict '>' means only runs of two or more zero pieces are compressed,
    // and the first of several equal runs wins.
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (run_start && i == *run_start) {
            // Unless the run starts the address, the previous piece has already written its ':',
            // so one more makes "::". The skip lands on the run's last piece, so no ':' follows
            // the run.
            out += i == 0 ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        std::uint16_t v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (v >> shift) & 0xF;
            // Each piece is written in lower-case hex without leading zeros, and a zero piece
            // still writes "0".
            if (nibble != 0 || started || shift == 0) {
                out.push_back(text::lower_hex_digit(nibble));
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// An opaque host keeps its case and its percent-escapes, because '%' is not forbidden here; other
// bytes are escaped with the C0 control percent-encode set.
std::expected<std::string, UrlError> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return fail("host-invalid-code-point");
    }
    std::string out;
    percent_encode_append(out, input, EncodeSet::C0Control);
    return out;
}

// ICU's UTS #46 rather than libidn2: libidn2 checks labels against IDNA2008's code point table and
// hyphen rules, and so refuses hosts the URL Standard accepts (emoji and symbols, "-abc" beside a
// non-ASCII label).
UIDNA* uts46() {
    // Nontransitional, CheckBidi, CheckJoiners; no STD3 rules, hyphen checks or DNS length checks
    // (those errors are masked below), as the URL Standard asks.
    static UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        // If ICU cannot open the object, nullptr is cached, and every later domain that needs IDNA
        // fails.
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// Only these error bits from ICU are tolerated; any other bit set in info.errors makes
// domain_to_ascii fail.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU is needed only for a non-ASCII byte or for a label starting with "xn--" in any case, since
// such a label must be checked as Punycode; "Example.COM" takes the plain path.
bool needs_idna(std::string_view domain) {
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    for (auto label : split_dots(domain)) {
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
            label[3] == '-') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (!needs_idna(domain)) {
        // Plain ASCII labels only need the mapping's lower-casing.
        result.assign(domain);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
    } else {
        UIDNA* idna = uts46();
        if (idna == nullptr) return fail("domain-to-ASCII");
        // Invalid UTF-8 is replaced before ICU sees the text. The 2^24 cap keeps both the input
        // size and the output buffer (four times the input plus 64) within int32_t.
        std::string input = text::replace_invalid_utf8(domain);
        if (input.size() > (std::size_t{1} << 24)) return fail("domain-to-ASCII");  // ICU counts in int32_t
        result.resize(input.size() * 4 + 64);
        // On overflow, ICU also reports the length it needs, so one resize and a second call
        // suffice; an overflow on the second attempt fails.
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                                                    result.data(), static_cast<int32_t>(result.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                result.resize(static_cast<std::size_t>(length));
                continue;
            }
            if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return fail("domain-to-ASCII");
            result.resize(static_cast<std::size_t>(length));
            break;
        }
    }
    // An empty result, such as from an empty host, fails. The forbidden-byte check also catches
    // bytes that only appeared through decoding, such as "a%2Fb" becoming "a/b".
    if (result.empty()) return fail("domain-to-ASCII");
    for (char c : result) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return fail("domain-invalid-code-point");
    }
    return result;
}

std::expected<std::string, UrlError> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[", or "[::1" without the closing bracket, fails here.
        if (input.size() < 2 || input.back() != ']') return fail("IPv6-unclosed");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (opaque) return parse_opaque_host(input);
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace quinlet::platform::url_detail
