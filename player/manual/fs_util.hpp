#pragma once
// Small POSIX helpers for the manual cache: every walk is relative to an open
// folder and never follows a link, so neither a planted link nor a very deep
// tree can take a cache operation outside its folder or past PATH_MAX.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files/unique_fd.hpp"

namespace quinlet::player {

std::string io_error_text(int code);

// Writes all of `data`, going on after EINTR; on failure `error` holds errno.
bool write_all(int fd, const void* data, std::size_t size, int& error);

// Calls `visit` with each entry's name and d_type in the open folder `dir`, "." and ".." left
// out, through a descriptor of its own so `dir` stays as it is. `visit` answers 0 to go on or
// an errno code that ends the walk as its error.
std::expected<void, std::string> for_each_entry(int dir, const std::function<int(const char*, unsigned char)>& visit);

// Opens a folder (following links only in `path` itself, which is ours).
std::expected<platform::UniqueFd, std::string> open_folder(const std::filesystem::path& path);

// Removes `name` inside `parent`: a folder with all it holds, anything else
// (a link included) as a single entry. Links inside are removed, never entered.
std::expected<void, std::string> remove_entry(int parent, const std::string& name);

// Removes a whole tree given by path; a missing path is fine.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace quinlet::player
