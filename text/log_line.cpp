/*
 * Builds one diagnostic line in a single left-to-right pass. Two flags track whether the scan is
 * inside a URL and whether it is inside that URL's query or fragment. Characters in a query or
 * fragment are dropped, and the rest are copied with line breaks turned into spaces until the
 * limit is reached.
 */
#include "text/log_line.hpp"

#include <cstdio>

namespace quinlet::text {

namespace {

// Counts kept characters of the text; the prefix and skipped query bytes do not count toward it.
constexpr std::size_t log_text_limit = 400;

bool is_url_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

}  // namespace

std::string log_line_text(std::string_view text) {
    std::string line = "quinlet-player: ";
    bool in_url = false;    // after "://" in the current word
    bool skipping = false;  // in a URL's query or fragment
    std::size_t kept = 0;
    std::size_t i = 0;
    for (; i < text.size() && kept < log_text_limit; ++i) {
        char c = text[i];
        if (is_url_end(c)) {
            in_url = false;
            skipping = false;
        } else if (in_url && (c == '?' || c == '#')) {
            skipping = true;
        } else if (text.substr(i, 3) == "://") {
            in_url = true;
        }
        if (skipping) continue;
        line += (c == '\n' || c == '\r') ? ' ' : c;
        ++kept;
    }
    if (i < text.size()) line += "...";
    line += '\n';
    return line;
}

void write_log_line(std::string_view text) { std::fputs(log_line_text(text).c_str(), stderr); }

}  // namespace quinlet::text
