/*
 * Tests the scope probe: filling the probe template, and inspect_deployment_scope. The probe
 * evaluates a script in the page, waits for a report carrying the same validation id, and turns
 * that report into a key or an error. Some tests answer probes through page_reports. Others send
 * reports by hand with report() to check id matching, single use and timeouts. pending_probes is
 * checked after outcomes to show that waiting entries are removed.
 */
#include <regex>
#include <string>

#include "tests/player/bridge/bridge_fixture.hpp"

namespace quinlet::player::testing {
namespace {

using model::JsonValue;
using ScopeAnswer = std::expected<std::string, std::string>;

// probe runs the inspection directly, outside any handler, and report sends a raw report through
// the bridge.
class ScopeProbeTest : public BridgeTest {
protected:
    ScopeAnswer probe() { return platform::block_on(runtime, inspect_deployment_scope(context())); }
    std::future<ScopeAnswer> probe_async() {
        return std::async(std::launch::async, [this] { return probe(); });
    }
    BridgeAnswer report(JsonValue value) { return call("quinletPlayerReportCurrentScope", {std::move(value)}); }
};

TEST(ScopeProbeScript, FillsBothPlaceholdersWithStringLiteralsInOnePass) {
    // The same id fills both id placeholders and the handler name fills the third, each quoted.
    EXPECT_EQ(fill_scope_probe_script(probe_template, "0f8c2d1e-1a2b-4c3d-8e9f-001122334455",
                                      bridge_handler_names::report_current_scope),
              R"(probe("0f8c2d1e-1a2b-4c3d-8e9f-001122334455","0f8c2d1e-1a2b-4c3d-8e9f-001122334455",)"
              R"("quinletPlayerReportCurrentScope"))");
    // A value can neither leave its string literal nor be scanned for the other placeholder.
    EXPECT_EQ(fill_scope_probe_script("a(__QUINLET_SCOPE_VALIDATION_ID__);b(__QUINLET_SCOPE_HANDLER_NAME__)",
                                      "\");alert(1);//__QUINLET_SCOPE_HANDLER_NAME__\n", "h\\"),
              "a(\"\\\");alert(1);//__QUINLET_SCOPE_HANDLER_NAME__\\n\");b(\"h\\\\\")");
}

TEST_F(ScopeProbeTest, KeyIsPassedOnByteForByte) {
    // Leading, inner and trailing spaces show that the key is not trimmed.
    page_reports("  key 1 ");
    EXPECT_EQ(probe(), ScopeAnswer("  key 1 "));
    const auto scripts = page->evaluations();
    ASSERT_EQ(scripts.size(), 1u);
    // The id has UUID version 4 form and appears twice, as the backreference requires, followed by
    // the report handler's name.
    EXPECT_TRUE(std::regex_match(
        scripts[0], std::regex(R"re(probe\("([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})",)re"
                               R"re("\1","quinletPlayerReportCurrentScope"\))re")))
        << scripts[0];
    EXPECT_EQ(pending_probes(), 0u);
    // The report task can finish after probe returns, so its answer is awaited; a successful
    // report is answered with null.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(record_mutex);
        return report_answers.size() == 1;
    }));
    std::lock_guard lock(record_mutex);
    EXPECT_EQ(report_answers[0], BridgeAnswer(JsonValue(nullptr)));
}

TEST_F(ScopeProbeTest, ReportedOutcomes) {
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> error;
        ScopeAnswer expected;
    };
    // An error text gets the invalid-request prefix; an empty or missing key with no error is
    // refused; a single-space key passes unchanged.
    const std::vector<Case> cases{
        {std::nullopt, "Runtime deployment scope failed: 401",
         std::unexpected("Player bridge request is invalid: Runtime deployment scope failed: 401")},
        // An HTML body where JSON was expected (WebKit's words for the failed parse).
        {std::nullopt, "The string did not match the expected pattern.",
         std::unexpected("Player bridge request is invalid: The string did not match the expected pattern.")},
        // The page's fetch could not reach the VovorarUraz (WebKit's words).
        {std::nullopt, "Load failed", std::unexpected("Player bridge request is invalid: Load failed")},
        // An error wins over a key sent with it.
        {"k1", "boom", std::unexpected("Player bridge request is invalid: boom")},
        {"", std::nullopt, std::unexpected("Runtime deployment key is empty.")},
        {std::nullopt, std::nullopt, std::unexpected("Runtime deployment key is empty.")},
        {" ", std::nullopt, ScopeAnswer(" ")},
    };
    for (const auto& c : cases) {
        // Each probe completes before the next page_reports call, so no case sees another case's
        // report.
        page_reports(c.key, c.error);
        EXPECT_EQ(probe(), c.expected) << c.key.value_or("<none>") << " / " << c.error.value_or("<none>");
    }
    EXPECT_EQ(pending_probes(), 0u);
}

