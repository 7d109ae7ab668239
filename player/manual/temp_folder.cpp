/*
 * Creates a uniquely named folder under a parent, retrying random names until mkdir succeeds, and
 * owns it so that release, move-assignment and the destructor remove it with everything inside.
 */
#include "player/manual/temp_folder.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "platform/crypto/random.hpp"
#include "player/manual/fs_util.hpp"

namespace quinlet::player {

std::expected<TempFolder, std::string> TempFolder::create(const std::filesystem::path& parent) {
    for (;;) {
        auto path = parent / ("incoming-" + platform::random_alphanumeric(6));
        if (::mkdir(path.c_str(), 0777) == 0) return TempFolder(std::move(path));
        // EEXIST only means the name was taken and another is tried; any other error ends the loop
        // with its text.
        if (errno != EEXIST) return std::unexpected(io_error_text(errno));
    }
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        // A cleared path makes the moved-from object's release do nothing.
        other.path_.clear();
    }
    return *this;
}

void TempFolder::release() {
    if (path_.empty()) return;
    (void)remove_tree(path_);
    path_.clear();
}

}  // namespace quinlet::player
