#pragma once
// Reads of the stored API key run on the main thread (the state snapshot) and in a settings save.
// A locked keyring may answer a lookup only after the user dealt with an unlock prompt, so a
// read is waited for only so long; the late answer is dropped.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "platform/async/worker_threads.hpp"
#include "platform/credentials/api_key_store.hpp"

namespace quinlet::player {

inline constexpr std::chrono::milliseconds api_key_read_limit{3000};
// How long the store's end waits for a read still under way before leaving it to end alone.
inline constexpr std::chrono::milliseconds api_key_read_end_wait{1000};

class BoundedReadApiKeyStore final : public platform::ApiKeyStore {
public:
    BoundedReadApiKeyStore(std::shared_ptr<platform::ApiKeyStore> inner, std::chrono::milliseconds limit);
    // Joins the reading threads. One that still waits on the keyring (behind a prompt) gets
    // the read limit, at most `api_key_read_end_wait`, and is then left to end on its own:
    // the program's exit never waits on the user.
    ~BoundedReadApiKeyStore() override;
    BoundedReadApiKeyStore(const BoundedReadApiKeyStore&) = delete;
    BoundedReadApiKeyStore& operator=(const BoundedReadApiKeyStore&) = delete;

    // Joins a read still under way instead of starting another one.
    std::expected<std::optional<std::string>, platform::CredentialError> read_api_key() override;
    // Writes are user-initiated and must not race their own rollback: they wait.
    std::expected<void, platform::CredentialError> store_api_key(std::string_view key) override;
    std::expected<void, platform::CredentialError> delete_api_key() override;

private:
    void forget_pending_read();

    using ReadResult = std::expected<std::optional<std::string>, platform::CredentialError>;

    std::shared_ptr<platform::ApiKeyStore> inner_;
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::shared_future<ReadResult> pending_;
    platform::WorkerThreads readers_;
};

}  // namespace quinlet::player
