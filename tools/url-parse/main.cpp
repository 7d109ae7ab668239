// url-parse URL [BASE]: prints the parsed URL's href and origin on two lines, or "failure" and exits 1.

#include <iostream>

#include "platform/url/url.hpp"

using quinlet::platform::Url;
using quinlet::platform::UrlError;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: url-parse URL [BASE]\n";
        return 2;
    }
    std::expected<Url, UrlError> url = std::unexpected(UrlError{});
    if (argc == 3) {
        if (auto base = Url::parse(argv[2])) url = base->join(argv[1]);
    } else {
        url = Url::parse(argv[1]);
    }
    if (!url) {
        std::cout << "failure\n";
        return 1;
    }
    std::cout << url->href() << "\n" << url->origin() << "\n";
    return 0;
}
