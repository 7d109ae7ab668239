#pragma once
// A uniquely named folder "incoming-" + 6 letters or digits, removed with all
// it holds when released.
#include <expected>
#include <filesystem>
#include <string>

namespace quinlet::player {

class TempFolder {
public:
    static std::expected<TempFolder, std::string> create(const std::filesystem::path& parent);

    TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { release(); }

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder now; a failure is ignored.
    void release();

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace quinlet::player
