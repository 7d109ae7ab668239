#include "platform/credentials/api_key_store.hpp"

#include <utility>

#include "platform/credentials/credential_record.hpp"
#include "platform/credentials/secret_service_store.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::platform {
namespace {

constexpr std::string_view not_utf8 = "Password data is not valid UTF-8";

class CredentialApiKeyStore final : public ApiKeyStore {
public:
    explicit CredentialApiKeyStore(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}

    std::expected<std::optional<std::string>, CredentialError> read_api_key() override {
        const auto stored = QUINLET_TRY(store_->read(api_key_entry()));
        if (!stored) return std::nullopt;
        if (!text::is_valid_utf8(*stored)) return std::unexpected(CredentialError{std::string(not_utf8)});
        const std::string_view trimmed = text::trim_white_space(*stored);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }

    std::expected<void, CredentialError> store_api_key(std::string_view key) override {
        const std::string_view trimmed = text::trim_white_space(key);
        if (trimmed.empty()) return std::unexpected(CredentialError{"API key must not be empty"});
        // What cannot be read back must not be written over a working key.
        if (!text::is_valid_utf8(trimmed)) return std::unexpected(CredentialError{std::string(not_utf8)});
        QUINLET_TRY(check_credential_secret(trimmed));
        return store_->write(api_key_entry(), trimmed);
    }

    std::expected<void, CredentialError> delete_api_key() override { return store_->remove(api_key_entry()); }

    void stop_waiting() override { store_->stop_waiting(); }

private:
    std::shared_ptr<CredentialStore> store_;
};

}  // namespace

std::shared_ptr<ApiKeyStore> make_api_key_store(std::shared_ptr<CredentialStore> store) {
    return std::make_shared<CredentialApiKeyStore>(std::move(store));
}

std::expected<std::shared_ptr<ApiKeyStore>, std::string> open_api_key_store() {
    return make_api_key_store(QUINLET_TRY(open_secret_service_store()));
}

}  // namespace quinlet::platform
