#include <gtest/gtest.h>

#include "platform/shell/command.hpp"

namespace quinlet::platform::shell {
namespace {

CommandResult answered(const std::function<void(const CommandResponder&)>& answer) {
    CommandResult out;
    CommandResponder responder([&out](CommandResult r) { out = std::move(r); });
    answer(responder);
    return out;
}

TEST(CommandAnswer, EnvelopeKeepsPrewrittenTextAndSortsValues) {
    struct Case {
        std::function<void(const CommandResponder&)> answer;
        std::string envelope;
    };
    const std::vector<Case> cases = {
        // Written from a record: its member order reaches the page unchanged.
        {[](const CommandResponder& r) { r.resolve_text(R"({"zeta":1,"alpha":[{"b":2,"a":1}]})"); },
         R"({"ok":true,"value":{"zeta":1,"alpha":[{"b":2,"a":1}]}})"},
        {[](const CommandResponder& r) {
             r.resolve(model::JsonValue{{"zeta", 1}, {"alpha", 2}});
         },
         R"({"ok":true,"value":{"alpha":2,"zeta":1}})"},
        {[](const CommandResponder& r) { r.resolve(nullptr); }, R"({"ok":true,"value":null})"},
        {[](const CommandResponder& r) {
             r.reject(model::JsonValue{{"retryable", true}, {"detail", "x"}});
         },
         R"({"error":{"detail":"x","retryable":true},"ok":false})"},
        {[](const CommandResponder& r) { r.reject("bad \xff byte"); },
         "{\"error\":\"bad \xef\xbf\xbd byte\",\"ok\":false}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.envelope);
        EXPECT_EQ(reply_envelope_text(answered(c.answer)), c.envelope);
    }
    // Native readers still see the value of a pre-written answer.
    auto text = answered([](const CommandResponder& r) { r.resolve_text(R"({"b":[1,2]})"); });
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ((*text)["b"][1], 2);
}

}  // namespace
}  // namespace quinlet::platform::shell
