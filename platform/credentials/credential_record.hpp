#pragma once
// The rules of the stored API key that do not depend on the store: the entry's names, the
// size limit of the Windows generic credential (1280 UTF-16 code units), kept the same on every platform.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.hpp"

namespace quinlet::platform {

inline constexpr std::string_view api_key_service = "ai.halvo.quinlet.player";
inline constexpr std::string_view api_key_account = "player.openai-api-key.v1";
inline constexpr std::size_t credential_max_utf16_units = 1280;

CredentialEntry api_key_entry();

// The account, ".", then the service; the user name is the account.
std::string credential_target_name(const CredentialEntry& entry);
std::string credential_user_name(const CredentialEntry& entry);

// Refuses a secret that the Windows credential store could not hold.
std::expected<void, CredentialError> check_credential_secret(std::string_view secret);

}  // namespace quinlet::platform
