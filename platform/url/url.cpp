/*
 * Parses URL text into a Url's parts by the WHATWG basic URL parser state machine, and serializes
 * those parts back. Url::parse cleans the input, then a UrlParser walks one pointer over its bytes
 * and writes scheme, userinfo, host, port, path segments, query and fragment directly into the
 * target Url. Each state decides how the current byte is read; many states step the pointer back
 * so the next state re-reads the same byte. join parses against a base. set_path reruns the parser
 * from the path-start state on a copy. href, path and origin rebuild text from the stored parts.
 */
#include "platform/url/url.hpp"

#include <string_view>

#include "platform/url/percent_encoding.hpp"
#include "platform/url/url_host.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::platform {

using url_detail::EncodeSet;
using url_detail::percent_encode_append;

namespace {

// Returned by at() outside the input; it cannot clash with a byte, since bytes come back as 0 to
// 255.
constexpr int eof = -1;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes treat '\' like '/', require a non-empty host, and use the SpecialQuery encode
// set.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Only the text side is case-folded; the pattern must already be lowercase.
bool equals_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text::ascii_lower(text[i]) != lower[i]) return false;
    }
    return true;
}

// Percent-encoded dots count as dots, so "%2E%2e" removes a segment just like "..".
bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

// Accepts '|' as well as ':' after the letter, e.g. "C|"; the normalized form needs ':'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// A drive letter counts only if followed by the end, '/', '\', '?' or '#': "c:/x" qualifies, "c:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Drops every tab and newline; a whole URL also loses leading and trailing C0 controls and spaces.
std::string preprocess(std::string_view raw, bool trim) {
    std::size_t begin = 0, end = raw.size();
    while (trim && begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (trim && end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char c = raw[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    // From here on the parser sees only the text returned by replace_invalid_utf8, which the
    // per-byte encoding relies on.
    return text::replace_invalid_utf8(out);
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

// The basic URL parser, byte by byte over valid UTF-8: every decision is on an ASCII character,
// and percent-encoding each byte of a code point equals encoding the code point.
class UrlParser {
public:
    // special_ is seeded from the target's existing scheme, which matters for set_path, where the
    // copy already has one.
    UrlParser(std::string input, Url& url, const Url* base)
        : input_(std::move(input)), url_(url), base_(base), special_(is_special_scheme(url.scheme_)) {}

    std::expected<void, UrlError> run(State state, bool path_override);

private:
    // The index may be negative or past the end, because states step the pointer back and the loop
    // delivers eof one position past the input.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? static_cast<unsigned char>(input_[i]) : eof;
    }
    // Text after the current character; used to look ahead for the second '/' of "//".
    std::string_view remaining() const {
        std::size_t next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
    }
    // Unlike remaining(), this includes the current character.
    std::string_view rest_from_pointer() const {
        return static_cast<std::size_t>(pointer_) < input_.size() ? std::string_view(input_).substr(pointer_)
                                                                  : std::string_view();
    }
    void shorten_path() {
        auto& path = url_.segments_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }
    bool special() const { return special_; }
    // Where the authority, host and port states end.
    bool ends_authority(int c) const {
        return c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    }
    // Copies userinfo, host and port only; callers decide separately about path and query.
    void copy_base_authority() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }
    // '?' opens an empty query, '#' an empty fragment; anything else leaves both alone.
    bool open_query_or_fragment(int c, State& state) {
        if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
        } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
        } else {
            return false;
        }
        return true;
    }
    // Relative, File and NoScheme change the scheme mid-parse, so the cached flag must be
    // refreshed here.
    void set_scheme(std::string scheme) {
        url_.scheme_ = std::move(scheme);
        special_ = is_special_scheme(url_.scheme_);
    }

    std::string input_;
    Url& url_;
    const Url* base_;
    bool special_;  // checked at every character, so kept rather than recomputed
    // Signed, because a state can step back from 0 to -1 before the loop increments it again.
    std::ptrdiff_t pointer_ = 0;
};

