// Runs against a real Secret Service: started by with_keyring.sh, or deliberately absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

const std::string attributes =
    "xdg:schema ai.halvo.quinlet.player.Credential service ai.halvo.quinlet.player account player.openai-api-key.v1";

class SecretService : public ::testing::Test {
protected:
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
    EXPECT_EQ(run("secret-tool lookup " + attributes), "sk-two");
    const std::string listing = run("secret-tool search --all " + attributes + " 2>&1");
    EXPECT_NE(listing.find("label = player.openai-api-key.v1.ai.halvo.quinlet.player"), std::string::npos) << listing;
    std::size_t items = 0;
    for (std::size_t at = listing.find("secret = "); at != std::string::npos; at = listing.find("secret = ", at + 1)) {
        ++items;
    }
    EXPECT_EQ(items, 1u) << listing;
}

TEST_F(SecretService, BlankSecretWrittenByAnotherToolReadsAbsent) {
    run("printf ' \\t ' | secret-tool store --label=other " + attributes);
    EXPECT_EQ(store_->read_api_key().value(), std::nullopt);
}

TEST_F(SecretService, LimitHoldsAtTheStore) {
    const std::string at_limit = repeat(emoji, 640);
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

// Each case below runs in a process of its own (see CMakeLists.txt), so the bus is not cached.
TEST(SecretServiceUnavailable, NoBusAnswersAtOnce) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quinlet-test-bus", 1);
    const auto opened = open_api_key_store();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Couldn't access platform storage: ")) << opened.error();
}

TEST(SecretServiceUnavailable, BusWithoutSecretService) {
    const auto opened = open_api_key_store();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Couldn't access platform storage: ")) << opened.error();
}

}  // namespace
}  // namespace quinlet::platform
