// Outside manual archives through the zstd stream, the tar reader and the extraction into a
// temporary transfer folder. The first byte picks the form: odd, the rest is a tar stream that
// is compressed here (so the fuzzer works on tar headers); even, the rest is the zstd stream as
// sent. Beyond not crashing: every file created lies inside "ready" of the transfer folder, as
// a regular file; a folder beside it stays empty; an accepted archive lists exactly what was
// written, with its sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/sha256.hpp"
#include "player/manual/manual_archive.hpp"
#include "text/text.hpp"

namespace fs = std::filesystem;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

const fs::path& sandbox() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "quinlet-fuzz-archive-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "a sandbox folder");
        return fs::path(pattern);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> archive;
    if (data[0] & 1) {
        archive.resize(ZSTD_compressBound(size - 1));
        const std::size_t written = ZSTD_compress(archive.data(), archive.size(), data + 1, size - 1, 1);
        require(!ZSTD_isError(written), "compressing the input");
        archive.resize(written);
    } else {
        archive.assign(data + 1, data + size);
    }

    const fs::path transfer = sandbox() / "incoming-fuzz00";
    const fs::path beside = sandbox() / "beside";
    fs::remove_all(transfer);
    fs::create_directories(transfer);
    fs::create_directories(beside);
    {
        std::ofstream out(transfer / "archive.zst", std::ios::binary);
        out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    }
    const auto digest = quinlet::text::lower_hex(
        quinlet::platform::sha256_digest(std::span<const std::uint8_t>(archive.data(), archive.size())));

    auto extracted = quinlet::player::extract_manual_files(transfer, digest);

    require(fs::is_empty(beside), "nothing lands beside the transfer folder");
    for (const auto& entry : fs::directory_iterator(sandbox()))
        require(entry.path() == transfer || entry.path() == beside, "nothing lands beside the transfer folder");
    for (const auto& entry : fs::directory_iterator(transfer))
        require(entry.path().filename() == "archive.zst" || entry.path().filename() == "ready",
                "the transfer folder holds only the archive and ready");
    quinlet::player::ManualFileSizes found;
    if (fs::exists(fs::symlink_status(transfer / "ready"))) {
        require(fs::is_directory(fs::symlink_status(transfer / "ready")), "ready is a folder");
        for (const auto& entry : fs::recursive_directory_iterator(transfer / "ready")) {
            const auto status = entry.symlink_status();
            require(fs::is_directory(status) || fs::is_regular_file(status), "only folders and regular files");
            if (fs::is_regular_file(status))
                found[fs::relative(entry.path(), transfer / "ready").generic_string()] = entry.file_size();
        }
    }
    if (extracted) require(found == *extracted, "an accepted archive lists exactly the files written");
    fs::remove_all(transfer);
    return 0;
}
