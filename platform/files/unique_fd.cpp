/*
 * Closes the owned descriptor when it is replaced or destroyed; -1 marks a UniqueFd that owns
 * none.
 */
#include "platform/files/unique_fd.hpp"

#include <unistd.h>

namespace quinlet::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quinlet::platform
