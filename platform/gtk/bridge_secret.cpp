#include "platform/gtk/bridge_secret.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "text/text.hpp"

namespace quinlet::platform::gtk {

std::string random_secret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without a secret no frame could be told from the top document; refuse to go on.
        std::fputs("unable to draw the bridge secret from the system random source\n", stderr);
        std::abort();
    }
    return text::lower_hex(bytes);
}

bool equal_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace quinlet::platform::gtk
