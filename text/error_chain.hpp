#pragma once
// The one shape of an error with its causes, for every layer that keeps them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quinlet::text {

// `message` is what is shown; `causes` say why, outermost first.
struct ErrorChain {
    std::string message;
    std::vector<std::string> causes;

    // The message and its causes joined by `separator`.
    std::string text(std::string_view separator = ": ") const {
        std::string out = message;
        for (const auto& cause : causes) {
            out += separator;
            out += cause;
        }
        return out;
    }
};

// `cause` explained by `context`: the context becomes the message, the old message the first cause.
inline ErrorChain with_context(std::string_view context, ErrorChain cause) {
    cause.causes.insert(cause.causes.begin(), std::move(cause.message));
    cause.message = std::string(context);
    return cause;
}

}  // namespace quinlet::text
