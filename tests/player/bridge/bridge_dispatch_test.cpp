/*
 * Exercises the Player bridge dispatcher through the BridgeTest fixture. Each call names a
 * handler, passes JSON arguments and a calling webview, and the tests check the answer or error
 * text plus effects on player state, the page and what was shown. The page-origin check comes
 * before handler lookup, and argument checks come before any work, so refused calls change
 * nothing. Further tests cover the settings view, runtime identity, once-per-load refusal logging,
 * assistant parts, the app-page path rule, page failure reports and the responder path.
 */
#include <string>
#include <vector>

#include "model/json_writer.hpp"
#include "model/uuid.hpp"
#include "player/ai/running_ai_requests.hpp"
#include "player/context/player_context.hpp"
#include "tests/player/bridge/bridge_fixture.hpp"

namespace quinlet::player::testing {
namespace {

using model::JsonValue;

// Admission needs the main window label, a stored origin, and a URL with that origin's scheme and
// port; any path, query or fragment under it is admitted. A failed admission gives the mismatch
// text even for an unknown handler, and handler names are matched case-sensitively.
TEST_F(BridgeTest, AdmissionComesFirst) {
    struct Case {
        const char* name;
        const char* label;
        const char* url;
        bool origin_stored;
        const char* handler;
        std::string expected;
    };
    const std::string mismatch(bridge_origin_mismatch_text);
    const std::vector<Case> cases{
        {"wrong label", "other", "http://127.0.0.1:8123/", true, "quinletPlayerGetRuntimeIdentity", mismatch},
        {"another port", context::main_window_label, "http://127.0.0.1:8124/", true, "quinletPlayerGetRuntimeIdentity",
         mismatch},
        {"https on the same host", context::main_window_label, "https://127.0.0.1:8123/", true,
         "quinletPlayerGetRuntimeIdentity", mismatch},
        {"no stored origin", context::main_window_label, "http://127.0.0.1:8123/", false,
         "quinletPlayerGetRuntimeIdentity", mismatch},
        {"unknown handler, foreign page", context::main_window_label, "http://example.test/", true, "noSuchHandler",
         mismatch},
        {"unknown handler, admitted", context::main_window_label, "http://127.0.0.1:8123/pages/x", true,
         "noSuchHandler", "Unsupported Player bridge handler: noSuchHandler"},
        {"case differs", context::main_window_label, "http://127.0.0.1:8123/", true, "quinletplayercapture",
         "Unsupported Player bridge handler: quinletplayercapture"},
        {"admitted on any path", context::main_window_label, "http://127.0.0.1:8123/a/b/c?q#f", true,
         "quinletPlayerGetRuntimeIdentity", "<value null>"},
    };
    for (const auto& c : cases) {
        // Each row sets or clears the stored origin before its call.
        set_config([&](model::PlayerConfig& config) {
            config.runtime_origin = c.origin_stored ? std::optional<std::string>(origin) : std::nullopt;
        });
        // A fake webview with the row's window label and URL stands in for the caller.
        auto webview = std::make_shared<platform::shell::FakeWebview>(c.label, c.url);
        // error_of gives the error text, or "<value null>" when the call answered null.
        EXPECT_EQ(error_of(call(c.handler, {}, webview)), c.expected) << c.name;
    }
}

TEST_F(BridgeTest, UnreadableUrlIsAnsweredWithTheShellsText) {
    // When the calling page's URL cannot be read, the shell's own error text is returned
    // unchanged, with no bridge prefix.
    page->fail_calls_with = "runtime error: the webview is gone";
    EXPECT_EQ(error_of(call("quinletPlayerGetAiConfig")), "runtime error: the webview is gone");
}

// Handlers that take no arguments refuse even a single null, and handlers that take exactly one
// refuse zero or two. Decoding failures come back under the argument prefix with the decoder's
// wording. For example, 70000 does not fit the 16-bit status, and a one-element array for a
// two-field report is refused by length.
TEST_F(BridgeTest, ArgumentRules) {
    const std::string one(exactly_one_argument_text);
    // The settings handler shares one usage text for a string that is too long, a non-string, and
    // too many arguments.
    const std::string settings = "Player settings expects an optional diagnostic string (max 8192 bytes).";
    struct Case {
        const char* handler;
        std::vector<JsonValue> args;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"quinletPlayerCapture", {nullptr}, "Screenshot does not accept arguments."},
        {"quinletPlayerGetAiConfig", {nullptr}, "Player config bridge does not accept arguments."},
        {"quinletPlayerGetRuntimeIdentity", {nullptr}, "Runtime identity does not accept arguments."},
        {"quinletPlayerReportNavigationError", {}, one},
        {"quinletPlayerReportNavigationError",
         {JsonValue{{"status", 404}, {"url", "http://127.0.0.1:8123/"}}, JsonValue{{"status", 404}, {"url", "x"}}},
         one},
        {"quinletPlayerReportNavigationError",
         {JsonValue{{"status", 70000}, {"url", "http://127.0.0.1:8123/"}}},
         "Invalid Player bridge argument: invalid value: integer `70000`, expected u16"},
        {"quinletPlayerReportCurrentScope",
         {nullptr},
         "Invalid Player bridge argument: invalid type: null, expected struct PlayerScopeReport"},
        {"quinletPlayerReportLoadFailure",
         {JsonValue::array({"http://127.0.0.1:8123/"})},
         "Invalid Player bridge argument: invalid length 1, expected struct LoadFailureReport with 2 elements"},
        {"quinletPlayerManual", {}, one},
        {"quinletPlayerAiTransport", {JsonValue::object(), JsonValue::object()}, one},
        {"quinletPlayerAiTransport",
         {JsonValue{{"currentKey", "k"}, {"requestId", "r"}}},
         "Invalid Player bridge argument: missing field `action`"},
        {"quinletPlayerOpenSettings", {std::string(8193, 'x')}, settings},
        {"quinletPlayerOpenSettings", {nullptr}, settings},
        {"quinletPlayerOpenSettings", {42}, settings},
        {"quinletPlayerOpenSettings", {"a", "b"}, settings},
    };
    for (const auto& c : cases) {
        // Arguments are dumped on failure to tell apart rows of the same handler.
        EXPECT_EQ(error_of(call(c.handler, c.args)), c.expected) << c.handler << " " << JsonValue(c.args).dump();
    }
    // Refused before any work: no screenshot, no probe, no status change.
    EXPECT_EQ(page->snapshots(), 0);
    EXPECT_EQ(probes(), 0u);
    EXPECT_EQ(state_snapshot(*state).view, model::PlayerView::Settings);
    EXPECT_TRUE(shown().empty());
}

// Each argument form is accepted: the 8192-byte maximum, an empty string, or nothing. Beforehand a
// running AI request is registered and the view is set to Error. This shows that the call cancels
// the request, empties the running list and switches to Settings.
TEST_F(BridgeTest, OpenSettingsTakesAnOptionalDiagnosticOfAtMost8192Bytes) {
    const std::string longest(8192, 'd');
    for (const auto& args : {std::vector<JsonValue>{longest}, std::vector<JsonValue>{""}, std::vector<JsonValue>{}}) {
        platform::CancellationToken token;
        // Registers through the running-requests lock with a token the test checks afterwards.
        platform::block_on(runtime, [](PlayerState& s, platform::CancellationToken token) -> platform::Task<void> {
            auto running = co_await s.running_ai_requests.lock();
            (void)register_ai_request(*running, RunningAiRequest{"r1", "k", token});
        }(*state, token));
        set_ui_status(*state, PlayerView::Error, "old");
        // Recorded to show that opening settings is not counted as a new page load.
        const auto generation = state->page_load_generation.load();
        const auto shown_before = shown().size();

        EXPECT_EQ(error_of(call("quinletPlayerOpenSettings", args)), "<value null>");

        EXPECT_TRUE(token.is_cancelled());
        EXPECT_TRUE(platform::block_on(runtime, [](PlayerState& s) -> platform::Task<bool> {
            auto running = co_await s.running_ai_requests.lock();
            co_return running->empty();
        }(*state)));
        // An empty string stays a present, empty diagnostic; only a missing argument gives none.
        const PlayerUiStatus expected{PlayerView::Settings,
                                      args.empty() ? std::nullopt : std::optional(args[0].get<std::string>())};
        EXPECT_EQ(state->ui_status, expected);
        EXPECT_EQ(state->page_load_generation.load(), generation);
        // The window is shown after the answer arrives, so this waits for one new entry rather
        // than checking at once.
        EXPECT_TRUE(eventually([&] { return shown().size() == shown_before + 1; }));
        EXPECT_EQ(shown().back(), "page");  // the caller's
    }
}

// A key is stored and the endpoint set, yet neither appears in either answer. While disabled the
// ai field is null; once enabled it lists api, limits, input, model, provider and reasoning. Keys
// in the expected text are in alphabetical order.
TEST_F(BridgeTest, SettingsViewNeverCarriesTheEndpointOrKey) {
    credentials->set_raw(platform::api_key_entry(), "sk-secret");
    model::PlayerModelConfig ai{.enabled = false,
                                .provider = "custom",
                                .endpoint = "https://models.invalid/v1",
                                .api = model::PlayerAiApi::OpenaiCompletions,
                                .model = {"m-1", true, {"text", "image"}, 128000, 4096}};
    set_config([&](model::PlayerConfig& c) {
        c.language = model::PlayerLanguage::Zh;
        c.theme = model::PlayerTheme::Dark;
        c.ai = ai;
    });
    auto disabled = call("quinletPlayerGetAiConfig");
    ASSERT_TRUE(disabled);
    EXPECT_EQ(model::json_value_text(*disabled),
              R"({"ai":null,"kind":"quinlet-player","language":"zh","theme":"dark"})");

    ai.enabled = true;
    set_config([&](model::PlayerConfig& c) { c.ai = ai; });
    auto enabled = call("quinletPlayerGetAiConfig");
    ASSERT_TRUE(enabled);
    EXPECT_EQ(
        model::json_value_text(*enabled),
        R"({"ai":{"api":"openai-completions","contextWindow":128000,"input":["text","image"],"maxTokens":4096,)"
        R"("model":"m-1","provider":"custom","reasoning":true},"kind":"quinlet-player","language":"zh","theme":"dark"})");
}

TEST_F(BridgeTest, RuntimeIdentityIsNullUntilStored) {
    // Null until an identity is stored. After that the id comes back in lower case and the quotes
    // in the name are escaped.
    EXPECT_EQ(error_of(call("quinletPlayerGetRuntimeIdentity")), "<value null>");
    set_config([](model::PlayerConfig& c) {
        c.runtime_identity =
            model::RuntimeIdentity{model::parse_uuid("0F8C2D1E-1A2B-4C3D-8E9F-001122334455").value(), "Lab \"A\""};
    });
    auto answer = call("quinletPlayerGetRuntimeIdentity");
    ASSERT_TRUE(answer);
    EXPECT_EQ(model::json_value_text(*answer),
              R"({"instanceId":"0f8c2d1e-1a2b-4c3d-8e9f-001122334455","name":"Lab \"A\""})");
}

