#pragma once
// The credential store on the desktop's Secret Service (GNOME Keyring, KWallet ...), over D-Bus.
#include <expected>
#include <memory>
#include <string>

#include "platform/credentials/credential_store.hpp"

namespace quinlet::platform {

// Connects to the Secret Service and opens a session with it. Fails with the store's text
// when no Secret Service answers (no session bus, no provider).
std::expected<std::shared_ptr<CredentialStore>, std::string> open_secret_service_store();

}  // namespace quinlet::platform
