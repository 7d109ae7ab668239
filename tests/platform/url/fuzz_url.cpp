// The URL parser on outside text: a parsed URL's href parses to itself (serialising is a fixed
// point), and so does its origin text; joining against a parsed base holds the same rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.hpp"

namespace {
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void check_fixed_point(const quinlet::platform::Url& url) {
    const std::string href = url.href();
    auto again = quinlet::platform::url_parse(href);
    require(again.has_value(), "an href parses");
    require(again->href() == href, "an href parses to itself");
    require(again->origin() == url.origin(), "the origin survives the round trip");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quinlet::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line, when there are two, is the base of the second.
    const auto newline = text.find('\n');
    if (newline != std::string_view::npos) {
        auto base = url_parse(text.substr(0, newline));
        if (base) {
            check_fixed_point(*base);
            if (auto joined = url_parse(text.substr(newline + 1), *base)) check_fixed_point(*joined);
        }
    }
    if (auto url = url_parse(text)) check_fixed_point(*url);
    return 0;
}
