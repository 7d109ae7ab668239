#pragma once
// Credential stores for tests: one in memory, with failures that can be switched on per operation,
// and a gate that holds the calls of another.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.hpp"

namespace quinlet::platform {

class FakeCredentialStore final : public CredentialStore {
public:
    struct Calls {
        int read = 0;
        int write = 0;
        int remove = 0;
    };

    std::expected<std::optional<std::string>, CredentialError> read(const CredentialEntry& entry) override {
        std::lock_guard lock(mutex_);
        ++calls_.read;
        if (read_failure_) return std::unexpected(*read_failure_);
        const auto it = secrets_.find(key(entry));
        if (it == secrets_.end()) return std::nullopt;
        return it->second;
    }

    std::expected<void, CredentialError> write(const CredentialEntry& entry, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        ++calls_.write;
        if (write_failure_) return std::unexpected(*write_failure_);
        secrets_[key(entry)] = std::string(secret);
        return {};
    }

    std::expected<void, CredentialError> remove(const CredentialEntry& entry) override {
        std::lock_guard lock(mutex_);
        ++calls_.remove;
        if (remove_failure_) return std::unexpected(*remove_failure_);
        secrets_.erase(key(entry));
        return {};
    }

    // Puts bytes in place as another program might have written them.
    void set_raw(const CredentialEntry& entry, std::string bytes) {
        std::lock_guard lock(mutex_);
        secrets_[key(entry)] = std::move(bytes);
    }
    std::optional<std::string> raw(const CredentialEntry& entry) const {
        std::lock_guard lock(mutex_);
        const auto it = secrets_.find(key(entry));
        return it == secrets_.end() ? std::nullopt : std::optional(it->second);
    }

    // A detail set here makes every later call of that operation fail with it; nullopt heals.
    void fail_read(std::optional<std::string> detail) { set(read_failure_, std::move(detail)); }
    void fail_write(std::optional<std::string> detail) { set(write_failure_, std::move(detail)); }
    void fail_remove(std::optional<std::string> detail) { set(remove_failure_, std::move(detail)); }

    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static std::pair<std::string, std::string> key(const CredentialEntry& entry) {
        return {entry.service, entry.account};
    }
    void set(std::optional<CredentialError>& slot, std::optional<std::string> detail) {
        std::lock_guard lock(mutex_);
        slot = detail ? std::optional(CredentialError{std::move(*detail)}) : std::nullopt;
    }

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    std::optional<CredentialError> read_failure_;
    std::optional<CredentialError> write_failure_;
    std::optional<CredentialError> remove_failure_;
    Calls calls_;
};

// A credential store whose reads or writes wait until the test opens the gate, as a keyring does
// while its password or unlock prompt is open.
class GatedCredentialStore final : public CredentialStore {
public:
    enum class Gate { Reads, Writes };
    GatedCredentialStore(std::shared_ptr<CredentialStore> inner, Gate gate) : inner_(std::move(inner)), gate_(gate) {}

    std::expected<std::optional<std::string>, CredentialError> read(const CredentialEntry& entry) override {
        if (gate_ == Gate::Reads && !pass()) return std::unexpected(dismissed());
        return inner_->read(entry);
    }
    std::expected<void, CredentialError> write(const CredentialEntry& entry, std::string_view secret) override {
        if (gate_ == Gate::Writes && !pass()) return std::unexpected(dismissed());
        return inner_->write(entry, secret);
    }
    // As the keyring's prompt dismissed: the caller waiting at the gate, and any later one, fails.
    void stop_waiting() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    std::expected<void, CredentialError> remove(const CredentialEntry& entry) override { return inner_->remove(entry); }

    bool wait_for_caller() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    static CredentialError dismissed() { return {"Couldn't access platform storage: Operation was cancelled"}; }

    // False when the store stopped waiting instead.
    bool pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // Bounded, so that a caller held by the wait ends the test instead of hanging it.
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_ || stopped_; });
        --waiting_;
        return !stopped_;
    }

    std::shared_ptr<CredentialStore> inner_;
    Gate gate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
    bool stopped_ = false;
};

}  // namespace quinlet::platform
