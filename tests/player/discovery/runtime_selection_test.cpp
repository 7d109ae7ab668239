/*
 * Tests select_runtimes, which turns discovered service candidates into runtimes, and
 * runtime_origins, which turns a candidate's addresses into https origins. valid builds a
 * candidate that passes every check. Each case then changes one field and expects the candidate
 * either dropped, or accepted with a given name and its instance id normalized to the canonical
 * lower-case form in ID. Further tests cover merging by instance id, the caps on candidates and
 * addresses, address filtering and the control-character check.
 */
#include "player/discovery/runtime_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quinlet::player::discovery {
namespace {

using model::DiscoveredRuntime;

// The canonical spelling that every accepted id form must normalize to.
constexpr char ID[] = "6f1d2c3b-0a4e-4f5d-8e6c-7b8a9d0e1f2a";

// Sets the TXT "name" and the candidate's own name to the same text, with version 1, scheme https,
// port 8443 and one private address.
RuntimeCandidate valid(std::string name = "Runtime", std::string id = ID,
                       std::vector<std::string> addresses = {"10.0.0.5"}) {
    RuntimeCandidate c;
    c.properties = {{"version", "1"}, {"scheme", "https"}, {"instanceId", std::move(id)}, {"name", name}};
    c.name = std::move(name);
    c.addresses = std::move(addresses);
    c.port = 8443;
    return c;
}

TEST(SelectRuntimes, DropsCandidatesThatFailAnyCheck) {
    struct Case {
        const char* what;
        void (*change)(RuntimeCandidate&);
    };
    // Each case breaks exactly one rule of an otherwise valid candidate; "scheme HTTPS" shows that
    // the scheme comparison is case-sensitive.
    const Case cases[] = {
        {"version 2", [](RuntimeCandidate& c) { c.properties["version"] = "2"; }},
        {"no version", [](RuntimeCandidate& c) { c.properties.erase("version"); }},
        {"scheme http", [](RuntimeCandidate& c) { c.properties["scheme"] = "http"; }},
        {"scheme HTTPS", [](RuntimeCandidate& c) { c.properties["scheme"] = "HTTPS"; }},
        {"port 0", [](RuntimeCandidate& c) { c.port = 0; }},
        {"no instanceId", [](RuntimeCandidate& c) { c.properties.erase("instanceId"); }},
        {"instanceId not a UUID", [](RuntimeCandidate& c) { c.properties["instanceId"] = "6f1d2c3b-0a4e-4f5d-8e6c"; }},
        {"only unusable addresses",
         [](RuntimeCandidate& c) {
             // Loopback, multicast, unspecified and broadcast addresses; with none of them usable
             // the candidate has no origin and is dropped.
             c.addresses = {"127.0.0.1", "224.0.0.251", "0.0.0.0", "255.255.255.255"};
         }},
        {"name empty", [](RuntimeCandidate& c) { c.properties["name"] = ""; }},
        {"name only white space", [](RuntimeCandidate& c) { c.properties["name"] = " \t\u3000 "; }},
        {"name with tab inside", [](RuntimeCandidate& c) { c.properties["name"] = "Lab\tOne"; }},
        {"name with C1 control", [](RuntimeCandidate& c) { c.properties["name"] = "Lab\u0085One"; }},
        {"name with DEL", [](RuntimeCandidate& c) { c.properties["name"] = "Lab\x7FOne"; }},
        {"name of 241 bytes", [](RuntimeCandidate& c) { c.properties["name"] = std::string(241, 'n'); }},
        // An empty TXT name is not replaced by the full name.
        {"empty TXT name, full name present",
         [](RuntimeCandidate& c) {
             // The full name stands in only when the TXT name is absent, as the matching accepting
             // case shows.
             c.properties["name"] = "";
             c.name = "Lab._quinlet._tcp.local.";
         }},
    };
    for (const auto& c : cases) {
        auto candidate = valid();
        c.change(candidate);
        EXPECT_TRUE(select_runtimes({candidate}).empty()) << c.what;
    }
}

TEST(SelectRuntimes, AcceptsEdgesOfTheRules) {
    struct Case {
        const char* what;
        void (*change)(RuntimeCandidate&);
        const char* expected_name;
    };
    // Trimming strips tabs, spaces and U+00A0 from both ends before the length is checked. 238
    // bytes of "n" plus the 2-byte "é" make exactly 240 bytes after trimming, though 244 before.
    const Case cases[] = {
        {"tabs at both ends are trimmed", [](RuntimeCandidate& c) { c.properties["name"] = "\t Lab One \u00A0\t"; },
         "Lab One"},
        {"240 bytes after trimming",
         [](RuntimeCandidate& c) { c.properties["name"] = "  " + std::string(238, 'n') + "\u00e9  "; }, nullptr},
        {"no TXT name: the full name, trimmed",
         [](RuntimeCandidate& c) {
             c.properties.erase("name");
             c.name = "Lab._quinlet._tcp.local.";
         },
         "Lab._quinlet._tcp.local."},
        {"upper-case id in braces",
         [](RuntimeCandidate& c) { c.properties["instanceId"] = "{6F1D2C3B-0A4E-4F5D-8E6C-7B8A9D0E1F2A}"; }, "Runtime"},
        {"id as 32 digits",
         [](RuntimeCandidate& c) { c.properties["instanceId"] = "6F1D2C3B0A4E4F5D8E6C7B8A9D0E1F2A"; }, "Runtime"},
        {"id as URN",
         [](RuntimeCandidate& c) { c.properties["instanceId"] = "urn:uuid:6f1d2c3b-0a4e-4f5d-8e6c-7b8a9d0e1f2a"; },
         "Runtime"},
    };
    for (const auto& c : cases) {
        auto candidate = valid();
        c.change(candidate);
        auto out = select_runtimes({candidate});
        ASSERT_EQ(out.size(), 1u) << c.what;
        // Braces, upper case, bare digits and the URN prefix all reduce to the same id.
        EXPECT_EQ(out[0].instance_id, ID) << c.what;
        if (c.expected_name) {
            EXPECT_EQ(out[0].name, c.expected_name) << c.what;
        }
        EXPECT_LE(out[0].name.size(), max_runtime_name_bytes) << c.what;
    }
}

TEST(SelectRuntimes, MergesByInstanceIdKeepingTheFirstName) {
    // first and second spell the same id differently and share the address 10.0.0.10.
    auto first = valid("First Card", ID, {"10.0.0.9", "10.0.0.10"});
    auto second = valid("Second Card", "6F1D2C3B0A4E4F5D8E6C7B8A9D0E1F2A", {"10.0.0.10", "192.168.1.4"});
    auto other = valid("Other", "00000000-0000-4000-8000-000000000001", {"169.254.3.3"});
    auto out = select_runtimes({first, second, other});
    std::vector<DiscoveredRuntime> expected{
        {"00000000-0000-4000-8000-000000000001", "Other", {"https://169.254.3.3:8443"}},
        {ID, "First Card", {"https://10.0.0.10:8443", "https://10.0.0.9:8443", "https://192.168.1.4:8443"}},
    };
    EXPECT_EQ(out, expected);
}

TEST(SelectRuntimes, LooksAtTheFirst128CandidatesOnly) {
    // max_discovered_services copies of one runtime fill the limit, so the differently named
    // candidate after them is never looked at.
    std::vector<RuntimeCandidate> many(max_discovered_services, valid("Runtime", ID));
    many.push_back(valid("Late", "00000000-0000-4000-8000-000000000001"));
    auto out = select_runtimes(many);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].instance_id, ID);
}

