#pragma once
// The command bridge between page scripts and native handlers.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_value.hpp"

#include "platform/shell/acl.hpp"

namespace quinlet::platform::shell {

class Webview;

// A command's answer. When `text` is set, the page receives that JSON text as it stands:
// answers written straight from records keep their member order, which the sorted value
// would lose. The value then holds the same JSON for native readers.
struct CommandValue : model::JsonValue {
    CommandValue() = default;
    CommandValue(model::JsonValue value) : model::JsonValue(std::move(value)) {}
    std::optional<std::string> text;
};

// A command's outcome as the page sees it: the JSON answer, or the error value as it
// stands (a text or an object); the page-side promise rejects with the latter.
using CommandResult = std::expected<CommandValue, model::JsonValue>;

// One-shot answer channel of a command call. Copies share the channel; only the first
// answer is delivered. Safe to answer from any thread.
class CommandResponder {
public:
    using Deliver = std::function<void(CommandResult)>;
    explicit CommandResponder(Deliver deliver);

    void resolve(model::JsonValue value) const;
    // Answers JSON text that the program wrote itself; it must be valid JSON.
    void resolve_text(std::string json) const;
    void reject(model::JsonValue error) const;
    void answer(CommandResult result) const;
    bool answered() const;

private:
    struct Channel {
        std::atomic<bool> done{false};
        Deliver deliver;
    };
    std::shared_ptr<Channel> channel_;
};

struct CommandCall {
    std::string command;
    model::JsonValue args = model::JsonValue::object();
    std::shared_ptr<Webview> webview;
    CommandResponder responder;
};

// Answers true when it took the call (and will answer it, now or later).
using CommandHandler = std::function<bool(CommandCall&)>;

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_text(std::string_view command, std::string_view key);

// Admission and dispatch of one call: the permission check first, then the handler, then
// "not found" for a command the handler does not know.
void dispatch_command(const PermissionTable& permissions, const CommandHandler& handler, const Caller& caller,
                      CommandCall call);

// The answer's JSON text for the page; invalid UTF-8 in texts is replaced, never thrown on.
std::string json_text(const model::JsonValue& value);
// The reply envelope the page's IPC script reads: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_envelope_text(const CommandResult& result);

}  // namespace quinlet::platform::shell