std::expected<void, UrlError> UrlParser::run(State state, bool path_override) {
    auto fail = [](const char* reason) { return std::unexpected(UrlError{reason}); };
    std::string buffer;
    // These flags live across iterations, since '@', '[' and ':' decisions depend on earlier
    // characters of the authority.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    // At the end of the input, c is eof. eof is delivered again for as long as the state handling
    // it steps the pointer back.
    for (pointer_ = 0;; ++pointer_) {
        const int c = at(pointer_);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer.push_back(text::ascii_lower(static_cast<char>(c)));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // Stepping back makes NoScheme see this same character.
                    --pointer_;
                }
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(text::ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    if (url_.scheme_ == "file") {
                        state = State::File;
                    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++pointer_;
                    } else {
                        // Anything else, e.g. "mailto:x", gets a single opaque segment that
                        // collects the rest.
                        url_.opaque_path_ = true;
                        url_.segments_.assign(1, std::string());
                        state = State::OpaquePath;
                    }
                } else {
                    // No ':' ended the scheme, so parsing restarts from the first byte without
                    // one; -1 becomes 0 after the increment.
                    buffer.clear();
                    state = State::NoScheme;
                    pointer_ = -1;
                }
                break;

            case State::NoScheme:
                // Without a base, or against an opaque-path base, only a fragment-only reference
                // like "#x" is accepted; it keeps the base's path and query.
                if (base_ == nullptr || (base_->opaque_path_ && c != '#'))
                    return fail("missing-scheme-non-relative-URL");
                if (base_->opaque_path_ && c == '#') {
                    set_scheme(base_->scheme_);
                    url_.opaque_path_ = true;
                    url_.segments_ = base_->segments_;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                } else if (base_->scheme_ != "file") {
                    state = State::Relative;
                    --pointer_;
                } else {
                    state = State::File;
                    --pointer_;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                // Only a doubled slash introduces an authority; a single one goes to Relative as a
                // path.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer_;
                } else {
                    state = State::Relative;
                    --pointer_;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer_;
                }
                break;

            case State::Relative:
                set_scheme(base_->scheme_);
                if (c == '/' || (special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    copy_base_authority();
                    url_.segments_ = base_->segments_;
                    url_.query_ = base_->query_;
                    if (!open_query_or_fragment(c, state) && c != eof) {
                        url_.query_.reset();
                        shorten_path();
                        state = State::Path;
                        --pointer_;
                    }
                }
                break;

            // "/x" keeps the base authority but starts an empty path, since segments were never
            // copied from the base.
            case State::RelativeSlash:
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    copy_base_authority();
                    state = State::Path;
                    --pointer_;
                }
                break;

            // Missing slashes are tolerated, so "http:h" with no same-scheme base still reads "h"
            // as the host.
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining().starts_with('/')) {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                break;

            // Any run of '/' and '\' is skipped, so "http:\\\\h" has host "h".
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer_;
                }
                break;

            case State::Authority:
                // Each '@' flushes the buffer into userinfo. A later '@' shows the earlier one
                // belonged to the userinfo, hence the "%40": "a@b@h" gives username "a%40b".
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ':' separates the password; later ones are encoded into
                        // it, so "u:p:q@h" gives password "p%3Aq".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_append(password_token_seen ? url_.password_ : url_.username_,
                                              static_cast<unsigned char>(b), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (ends_authority(c)) {
                    if (at_sign_seen && buffer.empty()) return fail("host-missing");
                    pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Host:
                // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" splits only at
                // the last colon.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("host-missing");
                    url_.host_ = QUINLET_TRY(url_detail::parse_host(buffer, !special()));
                    buffer.clear();
                    state = State::Port;
                } else if (ends_authority(c)) {
                    --pointer_;
                    if (special() && buffer.empty()) return fail("host-missing");
                    url_.host_ = QUINLET_TRY(url_detail::parse_host(buffer, !special()));
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (ends_authority(c)) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        // The range is checked after each digit, so long digit runs fail before
                        // the 32-bit value could overflow. Leading zeros are fine: "0080" gives
                        // 80, which http then drops.
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return fail("port-out-of-range");
                        }
                        // Schemes without a default compare unequal here, so their ports are
                        // always kept.
                        if (default_port(url_.scheme_) == port) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer_;
                } else {
                    return fail("port-invalid");
                }
                break;

            case State::File:
                set_scheme("file");
                // Host becomes an empty string rather than none, so file URLs always serialize
                // with "//".
                url_.host_ = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.segments_ = base_->segments_;
                    url_.query_ = base_->query_;
                    if (!open_query_or_fragment(c, state) && c != eof) {
                        url_.query_.reset();
                        if (!starts_with_windows_drive_letter(rest_from_pointer())) {
                            shorten_path();
                        } else {
                            url_.segments_.clear();
                        }
                        state = State::Path;
                        --pointer_;
                    }
                } else {
                    state = State::Path;
                    --pointer_;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->segments_.empty() &&
                            is_normalized_windows_drive_letter(base_->segments_[0])) {
                            url_.segments_.push_back(base_->segments_[0]);
                        }
                    }
                    state = State::Path;
                    --pointer_;
                }
                break;

            case State::FileHost:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    if (is_windows_drive_letter(buffer)) {
                        state = State::Path;  // the buffer becomes the first path segment
                    } else if (buffer.empty()) {
                        url_.host_ = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = QUINLET_TRY(url_detail::parse_host(buffer, false));
                        if (host == "localhost") host.clear();
                        url_.host_ = std::move(host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::PathStart:
                // Special URLs consume one leading slash or backslash. Non-special URLs may start
                // a query or fragment right away, except when a path is being set.
                if (special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (!path_override && open_query_or_fragment(c, state)) {
                    // nothing more: the query or fragment starts here
                } else if (c != eof) {
                    state = State::Path;
                    if (c != '/') --pointer_;
                } else if (path_override && !url_.host_) {
                    url_.segments_.emplace_back();
                }
                break;

            case State::Path: {
                const bool slash = c == '/' || (special() && c == '\\');
                // When a path is being set, '?' and '#' are ordinary path bytes and get encoded,
                // so "a?b" becomes "/a%3Fb".
                if (c == eof || slash || (!path_override && (c == '?' || c == '#'))) {
                    // At the end, ".." leaves a trailing empty segment: "/a/b/.." gives "/a/",
                    // while "/a/b/../c" gives "/a/c".
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash) url_.segments_.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url_.segments_.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // Only the first segment of a file path is normalized, e.g. "C|" becomes
                        // "C:".
                        if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url_.segments_.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    open_query_or_fragment(c, state);
                } else {
                    percent_encode_append(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;
            }

            case State::OpaquePath:
                if (!open_query_or_fragment(c, state) && c != eof) {
                    // An opaque path encodes only C0 controls and non-ASCII bytes; everything else
                    // stays literal.
                    percent_encode_append(url_.segments_[0], static_cast<unsigned char>(c), EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#' || c == eof) {
                    // The query is buffered raw and encoded once at '#' or eof. Special schemes
                    // also encode '\''.
                    percent_encode_append(*url_.query_, buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url_.fragment_ = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Fragment:
                // The fragment is encoded byte by byte as it arrives, and runs to the end of
                // input.
                if (c != eof)
                    percent_encode_append(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
                break;
        }
        // Ends once a state has run at or past the end without stepping back.
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return {};
    }
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    Url url;
    // Only whole URLs are trimmed of leading and trailing controls and spaces.
    UrlParser parser(preprocess(input, true), url, base);
    QUINLET_TRY(parser.run(State::SchemeStart, false));
    return url;
}

std::expected<Url, UrlError> Url::join(std::string_view reference) const { return parse(reference, this); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

// An opaque path is its single segment. Otherwise each segment gets a leading '/', and an empty
// list gives "".
std::string Url::path() const {
    if (opaque_path_) return segments_.empty() ? std::string() : segments_[0];
    std::string out;
    for (const auto& segment : segments_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme_;
    out.push_back(':');
    if (host_) {
        out += "//";
        // The '@' and userinfo appear only when a username or password is non-empty; an empty
        // username with a password gives ":p@".
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out.push_back(':');
                out += password_;
            }
            out.push_back('@');
        }
        out += *host_;
        if (port_) {
            out.push_back(':');
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
        // Keeps "/.//p" from reading back as a host.
        out += "/.";
    }
    out += path();
    if (query_) {
        out.push_back('?');
        out += *query_;
    }
    if (fragment_) {
        out.push_back('#');
        out += *fragment_;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = Url::parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host_.value_or(std::string());
        if (port_) out += ":" + std::to_string(*port_);
        return out;
    }
    return "null";
}

// The path is parsed into a copy, so a failure leaves this URL unchanged; opaque paths are never
// replaced. The input is not trimmed, so surrounding spaces are kept and encoded as "%20".
void Url::set_path(std::string_view path) {
    if (opaque_path_) return;
    Url copy = *this;
    copy.segments_.clear();
    UrlParser parser(preprocess(path, false), copy, nullptr);
    if (parser.run(State::PathStart, true)) *this = std::move(copy);
}

}  // namespace quinlet::platform
