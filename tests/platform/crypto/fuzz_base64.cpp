// The strict base64 decoder on outside text: whatever it accepts is the canonical encoding of
// what it gives (so encoding gives the text back), and any bytes encode to text it accepts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/crypto/base64.hpp"

namespace {
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quinlet::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base64_decode(text)) {
        require(base64_encode(std::span<const std::uint8_t>(*decoded)) == text, "accepted text is canonical");
        require(decoded->size() == text.size() / 4 * 3 - (text.ends_with("==")  ? 2
                                                          : text.ends_with("=") ? 1
                                                                                : 0),
                "decoded length follows the text");
    }
    const std::string encoded = base64_encode(std::span<const std::uint8_t>(data, size));
    auto back = base64_decode(encoded);
    require(back.has_value(), "own encoding decodes");
    require(std::equal(back->begin(), back->end(), data, data + size) && back->size() == size, "bytes round trip");
    return 0;
}
