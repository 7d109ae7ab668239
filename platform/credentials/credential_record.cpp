#include "platform/credentials/credential_record.hpp"

#include "text/text.hpp"

namespace quinlet::platform {

CredentialEntry api_key_entry() { return CredentialEntry{std::string(api_key_service), std::string(api_key_account)}; }

std::string credential_target_name(const CredentialEntry& entry) { return entry.account + "." + entry.service; }

std::string credential_user_name(const CredentialEntry& entry) { return entry.account; }

std::expected<void, CredentialError> check_credential_secret(std::string_view secret) {
    if (text::utf16_length(secret) > credential_max_utf16_units) {
        return std::unexpected(
            CredentialError{"Value of 'password encoded as UTF-16' is longer than the platform limit of " +
                            std::to_string(credential_max_utf16_units * 2) + " chars"});
    }
    return {};
}

}  // namespace quinlet::platform
