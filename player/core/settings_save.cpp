/*
 * Saves one section of the settings (display, device or assistant) to the configuration and, for
 * the assistant section, to the stored API key. The section is first applied to a copy of the
 * configuration, and any refusal returns before anything is changed. If the key changes, the
 * previous key is read, then the new key is stored or the key is deleted. Then the section is
 * applied again under the configuration's write lock. If that write fails, the previous key is
 * stored again or the new one is deleted. Each apply_ helper takes the configuration by value and
 * returns it changed, together with the key update to carry out.
 */
#include "player/core/settings_save.hpp"

#include <optional>
#include <string>
#include <variant>

#include "player/ai/model_config_checks.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

using Result = std::expected<std::pair<model::PlayerConfig, model::ApiKeyUpdate>, PlayerError>;

Result apply_display(const model::DisplaySettings& display, model::PlayerConfig config) {
    config.language = display.language;
    config.theme = display.theme;
    return std::pair{std::move(config), model::ApiKeyUpdate{}};
}

Result apply_device(const model::DeviceSettings& device, model::PlayerConfig config) {
    auto origin = QUINLET_TRY(normalize_runtime_origin(device.runtime_origin));
    // The origin is compared after normalizing, and any change drops the stored runtime identity,
    // so an identity is kept only while the origin stays the same.
    if (config.runtime_origin != origin) config.runtime_identity.reset();
    config.runtime_origin = std::move(origin);
    return std::pair{std::move(config), model::ApiKeyUpdate{}};
}

Result apply_assistant(model::AssistantSettings assistant, model::PlayerConfig config) {
    std::optional<model::PlayerModelConfig> ai;
    if (assistant.ai) ai = QUINLET_TRY(validate_model_config(std::move(*assistant.ai)));
    const bool keep = std::holds_alternative<model::ApiKeyUpdate::Keep>(assistant.api_key_update.action);
    // A kept key was given for the stored provider and endpoint only.
    if (ai && keep && (!config.ai || config.ai->provider != ai->provider || config.ai->endpoint != ai->endpoint)) {
        return std::unexpected(PlayerError::config("provide a new API key or clear it when changing providers"));
    }
    // config.ai may become empty here, which clears the assistant. Because config is a copy, the
    // refusal below still leaves the caller's configuration untouched.
    config.ai = std::move(ai);
    // A replacement that trims to nothing, such as "  ", is refused.
    if (const auto* replace = std::get_if<model::ApiKeyUpdate::Replace>(&assistant.api_key_update.action);
        replace && text::trim_white_space(replace->value).empty()) {
        return std::unexpected(PlayerError::config("a replacement API key must not be empty"));
    }
    return std::pair{std::move(config), std::move(assistant.api_key_update)};
}

// Every action other than Replace deletes the key; save_settings_section never calls this with
// Keep.
std::expected<void, PlayerError> change_key(platform::ApiKeyStore& store, const model::ApiKeyUpdate& update) {
    std::expected<void, platform::CredentialError> done;
    if (const auto* replace = std::get_if<model::ApiKeyUpdate::Replace>(&update.action))
        done = store.store_api_key(replace->value);
    else
        done = store.delete_api_key();
    if (!done) return std::unexpected(PlayerError::credential_storage(std::move(done.error().detail)));
    return {};
}

// An empty previous means no key was stored before the change, so the rollback deletes the key
// that was just stored.
std::expected<void, PlayerError> restore_key(platform::ApiKeyStore& store, const std::optional<std::string>& previous) {
    auto done = previous ? store.store_api_key(*previous) : store.delete_api_key();
    if (!done) return std::unexpected(PlayerError::credential_storage(std::move(done.error().detail)));
    return {};
}

}  // namespace

std::expected<std::pair<model::PlayerConfig, model::ApiKeyUpdate>, PlayerError> apply_settings_request(
    model::SavePlayerSettingsRequest request, model::PlayerConfig config) {
    // The branch is chosen at compile time from the alternative's type; every alternative that is
    // neither display nor device is handled as the assistant section.
    return std::visit(
        [&](auto&& section) -> Result {
            using T = std::decay_t<decltype(section)>;
            if constexpr (std::is_same_v<T, model::DisplaySettings>)
                return apply_display(section, std::move(config));
            else if constexpr (std::is_same_v<T, model::DeviceSettings>)
                return apply_device(section, std::move(config));
            else
                return apply_assistant(std::move(section), std::move(config));
        },
        std::move(request.section));
}

std::expected<model::PlayerStateSnapshot, PlayerError> save_settings_section(
    PlayerState& state, const model::SavePlayerSettingsRequest& request) {
    // Checked on a copy first, so that a refused request changes nothing anywhere.
    const auto applied = QUINLET_TRY(apply_settings_request(request, config_snapshot(state)));
    const model::ApiKeyUpdate& update = applied.second;

    std::shared_ptr<platform::ApiKeyStore> store;
    std::optional<std::string> previous_key;
    // A Keep update leaves store null, which later tells the failure path that there is no key to
    // restore.
    if (!std::holds_alternative<model::ApiKeyUpdate::Keep>(update.action)) {
        store = QUINLET_TRY(api_key_store_handle(state));
        // Off the main thread: an unlock prompt of the keyring is waited for.
        auto previous = store->read_api_key_waiting();
        if (!previous) return std::unexpected(PlayerError::credential_storage(std::move(previous.error().detail)));
        previous_key = std::move(*previous);
        QUINLET_TRY(change_key(*store, update));
    }

    // The section is applied again to the configuration current under the write lock, so an
    // identity that a connection stored since the copy above is kept.
    auto written = modify_player_config(state, [&](model::PlayerConfig& config) -> std::expected<void, PlayerError> {
        // If the section no longer applies to the current configuration, the error fails the whole
        // write, and any key change made above is then rolled back.
        config = QUINLET_TRY(apply_settings_request(request, std::move(config))).first;
        return {};
    });
    if (!written) {
        if (store) {
            // When the rollback fails too, both messages are joined into one configuration storage
            // error, so neither is lost.
            if (auto restored = restore_key(*store, previous_key); !restored) {
                return std::unexpected(PlayerError::config_storage(
                    written.error().display() + "; credential rollback also failed: " + restored.error().display()));
            }
        }
        return std::unexpected(std::move(written.error()));
    }
    // The status and snapshot are updated only after both the key and the configuration were
    // saved.
    set_ui_status(state, PlayerView::Settings);
    return state_snapshot(state);
}

}  // namespace quinlet::player
