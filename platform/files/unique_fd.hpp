#pragma once
// Owns one file descriptor and closes it when it goes.
#include <utility>

namespace quinlet::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it (to an owner such as fdopendir).
    int release() { return std::exchange(fd_, -1); }
    void reset() { *this = UniqueFd(); }

private:
    int fd_ = -1;
};

}  // namespace quinlet::platform