TEST_F(ScopeProbeTest, TimeOutRemovesTheEntryAndRefusesALateReport) {
    // No page_reports handler is set in this fixture, so no report arrives and the 50 ms wait
    // expires.
    services->timeouts.scope_probe = std::chrono::milliseconds(50);
    EXPECT_EQ(probe(), ScopeAnswer(std::unexpect, "Runtime deployment scope check timed out."));
    EXPECT_EQ(pending_probes(), 0u);
    const std::string id = probe_id(page->evaluations().at(0));
    // After the timeout, the issued id is refused exactly like an id that was never issued.
    EXPECT_EQ(report({{"validationId", id}, {"currentKey", "k1"}}),
              BridgeAnswer(std::unexpect, std::string(unknown_scope_validation_text)));
    EXPECT_EQ(report({{"validationId", "never-issued"}}),
              BridgeAnswer(std::unexpect, std::string(unknown_scope_validation_text)));
}

TEST_F(ScopeProbeTest, SecondReportForTheSameIdIsRefused) {
    // Nothing answers automatically here, so the probe waits until the test reports by hand.
    auto waiting = probe_async();
    ASSERT_TRUE(eventually([&] { return probes() == 1; }));
    const std::string id = probe_id(page->evaluations()[0]);
    EXPECT_EQ(report({{"validationId", id}, {"currentKey", "k1"}}), BridgeAnswer(JsonValue(nullptr)));
    // The first report consumed the id, so this one is refused and the probe keeps k1.
    EXPECT_EQ(report({{"validationId", id}, {"currentKey", "k2"}}),
              BridgeAnswer(std::unexpect, std::string(unknown_scope_validation_text)));
    EXPECT_EQ(waiting.get(), ScopeAnswer("k1"));
}

TEST_F(ScopeProbeTest, TwoProbesEachGetTheirOwnReport) {
    // Two threads probe at once; which one evaluates first is not fixed, so the check below
    // accepts either pairing.
    auto first = probe_async();
    auto second = probe_async();
    ASSERT_TRUE(eventually([&] { return probes() == 2; }));
    const auto scripts = page->evaluations();
    const std::string a = probe_id(scripts[0]);
    const std::string b = probe_id(scripts[1]);
    ASSERT_NE(a, b);
    // Both entries are pending at the same time under their distinct ids.
    EXPECT_EQ(pending_probes(), 2u);
    // Answered in the other order; each answer reaches only its own probe.
    ASSERT_TRUE(report({{"validationId", b}, {"currentKey", "key-b"}}));
    ASSERT_TRUE(report({{"validationId", a}, {"currentKey", "key-a"}}));
    const auto one = first.get();
    const auto two = second.get();
    EXPECT_NE(one, two);
    EXPECT_TRUE((one == ScopeAnswer("key-a") && two == ScopeAnswer("key-b")) ||
                (one == ScopeAnswer("key-b") && two == ScopeAnswer("key-a")));
    EXPECT_EQ(pending_probes(), 0u);
}

TEST_F(ScopeProbeTest, RefusalsBeforeTheWait) {
    // Off the root path the probe is refused without evaluating any script.
    page->set_url(std::string(origin) + "/pages/a/b");
    EXPECT_EQ(probe(), ScopeAnswer(std::unexpect, std::string(not_runtime_page_text)));
    EXPECT_EQ(probes(), 0u);

    page->set_url(std::string(origin) + "/");
    // A failing evaluation is wrapped with the inspection prefix and leaves no pending entry.
    page->fail_eval_with = "runtime error: the event loop is gone";
    EXPECT_EQ(probe(),
              ScopeAnswer(std::unexpect,
                          "Failed to inspect runtime deployment scope: runtime error: the event loop is gone"));
    EXPECT_EQ(pending_probes(), 0u);

    page->fail_calls_with = "runtime error: no webview";
    // The call failure comes back as is, with no prefix.
    EXPECT_EQ(probe(), ScopeAnswer(std::unexpect, "runtime error: no webview"));
}

}  // namespace
}  // namespace quinlet::player::testing
