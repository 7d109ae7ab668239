#include "player/core/bounded_api_key_store.hpp"

#include <string>
#include <thread>
#include <utility>

namespace quinlet::player {

BoundedReadApiKeyStore::BoundedReadApiKeyStore(std::shared_ptr<platform::ApiKeyStore> inner,
                                               std::chrono::milliseconds limit)
    : inner_(std::move(inner)), limit_(limit) {}

std::expected<std::optional<std::string>, platform::CredentialError> BoundedReadApiKeyStore::read_api_key() {
    std::shared_future<ReadResult> read;
    {
        std::lock_guard lock(mutex_);
        const bool running =
            pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        if (!running) {
            std::promise<ReadResult> promise;
            pending_ = promise.get_future().share();
            // Detached: a read stuck behind a prompt must not hold up the caller or the exit.
            std::thread([inner = inner_, promise = std::move(promise)]() mutable {
                try {
                    promise.set_value(inner->read_api_key());
                } catch (...) {
                    promise.set_value(std::unexpected(platform::CredentialError{"Platform failure: read failed"}));
                }
            }).detach();
        }
        read = pending_;
    }
    if (read.wait_for(limit_) != std::future_status::ready) {
        return std::unexpected(platform::CredentialError{"Couldn't access platform storage: no answer within " +
                                                         std::to_string(limit_.count()) + " ms"});
    }
    return read.get();
}

std::expected<void, platform::CredentialError> BoundedReadApiKeyStore::store_api_key(std::string_view key) {
    forget_pending_read();
    return inner_->store_api_key(key);
}

std::expected<void, platform::CredentialError> BoundedReadApiKeyStore::delete_api_key() {
    forget_pending_read();
    return inner_->delete_api_key();
}

void BoundedReadApiKeyStore::forget_pending_read() {
    // A read that started before this change may answer what was there before it.
    std::lock_guard lock(mutex_);
    pending_ = {};
}

}  // namespace quinlet::player
