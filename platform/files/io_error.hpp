#pragma once
// An I/O failure: the error code and the operating system's text for it.
#include <string>
#include <system_error>

namespace quinlet::platform {

struct IoError {
    std::error_code code;
    std::string message;
};

// From an errno value, with the system's own text ("No such file or directory").
IoError io_error_from_errno(int err);

}  // namespace quinlet::platform
