#pragma once
// The operating system's store of secrets, one secret per entry named by service and account.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quinlet::platform {

// A failure of the credential store. `detail` is the store's text ("Platform failure: ...");
// the caller adds its own words in front.
struct CredentialError {
    std::string detail;
};

struct CredentialEntry {
    std::string service;
    std::string account;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored bytes as they are, or nothing when the entry holds no secret.
    virtual std::expected<std::optional<std::string>, CredentialError> read(const CredentialEntry& entry) = 0;
    // Replaces the entry's secret; the entry's other fields stay as they were.
    virtual std::expected<void, CredentialError> write(const CredentialEntry& entry, std::string_view secret) = 0;
    // Removing an entry that holds nothing succeeds.
    virtual std::expected<void, CredentialError> remove(const CredentialEntry& entry) = 0;
    // The program is closing: a call under way ends without the user's answer, its prompt taken
    // off the screen, and later calls fail at once. From any thread.
    virtual void stop_waiting() {}
};

}  // namespace quinlet::platform
