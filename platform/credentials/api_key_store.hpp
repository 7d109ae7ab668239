#pragma once
// The AI API key in the credential store: read, store, delete. The key is always trimmed and
// never empty; having none is a value of its own, not a failure.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.hpp"

namespace quinlet::platform {

class ApiKeyStore {
public:
    virtual ~ApiKeyStore() = default;

    virtual std::expected<std::optional<std::string>, CredentialError> read_api_key() = 0;
    // The same read for a thread that may wait on the user (the pool for blocking work): a store
    // that limits how long its reads are waited for waits here until the keyring answers, an
    // unlock prompt included, or until `stop_waiting`.
    virtual std::expected<std::optional<std::string>, CredentialError> read_api_key_waiting() { return read_api_key(); }
    // The program is closing: every waiting read, under way or to come, answers at once, and the
    // store dismisses the prompts it opened.
    virtual void stop_waiting() {}
    // Refuses a blank key with "API key must not be empty" without touching the store.
    virtual std::expected<void, CredentialError> store_api_key(std::string_view key) = 0;
    // Deleting when no key is stored succeeds.
    virtual std::expected<void, CredentialError> delete_api_key() = 0;
};

// The key kept in `store` under the entry of `api_key_entry()`. Safe to call from any thread
// when `store` is.
std::shared_ptr<ApiKeyStore> make_api_key_store(std::shared_ptr<CredentialStore> store);

// Opens the desktop's Secret Service once for the process. On failure the error is the store's
// own text, which the caller keeps to explain why no key can be stored.
std::expected<std::shared_ptr<ApiKeyStore>, std::string> open_api_key_store();

}  // namespace quinlet::platform
