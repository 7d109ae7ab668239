#include "player/core/bounded_api_key_store.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace quinlet::player {

BoundedReadApiKeyStore::BoundedReadApiKeyStore(std::shared_ptr<platform::ApiKeyStore> inner,
                                               std::chrono::milliseconds limit)
    : inner_(std::move(inner)), limit_(limit) {}

BoundedReadApiKeyStore::~BoundedReadApiKeyStore() { readers_.join_all_within(std::min(limit_, api_key_read_end_wait)); }

std::expected<std::optional<std::string>, platform::CredentialError> BoundedReadApiKeyStore::read_api_key() {
    std::shared_future<ReadResult> read;
    {
        std::lock_guard lock(mutex_);
        const bool running =
            pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        if (!running) {
            auto promise = std::make_shared<std::promise<ReadResult>>();
            pending_ = promise->get_future().share();
            // The thread owns the inner store and the promise: a read stuck behind a prompt
            // can be left to end on its own when the store goes.
            readers_.start([inner = inner_, promise] {
                try {
                    promise->set_value(inner->read_api_key());
                } catch (...) {
                    promise->set_value(std::unexpected(platform::CredentialError{"Platform failure: read failed"}));
                }
            });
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
