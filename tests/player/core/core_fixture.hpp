#pragma once
// A Player state on a fresh folder, with an in-memory credential store.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/uuid.hpp"
#include "platform/credentials/api_key_store.hpp"
#include "platform/credentials/credential_record.hpp"
#include "platform/credentials/fake_credential_store.hpp"
#include "platform/files/whole_file.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace quinlet::player::testing {

class TempDir : public quinlet::test_support::TempDir {
public:
    TempDir() : quinlet::test_support::TempDir("quinlet-core") {}
};

inline std::string read_file(const std::filesystem::path& path) {
    return platform::read_whole_file(path).value_or(std::string{});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline PlayerServices services_with(ApiKeyStoreSlot slot) {
    return PlayerServices{
        .open_api_key_store = [slot] { return slot; },
        .build_http_client = [] { return platform::request_client_build(); },
    };
}

struct CoreFixture {
    TempDir dir;
    std::filesystem::path config_path = dir.path() / "ai.halvo.quinlet.player" / "player-config.v3.json";
    std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
    std::shared_ptr<PlayerState> state;

    // Builds the state from whatever is at config_path now.
    void start(bool store_available = true) {
        ApiKeyStoreSlot slot =
            store_available ? ApiKeyStoreSlot(platform::make_api_key_store(credentials))
                            : ApiKeyStoreSlot(std::unexpected(std::string("Couldn't access platform storage: no bus")));
        auto made = init_player_state(config_path, services_with(std::move(slot)));
        ASSERT_TRUE(made.has_value()) << made.error().display();
        state = std::move(*made);
    }

    std::optional<std::string> stored_key() const { return credentials->raw(platform::api_key_entry()); }
    void put_key(const std::string& key) { credentials->set_raw(platform::api_key_entry(), key); }
};

// A stored device identity.
inline const model::RuntimeIdentity identity{*model::parse_uuid("6f9619ff-8b86-d011-b42d-00cf4fc964ff"), "Lab"};

}  // namespace quinlet::player::testing
