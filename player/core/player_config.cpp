/*
 * Reads, validates and writes the Player's configuration file and replaces the copy held in
 * PlayerState. Every path into memory or onto disk passes through validate_player_config, so both
 * hold the normalised origin and model settings. Changes are read-modify-write under the state's
 * configuration write lock, which is held across the file write, and memory is replaced only after
 * the file was written.
 */
#include "player/core/player_config.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "platform/files/atomic_file.hpp"
#include "platform/files/whole_file.hpp"
#include "player/ai/model_config_checks.hpp"
#include "player/core/player_state.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {

std::expected<model::PlayerConfig, PlayerError> read_player_config(const std::filesystem::path& path) {
    const auto bytes = platform::read_whole_file(path);
    // Only a missing file falls back to the defaults. Any other read failure, such as a permission
    // error, is a storage error.
    if (!bytes && bytes.error().code == std::errc::no_such_file_or_directory) return model::PlayerConfig::defaults();
    if (!bytes) return std::unexpected(PlayerError::config_storage(bytes.error().message));
    auto config = model::PlayerConfig::from_json(*bytes);
    if (!config) return std::unexpected(PlayerError::config(std::move(config.error())));
    return validate_player_config(std::move(*config));
}

std::expected<model::PlayerConfig, PlayerError> validate_player_config(model::PlayerConfig config) {
    // Exactly 3 is accepted; a file with schema_version 2 fails with "unsupported schema version
    // 2".
    if (config.schema_version != 3)
        return std::unexpected(
            PlayerError::config("unsupported schema version " + std::to_string(config.schema_version)));
    // The origin is replaced by its normalised form, and a bad origin fails the whole
    // configuration.
    if (config.runtime_origin) config.runtime_origin = QUINLET_TRY(normalize_runtime_origin(*config.runtime_origin));
    if (config.ai) config.ai = QUINLET_TRY(validate_model_config(std::move(*config.ai)));
    return config;
}

std::expected<void, PlayerError> write_player_config(const std::filesystem::path& path,
                                                     const model::PlayerConfig& config) {
    // A clone is validated, so the caller's value stays as passed while the file receives the
    // normalised form.
    const auto valid = QUINLET_TRY(validate_player_config(config.clone()));

    const std::filesystem::path parent = path.parent_path();
    // A bare file name such as player-config.v3.json has an empty parent path and is refused.
    if (parent.empty()) return std::unexpected(PlayerError::config_storage("configuration path has no parent"));
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(PlayerError::config_storage(ec.message()));

    const std::string text = valid.to_file_text();
    auto file = platform::AtomicFile::create(path);
    if (!file) return std::unexpected(PlayerError::config_storage(file.error().message));
    // On a failed write the temporary is discarded and the old file stays; the discard's own
    // result is ignored.
    if (auto written = file->write(text); !written) {
        (void)file->discard();
        return std::unexpected(PlayerError::config_storage(written.error().message));
    }
    // persist consumes the file object, and this is the step that replaces the file on disk.
    if (auto persisted = std::move(*file).persist(); !persisted)
        return std::unexpected(PlayerError::config_storage(persisted.error().message));
    return {};
}

std::expected<std::string, PlayerError> normalize_runtime_origin(std::string_view text) {
    // Surrounding white space is trimmed before parsing.
    auto url = platform::url_parse(text::trim_white_space(text));
    if (!url) return std::unexpected(PlayerError::config("VovorarUraz must be a complete HTTP or HTTPS origin"));
    const std::string path = url->path();
    const bool origin_only = (url->scheme() == "http" || url->scheme() == "https") && url->has_host() &&
                             url->username().empty() && url->password().empty() && !url->query() && !url->fragment() &&
                             (path.empty() || path == "/");
    if (!origin_only)
        return std::unexpected(PlayerError::config("VovorarUraz must contain only an HTTP or HTTPS origin"));
    return url->origin();
}

std::expected<model::PlayerConfig, PlayerError> modify_player_config(PlayerState& state, const ConfigChange& change) {
    std::unique_lock lock(state.config_lock);
    model::PlayerConfig copy = state.config.clone();
    // A failing change or write returns before the assignment, so state.config stays as it was.
    QUINLET_TRY(change(copy));
    QUINLET_TRY(write_player_config(state.config_path, copy));
    // Memory holds what the file holds: the validated form.
    auto valid = QUINLET_TRY(validate_player_config(std::move(copy)));
    state.config = valid;
    return valid;
}

std::expected<void, PlayerError> apply_runtime_origin(PlayerState& state, std::string_view origin) {
    {
        // Held from the read to the replacement, so an identity that a connection stores
        // meanwhile is either read here or waits for this write.
        std::unique_lock lock(state.config_lock);
        auto config = QUINLET_TRY(read_player_config(state.config_path));
        auto normalized = QUINLET_TRY(normalize_runtime_origin(origin));
        // Any change of origin drops the identity, including setting one where none was stored,
        // since an empty optional never equals a value; the same normalised origin keeps it.
        if (config.runtime_origin != normalized) config.runtime_identity.reset();
        config.runtime_origin = std::move(normalized);
        QUINLET_TRY(write_player_config(state.config_path, config));
        state.config = std::move(config);
    }
    // The UI status lock is never taken under the configuration lock.
    set_ui_status(state, PlayerView::Connecting);
    return {};
}

std::expected<void, PlayerError> clear_runtime_identity(PlayerState& state) {
    QUINLET_TRY(modify_player_config(state, [](model::PlayerConfig& config) -> std::expected<void, PlayerError> {
        config.runtime_identity.reset();
        return {};
    }));
    return {};
}

bool is_origin_allowed(const PlayerState& state, const platform::Url& url) {
    // Copies the whole configuration under the read lock; with no stored origin every URL is
    // refused.
    const model::PlayerConfig config = config_snapshot(state);
    return config.runtime_origin && url.origin() == *config.runtime_origin;
}

}  // namespace quinlet::player