TEST(RuntimeOrigins, FiltersAndSortsAddresses) {
    auto c = valid();
    c.addresses = {"10.0.0.9",        "10.0.0.10",   "127.0.0.1", "127.255.0.3",
                   "224.0.0.251",     "239.1.1.1",   "240.0.0.1", "0.0.0.0",
                   "255.255.255.255", "169.254.1.1", "10.0.0.9",  "010.0.0.1",
                   "10.0.0",          "10.0.0.256",  "::1",       "10.0.0.1 "};
    std::set<std::string> expected{"https://10.0.0.10:8443", "https://10.0.0.9:8443", "https://169.254.1.1:8443",
                                   "https://240.0.0.1:8443"};
    EXPECT_EQ(runtime_origins(c), expected);
}

TEST(RuntimeOrigins, LooksAtTheFirst32AddressesOnly) {
    auto c = valid();
    // Addresses past max_candidate_addresses are ignored, so the good address at that index
    // changes nothing. The same change at the last index inside the limit does give an origin.
    c.addresses.assign(max_candidate_addresses, "127.0.0.1");
    c.addresses.push_back("10.0.0.1");
    EXPECT_TRUE(runtime_origins(c).empty());
    c.addresses[max_candidate_addresses - 1] = "10.0.0.2";
    EXPECT_EQ(runtime_origins(c), (std::set<std::string>{"https://10.0.0.2:8443"}));
}

TEST(TextChecks, ControlCharacters) {
    // U+00A0 and letters outside ASCII are not control characters, while NUL and U+009F, the end
    // of the C1 range, are.
    EXPECT_FALSE(contains_control_character("Lab \u00A0 \u00e9\u4e2d"));
    EXPECT_TRUE(contains_control_character(std::string("a\0b", 3)));
    EXPECT_TRUE(contains_control_character("a\u009Fb"));
    EXPECT_FALSE(contains_control_character("a\u00A0b"));
}

}  // namespace
}  // namespace quinlet::player::discovery
