// Runs against a real Secret Service: started by with_keyring.sh, or deliberately absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/credentials/api_key_store.hpp"
#include "platform/credentials/credential_record.hpp"

namespace quinlet::platform {
namespace {

const std::string emoji = "\xF0\x9F\x98\x80";

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Returns everything the shell command wrote to stdout, or an empty string if popen fails; the
// exit status is not checked, and stderr appears only where the command redirects it.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// secret-tool finds the item by these attribute pairs, so the tests see it only if they match what
// the store writes.
const std::string attributes =
    "xdg:schema ai.halvo.quinlet.player.Credential service ai.halvo.quinlet.player account player.openai-api-key.v1";

class SecretService : public ::testing::Test {
protected:
    // Each test starts with no stored key; deleting when nothing is stored succeeds, so this also
    // works on a fresh keyring.
    void SetUp() override {
        auto opened = open_api_key_store();
        ASSERT_TRUE(opened) << opened.error();
        store_ = *opened;
        ASSERT_TRUE(store_->delete_api_key());
    }
    std::shared_ptr<ApiKeyStore> store_;
};

TEST_F(SecretService, StoreReadOverwriteDelete) {
    EXPECT_EQ(store_->read_api_key().value(), std::nullopt);
    ASSERT_TRUE(store_->store_api_key("  sk-first\n"));
    EXPECT_EQ(store_->read_api_key().value(), "sk-first");
    ASSERT_TRUE(store_->store_api_key("sk-second"));
    EXPECT_EQ(store_->read_api_key().value(), "sk-second");
    ASSERT_TRUE(store_->delete_api_key());
    EXPECT_EQ(store_->read_api_key().value(), std::nullopt);
    EXPECT_TRUE(store_->delete_api_key());
}

TEST_F(SecretService, OneItemNamedByTheTargetNameHoldsTheTrimmedKey) {
    ASSERT_TRUE(store_->store_api_key(" sk-one "));
    ASSERT_TRUE(store_->store_api_key(" sk-two "));
    // The second store must replace the first, and the raw lookup shows the trimmed value with no
    // newline.
    EXPECT_EQ(run("secret-tool lookup " + attributes), "sk-two");
    const std::string listing = run("secret-tool search --all " + attributes + " 2>&1");
    EXPECT_NE(listing.find("label = player.openai-api-key.v1.ai.halvo.quinlet.player"), std::string::npos) << listing;
    std::size_t items = 0;
    // Counts secret lines in the listing; a second item with the same attributes would make the
    // count two.
    for (std::size_t at = listing.find("secret = "); at != std::string::npos; at = listing.find("secret = ", at + 1)) {
        ++items;
    }
    EXPECT_EQ(items, 1u) << listing;
}

TEST_F(SecretService, BlankSecretWrittenByAnotherToolReadsAbsent) {
    // Writes a whitespace-only secret behind the store's back; the store trims it to nothing and
    // reports no key.
    run("printf ' \\t ' | secret-tool store --label=other " + attributes);
    EXPECT_EQ(store_->read_api_key().value(), std::nullopt);
}

TEST_F(SecretService, LimitHoldsAtTheStore) {
    const std::string at_limit = repeat(emoji, 640);
    // 640 four-byte emoji are 1280 UTF-16 units, exactly at the limit; one character more is
    // refused and the stored value stays.
    ASSERT_TRUE(store_->store_api_key(at_limit));
    EXPECT_EQ(store_->read_api_key().value(), at_limit);
    const auto refused = store_->store_api_key(at_limit + "a");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail,
              "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
    EXPECT_EQ(store_->read_api_key().value(), at_limit);
}

TEST_F(SecretService, CallsFromManyThreads) {
    ASSERT_TRUE(store_->store_api_key("sk-shared"));
    std::vector<std::thread> threads;
    std::vector<int> good(6, 0);
    for (std::size_t t = 0; t < good.size(); ++t) {
        // Each thread reads ten times into its own counter; every read must succeed with the
        // shared key, so every count ends at 10.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const auto key = store_->read_api_key();
                if (key && *key == "sk-shared") ++good[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const int count : good) EXPECT_EQ(count, 10);
}

// The keyring's own window on the display, the system prompter's dialog (its 10x10 leader window
// aside): its X id, or empty.
std::string prompt_window() {
    // Walks the window tree one line at a time, looking for the prompter's class in a row and
    // reading that row's leading window id and the size after the class.
    const std::string tree = run("xwininfo -root -tree");
    std::size_t line = 0;
    while (line < tree.size()) {
        const std::size_t end = std::min(tree.find('\n', line), tree.size());
        const std::string row = tree.substr(line, end - line);
        // With no newline left, end is the size, so line moves past the end and the loop stops.
        line = end + 1;
        const std::size_t at = row.find("\"Gcr-prompter\")");
        char id[32] = {};
        unsigned width = 0;
        unsigned height = 0;
        // at + 16 lands past the matched class text, where the WxH size follows; windows of 100
        // pixels or less on a side are skipped, which drops the small leader window.
        if (at != std::string::npos && std::sscanf(row.c_str(), " %31s", id) == 1 &&
            std::sscanf(row.c_str() + at + 16, " %ux%u", &width, &height) == 2 && width > 100 && height > 100)
            return id;
    }
    return {};
}

bool prompt_shown() { return !prompt_window().empty(); }

// Polls every 100 ms until the condition holds; returns false once the limit has passed with it
// still false.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Answers the next prompt with the xdotool commands given, once it is on the screen, until it is
// gone: keys sent before the dialog takes them are lost. False when no prompt came or it stayed.
// The limits guard against a hang.
std::future<bool> answer_prompt(std::vector<std::string> commands) {
    return std::async(std::launch::async, [commands = std::move(commands)] {
        if (!wait_for(prompt_shown, std::chrono::seconds(60))) return false;
        // Up to five rounds of focusing and sending the keys, each waiting 10 s for the dialog to
        // close, so a round whose keys were lost is tried again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // With no window manager, keys go where the focus is put.
            const std::string window = prompt_window();
            // A prompt that closed between rounds counts as answered.
            if (window.empty()) return true;
            run("xdotool windowfocus --sync " + window + " 2>/dev/null");
            for (const auto& command : commands) run("xdotool " + command + " 2>/dev/null");
            if (wait_for([] { return !prompt_shown(); }, std::chrono::seconds(10))) return true;
        }
        return false;
    });
}

const std::string key_stored_before = "sk-stored-before";
const std::string password = "quinlet-test-keyring";

// Each case below runs in a process of its own (see CMakeLists.txt), so the bus is not cached.
// The daemon was started again after the key was stored: its collection is locked.
TEST(LockedKeyring, ReadAsksToUnlockAndAnswersTheKey) {
    auto store = open_api_key_store().value();
    // The answering thread is started before the read because the read does not return until the
    // unlock dialog is answered.
    auto answered = answer_prompt({"type --delay 20 " + password, "key Return"});
    const auto key = store->read_api_key();
    ASSERT_TRUE(answered.get()) << "no unlock prompt";
    ASSERT_TRUE(key) << key.error().detail;
    EXPECT_EQ(*key, key_stored_before);
    // Unlocked now: written over in place, read without another prompt.
    ASSERT_TRUE(store->store_api_key("sk-after"));
    EXPECT_EQ(store->read_api_key().value(), "sk-after");
    // The collection is unlocked now, so neither call should have raised a prompt.
    EXPECT_FALSE(prompt_shown());
}

TEST(LockedKeyring, DismissedUnlockIsAFailureNotNoKey) {
    auto store = open_api_key_store().value();
    auto dismissed = answer_prompt({"key Escape"});
    const auto key = store->read_api_key();
    ASSERT_TRUE(dismissed.get()) << "no unlock prompt";
    ASSERT_FALSE(key) << (key->has_value() ? "a key" : "no key");
    // A dismissed unlock is an error, unlike the value-holding empty result a read gives when
    // nothing is stored.
    EXPECT_EQ(key.error().detail, "Couldn't access platform storage: the keyring stayed locked");

    // A store asks again; dismissed, it says the same.
    auto again = answer_prompt({"key Escape"});
    const auto stored = store->store_api_key("sk-new");
    ASSERT_TRUE(again.get()) << "no unlock prompt for the store";
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().detail, "Couldn't access platform storage: the keyring stayed locked");
}

TEST(NoKeyring, CancelledNewKeyringPromptIsSaid) {
    auto store = open_api_key_store().value();
    auto cancelled = answer_prompt({"key Escape"});
    const auto stored = store->store_api_key("sk-new");
    ASSERT_TRUE(cancelled.get()) << "no prompt for a new keyring";
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().detail, "Couldn't access platform storage: the keyring prompt was cancelled");
}

TEST(SecretServiceUnavailable, NoBusAnswersAtOnce) {
    // Points the session bus at a path that does not exist, so opening fails with the
    // storage-access prefix without waiting.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quinlet-test-bus", 1);
    const auto opened = open_api_key_store();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Couldn't access platform storage: ")) << opened.error();
}

TEST(SecretServiceUnavailable, BusWithoutSecretService) {
    // This case's environment has a bus with no secret service on it; opening must fail with the
    // same prefix.
    const auto opened = open_api_key_store();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Couldn't access platform storage: ")) << opened.error();
}

}  // namespace
}  // namespace quinlet::platform