TEST_F(BridgeTest, AssistantRefusalIsOneLineOfThePlayersOwnWordsOnStandardErrorOncePerPageLoad) {
    const std::string line =
        "quinlet-player: the page's security policy refused images of a manual document in the assistant's reader\n";
    ::testing::internal::CaptureStderr();
    // The first report prints the fixed line once, and repeats in the same page load answer null
    // without printing. A Finished event keeps the page load, so the next report stays silent. A
    // Started event begins another, after which exactly one more line appears.
    auto answer = call("quinletPlayerReportAssistantRefusal", {"documentImages"});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(call("quinletPlayerReportAssistantRefusal", {"documentImages"}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, JsonValue(nullptr));

    // The page's finish is the same page load; the next page's start is another.
    on_main_page_load(shell, state, *page, {platform::shell::PageLoadKind::Finished, *page->current_url()}, "");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(call("quinletPlayerReportAssistantRefusal", {"documentImages"}));
    on_main_page_load(shell, state, *page, {platform::shell::PageLoadKind::Started, settings_root_url()}, "");
    EXPECT_TRUE(call("quinletPlayerReportAssistantRefusal", {"documentImages"}));
    EXPECT_TRUE(call("quinletPlayerReportAssistantRefusal", {"documentImages"}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);

    // Wrong arity and unknown names are refused without printing, and the page's own text is not
    // echoed back. A foreign page is refused by admission and prints nothing either.
    const std::string usage = "Assistant refusal report expects one name.";
    const std::vector<std::pair<std::vector<JsonValue>, std::string>> cases{
        {{}, usage},
        {{1}, usage},
        {{"documentImages", "documentImages"}, usage},
        {{"the page's own words\nsecond line"}, "Unknown assistant refusal."},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(error_of(call("quinletPlayerReportAssistantRefusal", args)), expected) << JsonValue(args).dump();
    auto foreign = std::make_shared<platform::shell::FakeWebview>("main", "http://example.test/");
    EXPECT_EQ(error_of(call("quinletPlayerReportAssistantRefusal", {"documentImages"}, foreign)),
              std::string(bridge_origin_mismatch_text));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(BridgeTest, AssistantPartIsEvaluatedIntoTheCallingPageOnlyForTheProgramsOwnPartsByName) {
    const std::string part_text = R"(globalThis.__playerAiPart?.("assistant-panel", async function () {});)";
    // The parts map comes from the fixture's services and is keyed by exact name.
    services->assistant_parts = {{"assistant-panel", part_text}};
    const auto before = page->evaluations().size();
    // A known part name makes the bridge evaluate that part's text verbatim in the calling page
    // and answer null.
    auto answer = call("quinletPlayerAssistantPart", {"assistant-panel"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, JsonValue(nullptr));
    // The text itself, unchanged: it reaches the page the way the assistant script does.
    ASSERT_EQ(page->evaluations().size(), before + 1);
    EXPECT_EQ(page->evaluations().back(), part_text);

    const std::string usage = "Assistant part expects one part name.";
    struct Case {
        std::vector<JsonValue> args;
        std::string expected;
    };
    // Names are looked up exactly, so a path-like name or one with different case is unknown.
    const std::vector<Case> cases{
        {{}, usage},
        {{nullptr}, usage},
        {{"assistant-panel", "assistant-panel"}, usage},
        {{"../runtime-ai/player-ai.js"}, "Unknown assistant part."},
        {{"Assistant-Panel"}, "Unknown assistant part."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(call("quinletPlayerAssistantPart", c.args)), c.expected) << JsonValue(c.args).dump();
    // Like every handler, only for the configured VovorarUraz's pages.
    auto foreign = std::make_shared<platform::shell::FakeWebview>(context::main_window_label, "http://example.test/");
    // Admission fails first, so neither the foreign page nor the main page receives an evaluation.
    EXPECT_EQ(error_of(call("quinletPlayerAssistantPart", {"assistant-panel"}, foreign)),
              std::string(bridge_origin_mismatch_text));
    EXPECT_TRUE(foreign->evaluations().empty());
    EXPECT_EQ(page->evaluations().size(), before + 1);

    // A failed evaluation is answered with the webview's text behind a fixed prefix.
    page->fail_eval_with = "runtime error: the webview is gone";
    EXPECT_EQ(error_of(call("quinletPlayerAssistantPart", {"assistant-panel"})),
              "Assistant part could not be handed to the page: runtime error: the webview is gone");
}

// The running app page is the origin root, with or without the slash, or /pages/ followed by
// exactly one segment. Query and fragment are ignored, and an encoded slash stays inside one
// segment. Any other path, a capitalised "Pages", another port or scheme, and any URL when no
// origin is stored are refused.
TEST(IsRunningAppPage, Paths) {
    const std::optional<std::string> stored = std::string(origin);
    struct Case {
        const char* url;
        bool expected;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/", true},
        {"http://127.0.0.1:8123", true},
        {"http://127.0.0.1:8123/?q=1#top", true},
        {"http://127.0.0.1:8123/pages/app", true},
        {"http://127.0.0.1:8123/pages/app?x#y", true},
        {"http://127.0.0.1:8123/pages/a%2Fb", true},
        {"http://127.0.0.1:8123/pages", false},
        {"http://127.0.0.1:8123/pages/", false},
        {"http://127.0.0.1:8123/pages/app/", false},
        {"http://127.0.0.1:8123/pages/a/b", false},
        {"http://127.0.0.1:8123/Pages/app", false},
        {"http://127.0.0.1:8123/index.html", false},
        {"http://127.0.0.1:8124/", false},
        {"https://127.0.0.1:8123/", false},
    };
    for (const auto& c : cases) {
        auto url = platform::url_parse(c.url).value();
        EXPECT_EQ(is_running_app_page(stored, url), c.expected) << c.url;
        EXPECT_FALSE(is_running_app_page(std::nullopt, url)) << c.url;
    }
}

// An accepted report moves the view to Error with the message, advances the page-load generation
// by one and shows the main window; a refused report changes none of these.
TEST_F(BridgeTest, PageReports) {
    struct Case {
        const char* handler;
        JsonValue report;
        std::string expected;  // empty: accepted
        std::string message;
    };
    // The load-failure message is trimmed, and a blank one is refused with the mismatch text. A
    // navigation error checks that its status is at least 400 before checking its URL, so 399 with
    // a bad URL fails on status. The accepted message quotes the URL as the page reported it.
    const std::vector<Case> cases{
        // Compared as parsed URL texts: the origin alone is the current "/" page.
        {"quinletPlayerReportLoadFailure",
         {{"url", "http://127.0.0.1:8123"}, {"message", "  boom \n"}},
         "",
         "Runtime page failed during startup: boom"},
        {"quinletPlayerReportLoadFailure",
         {{"url", "http://127.0.0.1:8123/"}, {"message", " \t "}},
         "Load failure does not match the current runtime page.",
         ""},
        {"quinletPlayerReportLoadFailure",
         {{"url", "http://127.0.0.1:8123/other"}, {"message", "boom"}},
         "Load failure does not match the current runtime page.",
         ""},
        {"quinletPlayerReportLoadFailure",
         {{"url", "not a url"}, {"message", "boom"}},
         "Load failure URL is invalid.",
         ""},
        {"quinletPlayerReportNavigationError",
         {{"status", 399}, {"url", "not a url"}},
         "Navigation error status must be at least 400.",
         ""},
        {"quinletPlayerReportNavigationError",
         {{"status", 404}, {"url", "::"}},
         "Navigation error URL is invalid.",
         ""},
        {"quinletPlayerReportNavigationError",
         {{"status", 500}, {"url", "http://127.0.0.1:8123/x"}},
         "Navigation error URL is not the current top-level URL.",
         ""},
        {"quinletPlayerReportNavigationError",
         {{"status", 404}, {"url", "http://127.0.0.1:8123"}},
         "",
         "VovorarUraz returned HTTP 404 for http://127.0.0.1:8123"},
    };
    for (const auto& c : cases) {
        // Each row starts from Settings so the change to Error on acceptance is visible.
        set_ui_status(*state, PlayerView::Settings);
        const auto generation = state->page_load_generation.load();
        const auto shown_before = shown().size();
        auto answer = call(c.handler, {c.report});
        if (c.expected.empty()) {
            EXPECT_EQ(error_of(answer), "<value null>") << c.report.dump();
            EXPECT_EQ(state->ui_status, (PlayerUiStatus{PlayerView::Error, c.message}));
            EXPECT_EQ(state->page_load_generation.load(), generation + 1);
            ASSERT_EQ(shown().size(), shown_before + 1);
            EXPECT_EQ(shown().back(), "main window");
        } else {
            EXPECT_EQ(error_of(answer), c.expected) << c.report.dump();
            EXPECT_EQ(state->ui_status, (PlayerUiStatus{PlayerView::Settings, std::nullopt}));
            EXPECT_EQ(state->page_load_generation.load(), generation);
            EXPECT_EQ(shown().size(), shown_before);
        }
    }
}

TEST_F(BridgeTest, CommandBodyAnswersTheResponder) {
    // The command body answers through the responder: a known handler resolves with null, and an
    // unknown one rejects with its error text as a JSON string. The promises let the test wait for
    // each answer however the body delivers it.
    auto body = make_player_bridge_call_body(services);
    std::promise<platform::shell::CommandResult> resolved;
    std::promise<platform::shell::CommandResult> rejected;
    body(
        state, CommandContext{&shell, page}, "quinletPlayerGetRuntimeIdentity", {},
        platform::shell::CommandResponder([&](platform::shell::CommandResult r) { resolved.set_value(std::move(r)); }));
    body(
        state, CommandContext{&shell, page}, "nope", {},
        platform::shell::CommandResponder([&](platform::shell::CommandResult r) { rejected.set_value(std::move(r)); }));
    auto ok = resolved.get_future().get();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->is_null());
    auto refused = rejected.get_future().get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JsonValue("Unsupported Player bridge handler: nope"));
}

}  // namespace
}  // namespace quinlet::player::testing
