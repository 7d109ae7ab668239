// Object members kept as a sorted vector behave like the std::map they replace: the
// same members, in the same (key byte) order, after any mix of inserts and erases.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"

namespace quinlet::model {
namespace {

using Members = JsonValue::object_t::Container;

std::vector<std::pair<std::string, int>> contents(const JsonValue& object) {
    std::vector<std::pair<std::string, int>> out;
    for (auto it = object.cbegin(); it != object.cend(); ++it) out.emplace_back(it.key(), it->get<int>());
    return out;
}

std::vector<std::pair<std::string, int>> contents(const std::map<std::string, int>& map) {
    return {map.begin(), map.end()};
}

TEST(JsonObjectMap, MatchesStdMapUnderRandomEdits) {
    std::mt19937 rng(5);
    // Few distinct keys, so that edits hit existing members often; bytes above 0x7F
    // check that the order is by unsigned bytes.
    const std::vector<std::string> keys = {"", "a", "ab", "b", "B", "\xC3\xA9", "z", "aa", "a\x7F", "a\x80"};
    JsonValue object = JsonValue::object();
    std::map<std::string, int> oracle;
    for (int step = 0; step < 4000; ++step) {
        const std::string& key = keys[rng() % keys.size()];
        int value = static_cast<int>(rng() % 100);
        switch (rng() % 5) {
            case 0:
                object[key] = value;
                oracle[key] = value;
                break;
            case 1:
                object.emplace(key, value);  // keeps a present member
                oracle.emplace(key, value);
                break;
            case 2: EXPECT_EQ(object.erase(key), oracle.erase(key)) << key; break;
            case 3: EXPECT_EQ(object.contains(key), oracle.contains(key)) << key; break;
            case 4:
                if (auto it = object.find(key); it != object.end()) {
                    EXPECT_EQ(it->get<int>(), oracle.at(key));
                }
                break;
        }
        ASSERT_EQ(contents(object), contents(oracle)) << "after step " << step;
    }
}

TEST(JsonObjectMap, WholeObjectsKeepTheLastOfEqualKeys) {
    // Short lists take the insertion sort, longer ones the library's stable sort.
    std::mt19937 rng(9);
    for (std::size_t size : {0, 1, 2, 5, 16, 17, 40, 300}) {
        Members members;
        std::map<std::string, int> oracle;
        for (std::size_t i = 0; i < size; ++i) {
            std::string key = "k" + std::to_string(rng() % (size / 2 + 1));
            int value = static_cast<int>(i);
            members.emplace_back(key, value);
            oracle.insert_or_assign(key, value);
        }
        JsonValue object = JsonValue::object();
        object.get_ref<JsonValue::object_t&>().assign_members(std::move(members));
        EXPECT_EQ(contents(object), contents(oracle)) << size << " members";
    }
}

TEST(JsonObjectMap, ReadObjectsAreSortedAndLookedUp) {
    auto value = parse_json_value(R"({"z":1,"b":{"y":[],"x":{}},"a":2,"z":3,"\u00e9":4,"B":5})");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(json_value_text(*value), "{\"B\":5,\"a\":2,\"b\":{\"x\":{},\"y\":[]},\"z\":3,\"\xC3\xA9\":4}");
    EXPECT_EQ((*value)["z"], 3);
    EXPECT_EQ(value->count("missing"), 0u);
    EXPECT_TRUE((*value)["b"].contains("y"));
    // Values built in code and read from text compare equal whatever the order given.
    JsonValue built = {
        {"\xC3\xA9", 4}, {"b", {{"y", JsonValue::array()}, {"x", JsonValue::object()}}}, {"a", 2}, {"z", 3}, {"B", 5}};
    EXPECT_EQ(built, *value);
}

}  // namespace
}  // namespace quinlet::model
