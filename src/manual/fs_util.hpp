#pragma once
// Small POSIX helpers for the manual cache: every walk is relative to an open
// folder and never follows a link, so neither a planted link nor a very deep
// tree can take a cache operation outside its folder or past PATH_MAX.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quinlet::player {

std::string io_error_text(int code);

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
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Opens a folder (following links only in `path` itself, which is ours).
std::expected<UniqueFd, std::string> open_folder(const std::filesystem::path& path);

// Removes `name` inside `parent`: a folder with all it holds, anything else
// (a link included) as a single entry. Links inside are removed, never entered.
std::expected<void, std::string> remove_entry(int parent, const std::string& name);

// Removes a whole tree given by path; a missing path is fine.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace quinlet::player
