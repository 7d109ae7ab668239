/*
 * Implements the one-shot answer channel of a command call, the error texts a page sees, the
 * admission and dispatch of one call, and the JSON reply envelope. A call passes through
 * dispatch_command: the permission table is asked first, then the handler, and the paths that
 * refuse a call answer it themselves. Every answer goes through a CommandResponder whose shared
 * Channel lets only the first one through. reply_envelope_text then turns that CommandResult into
 * the text the page script reads.
 */
#include "platform/shell/command.hpp"

namespace quinlet::platform::shell {

CommandResponder::CommandResponder(Deliver deliver) : channel_(std::make_shared<Channel>()) {
    channel_->deliver = std::move(deliver);
}

void CommandResponder::answer(CommandResult result) const {
    // exchange sets done and returns the old value, so among repeated or racing answers from any
    // copy only the first reaches deliver; later ones are dropped silently, and an empty deliver
    // drops even the first.
    if (channel_->done.exchange(true)) return;
    if (channel_->deliver) channel_->deliver(std::move(result));
}

void CommandResponder::resolve(model::JsonValue value) const { answer(CommandResult(std::move(value))); }

void CommandResponder::resolve_text(std::string json) const {
    // Our own text: nlohmann's parser is fine here (never on outside data).
    CommandValue value(model::JsonValue::parse(json, nullptr, false));
    value.text = std::move(json);
    answer(CommandResult(std::move(value)));
}

void CommandResponder::reject(model::JsonValue error) const { answer(std::unexpected(std::move(error))); }

bool CommandResponder::answered() const { return channel_->done.load(); }

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

void dispatch_command(const PermissionTable& permissions, const CommandHandler& handler, const Caller& caller,
                      CommandCall call) {
    // Commands that no permission names skip the check entirely; only a known command that the
    // caller's window and URL are not granted is refused, before the handler sees it.
    if (permissions.is_known_command(call.command) && !permissions.is_allowed(call.command, caller)) {
        call.responder.reject(not_allowed_text(call.command));
        return;
    }
    // Copies taken first because the handler receives the call by reference and may move its
    // members out; the copied responder shares the same channel.
    auto responder = call.responder;
    auto name = call.command;
    bool handled = false;
    try {
        // An empty handler counts as not having taken the call.
        handled = handler && handler(call);
    } catch (...) {
        // A handler must not throw; answer rather than leave the page waiting.
        responder.reject("runtime error: command handler failed");
        return;
    }
    // A handler that returned true owns the answer; false yields "not found", and if that handler
    // had already answered, the channel drops this reject.
    if (!handled) responder.reject(not_found_text(name));
}

std::string json_text(const model::JsonValue& value) {
    // Indent -1 gives compact text; the replace handler substitutes U+FFFD for invalid UTF-8
    // instead of throwing.
    return value.dump(-1, ' ', false, model::JsonValue::error_handler_t::replace);
}

std::string reply_envelope_text(const CommandResult& result) {
    // Example: an error text "x" gives {"error":"x","ok":false}; a value whose text is "[1]" gives
    // {"ok":true,"value":[1]}.
    if (!result) return "{\"error\":" + json_text(result.error()) + ",\"ok\":false}";
    if (result->text) return "{\"ok\":true,\"value\":" + *result->text + "}";
    return "{\"ok\":true,\"value\":" + json_text(*result) + "}";
}

}  // namespace quinlet::platform::shell
