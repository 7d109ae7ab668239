/*
 * Builds the settings pages' URLs from the scheme and host constants and recognizes them by
 * comparing scheme and authority case-insensitively, without comparing origin strings.
 */
#include "platform/shell/settings_origin.hpp"

#include <algorithm>
#include <cctype>

namespace quinlet::platform::shell {

std::string settings_origin() { return std::string(settings_scheme) + "://" + std::string(settings_host); }

std::string settings_page_url(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    return settings_origin() + "/" + std::string(page);
}

namespace {
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

bool is_settings_ui_url(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || !iequals(url.substr(0, colon), settings_scheme)) return false;
    auto rest = url.substr(colon + 3);
    // The authority runs to the first '/', '?' or '#', or to the end; one carrying "user@" or
    // ":port" is longer than the host and so fails.
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    return iequals(authority, settings_host);
}

}  // namespace quinlet::platform::shell
