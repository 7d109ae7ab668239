/*
 * Checks the credential rules through an ApiKeyStore built over an in-memory fake store. It covers
 * the stored entry's names and the secret limit counted in UTF-16 units. Keys are trimmed on store
 * and read, and empty, over-long or invalid UTF-8 keys are refused before any write. The fake's
 * failure texts must pass through unchanged. The fake counts writes and lets a test plant raw
 * bytes or failures.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/credentials/api_key_store.hpp"
#include "platform/credentials/credential_record.hpp"
#include "platform/credentials/fake_credential_store.hpp"
#include "text/text.hpp"

namespace quinlet::platform {
namespace {

// Builds secrets of exact sizes; for example 640 copies of the four-byte emoji give 2560 bytes and
// 1280 UTF-16 units.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string e_acute = "\xC3\xA9";        // U+00E9, one unit in two bytes
const std::string too_long = "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";

TEST(CredentialRecord, NamesTheWindowsGenericCredential) {
    const auto entry = api_key_entry();
    EXPECT_EQ(entry.service, "ai.halvo.quinlet.player");
    EXPECT_EQ(entry.account, "player.openai-api-key.v1");
    EXPECT_EQ(credential_target_name(entry), "player.openai-api-key.v1.ai.halvo.quinlet.player");
    EXPECT_EQ(credential_user_name(entry), "player.openai-api-key.v1");
}

TEST(CredentialRecord, LimitIs1280Utf16Units) {
    const struct {
        std::string secret;
        bool fits;
    } cases[] = {
        {std::string(1280, 'a'), true},    {std::string(1281, 'a'), false},
        {repeat(emoji, 640), true},  // 2560 bytes of UTF-8 but 1280 units
        {repeat(emoji, 640) + "a", false}, {std::string(1279, 'a') + emoji, false},
        {repeat(e_acute, 1280), true},  // 2560 bytes, 1280 units
        {repeat(e_acute, 1281), false},
    };
    // On a mismatch the UTF-16 length is printed to show which case broke; every refused case must
    // carry the same limit text.
    for (const auto& c : cases) {
        const auto checked = check_credential_secret(c.secret);
        EXPECT_EQ(checked.has_value(), c.fits) << text::utf16_length(c.secret);
        if (!checked) {
            EXPECT_EQ(checked.error().detail, too_long);
        }
    }
}

class ApiKeyStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeCredentialStore> fake_ = std::make_shared<FakeCredentialStore>();
    // Each test gets a fresh fake and a store built on it, so stored bytes and call counts never
    // carry over between tests.
    std::shared_ptr<ApiKeyStore> store_ = make_api_key_store(fake_);
};

TEST_F(ApiKeyStoreTest, NothingStoredReadsAbsentAndDeletes) {
    const auto key = store_->read_api_key();
    ASSERT_TRUE(key);
    // An absent key is a success holding an empty optional, not an error, and deleting with
    // nothing stored also succeeds.
    EXPECT_FALSE(key->has_value());
    EXPECT_TRUE(store_->delete_api_key());
}

TEST_F(ApiKeyStoreTest, StoresTheTrimmedKeyAndReadsItBack) {
    ASSERT_TRUE(store_->store_api_key("\t sk-first \n"));
    EXPECT_EQ(fake_->raw(api_key_entry()), "sk-first");
    ASSERT_TRUE(store_->store_api_key("sk-second"));
    EXPECT_EQ(store_->read_api_key().value(), "sk-second");
    ASSERT_TRUE(store_->delete_api_key());
    EXPECT_EQ(store_->read_api_key().value(), std::nullopt);
}

TEST_F(ApiKeyStoreTest, RefusedKeysLeaveTheStoredKeyAlone) {
    ASSERT_TRUE(store_->store_api_key("sk-kept"));
    const std::pair<std::string, std::string> cases[] = {
        {"   ", "API key must not be empty"},
        {"", "API key must not be empty"},
        {"\xE3\x80\x80\n", "API key must not be empty"},
        {" " + repeat(emoji, 640) + "x ", too_long},
        {"sk-\xFF", "Password data is not valid UTF-8"},
    };
    // Keys are trimmed before checking, so whitespace-only input counts as empty; the emoji case
    // trims to 1280 units plus x, which is 1281 and one over the limit.
    for (const auto& [key, detail] : cases) {
        const auto stored = store_->store_api_key(key);
        ASSERT_FALSE(stored) << key;
        EXPECT_EQ(stored.error().detail, detail);
    }
    EXPECT_EQ(fake_->calls().write, 1);  // only the first, accepted key reached the store
    EXPECT_EQ(store_->read_api_key().value(), "sk-kept");
}

TEST_F(ApiKeyStoreTest, KeyAtTheLimitIsStoredOnceTrimmed) {
    const std::string key = repeat(emoji, 640);
    // Trimming happens before the limit check, so 1280 units padded with spaces and a newline
    // still fit.
    ASSERT_TRUE(store_->store_api_key("  " + key + "\n"));
    EXPECT_EQ(store_->read_api_key().value(), key);
}

TEST_F(ApiKeyStoreTest, StoredBytesFromAnotherProgram) {
    const struct {
        std::string raw;
        std::optional<std::string> key;
        std::optional<std::string> error;
    } cases[] = {
        {" \t\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"  sk-x  ", "sk-x", std::nullopt},
        {"sk-\xED\xA0\x80", std::nullopt, "Password data is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        // Plants bytes as another program might have written them: empty or whitespace-only reads
        // as no key, and other text is trimmed.
        fake_->set_raw(api_key_entry(), c.raw);
        const auto key = store_->read_api_key();
        if (c.error) {
            ASSERT_FALSE(key) << c.raw;
            EXPECT_EQ(key.error().detail, *c.error);
        } else {
            ASSERT_TRUE(key) << c.raw;
            EXPECT_EQ(*key, c.key);
        }
    }
}

TEST_F(ApiKeyStoreTest, StoreFailuresAreAnsweredWithTheirText) {
    ASSERT_TRUE(store_->store_api_key("sk-kept"));
    // Read, write and remove failures are set separately; clearing only the read failure makes
    // sk-kept readable again, showing the failed store left it alone.
    fake_->fail_read("Platform failure: broken");
    fake_->fail_write("Couldn't access platform storage: locked");
    fake_->fail_remove("Platform failure: gone");
    EXPECT_EQ(store_->read_api_key().error().detail, "Platform failure: broken");
    EXPECT_EQ(store_->store_api_key("sk-new").error().detail, "Couldn't access platform storage: locked");
    EXPECT_EQ(store_->delete_api_key().error().detail, "Platform failure: gone");
    fake_->fail_read(std::nullopt);
    EXPECT_EQ(store_->read_api_key().value(), "sk-kept");
}

}  // namespace
}  // namespace quinlet::platform
