#include "player/core/bounded_api_key_store.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace quinlet::player {

BoundedReadApiKeyStore::BoundedReadApiKeyStore(std::shared_ptr<platform::ApiKeyStore> inner,
                                               std::chrono::milliseconds limit, std::chrono::milliseconds end_wait)
    : inner_(std::move(inner)), limit_(limit), end_wait_(end_wait) {}

BoundedReadApiKeyStore::~BoundedReadApiKeyStore() { readers_.join_all_within(std::min(limit_, end_wait_)); }

std::shared_future<BoundedReadApiKeyStore::ReadResult> BoundedReadApiKeyStore::join_or_start_read() {
    std::lock_guard lock(mutex_);
    const bool running = pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!running) {
        auto promise = std::make_shared<std::promise<ReadResult>>();
        pending_ = promise->get_future().share();
        // The thread owns the inner store and the promise: a read stuck behind a prompt
        // can be left to end on its own when the store goes.
        readers_.start([inner = inner_, promise, wake = wake_] {
            try {
                promise->set_value(inner->read_api_key());
            } catch (...) {
                promise->set_value(std::unexpected(platform::CredentialError{"Platform failure: read failed"}));
            }
            // Taken between the answer and the call, so that no waiter misses it.
            { std::lock_guard lock(wake->mutex); }
            wake->changed.notify_all();
        });
    }
    return pending_;
}

std::expected<std::optional<std::string>, platform::CredentialError> BoundedReadApiKeyStore::read_api_key() {
    const auto read = join_or_start_read();
    if (read.wait_for(limit_) != std::future_status::ready) {
        return std::unexpected(platform::CredentialError{"Couldn't access platform storage: no answer within " +
                                                         std::to_string(limit_.count()) + " ms"});
    }
    return read.get();
}

std::expected<std::optional<std::string>, platform::CredentialError> BoundedReadApiKeyStore::read_api_key_waiting() {
    const auto read = join_or_start_read();
    std::unique_lock lock(wake_->mutex);
    wake_->changed.wait(
        lock, [&] { return wake_->stopped || read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (read.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::unexpected(platform::CredentialError{"Couldn't access platform storage: the Player is closing"});
    return read.get();
}

void BoundedReadApiKeyStore::stop_waiting() {
    {
        std::lock_guard lock(wake_->mutex);
        wake_->stopped = true;
    }
    wake_->changed.notify_all();
    // A save behind a prompt holds a pool thread that the exit joins.
    inner_->stop_waiting();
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
