#pragma once
// Reads of the stored API key run on the main thread (the state snapshot) and off it (a settings
// save, a model request's start). A locked keyring may answer a lookup only after the user dealt
// with an unlock prompt: the main thread waits for a read only so long and drops the late answer;
// the others wait for the user.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "platform/async/timeouts.hpp"
#include "platform/async/worker_threads.hpp"
#include "platform/credentials/api_key_store.hpp"

namespace quinlet::player {

class BoundedReadApiKeyStore final : public platform::ApiKeyStore {
public:
    BoundedReadApiKeyStore(std::shared_ptr<platform::ApiKeyStore> inner, std::chrono::milliseconds limit,
                           std::chrono::milliseconds end_wait = platform::Timeouts{}.api_key_read_end_wait);
    // Joins the reading threads. One that still waits on the keyring (behind a prompt) gets
    // the read limit, at most `end_wait`, and is then left to end on its own: the program's
    // exit never waits on the user.
    ~BoundedReadApiKeyStore() override;
    BoundedReadApiKeyStore(const BoundedReadApiKeyStore&) = delete;
    BoundedReadApiKeyStore& operator=(const BoundedReadApiKeyStore&) = delete;

    // Both join a read still under way instead of starting another one (and another prompt).
    std::expected<std::optional<std::string>, platform::CredentialError> read_api_key() override;
    std::expected<std::optional<std::string>, platform::CredentialError> read_api_key_waiting() override;
    void stop_waiting() override;
    // Writes are user-initiated and must not race their own rollback: they wait.
    std::expected<void, platform::CredentialError> store_api_key(std::string_view key) override;
    std::expected<void, platform::CredentialError> delete_api_key() override;

private:
    using ReadResult = std::expected<std::optional<std::string>, platform::CredentialError>;

    std::shared_future<ReadResult> join_or_start_read();
    void forget_pending_read();

    // What a waiting read waits on: any read's end, or the program closing. Shared with the
    // reading threads, which may outlive the store.
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
    };

    std::shared_ptr<platform::ApiKeyStore> inner_;
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds end_wait_;
    std::mutex mutex_;
    std::shared_future<ReadResult> pending_;
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    platform::WorkerThreads readers_;
};

}  // namespace quinlet::player
