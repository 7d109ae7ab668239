/*
 * Reads a descriptor to its end in 64 KiB pieces, opening the path first when given one.
 */
#include "platform/files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/unique_fd.hpp"

namespace quinlet::platform {

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(io_error_from_errno(errno));
    return read_whole_file(fd.get());
}

std::expected<std::string, IoError> read_whole_file(int fd) {
    std::string out;
    struct stat st;
    // The size only presizes the buffer; reading goes on until read returns 0, so a file that
    // grows or shrinks meanwhile is read as it is then.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error_from_errno(errno));
        }
        if (got == 0) return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace quinlet::platform
