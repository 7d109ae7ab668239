#include "platform/files/io_error.hpp"

namespace quinlet::platform {

// Puts errno in the system category and stores that category's message text.
IoError io_error_from_errno(int err) {
    std::error_code code(err, std::system_category());
    return IoError{code, code.message()};
}

}  // namespace quinlet::platform
