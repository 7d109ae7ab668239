// json-read RECORD FILE: reads FILE as JSON text into RECORD and prints its written
// form (exit 0), or prints the reader's error text (exit 1). A probe for golden tests.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <variant>

#include "model/bridge_records.hpp"
#include "model/config_records.hpp"
#include "model/json_reader.hpp"
#include "model/json_text_writer.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "model/manual_commands.hpp"
#include "model/manual_records.hpp"
#include "model/settings_requests.hpp"

namespace {

using namespace quinlet::model;

// Records that the program only reads have no writer of their own; these compact
// forms (declaration order, union tag first) let the probe show what was read.
std::string model_config_text(const std::optional<PlayerModelConfig>& ai) { return ai ? ai->to_json_text() : "null"; }

std::string api_key_update_text(const ApiKeyUpdate& u) {
    JsonTextWriter w;
    w.begin_object();
    w.key("action");
    if (std::holds_alternative<ApiKeyUpdate::Keep>(u.action)) {
        w.string("keep");
    } else if (auto* r = std::get_if<ApiKeyUpdate::Replace>(&u.action)) {
        w.string("replace");
        w.key("value");
        w.string(r->value);
    } else {
        w.string("clear");
    }
    w.end_object();
    return w.take();
}

std::string save_request_text(const SavePlayerSettingsRequest& req) {
    std::string out = "{\"section\":";
    if (auto* d = std::get_if<SavePlayerSettingsRequest::Display>(&req.section)) {
        out += "\"display\",\"language\":\"" + std::string(to_text(d->language)) + "\",\"theme\":\"" +
               std::string(to_text(d->theme)) + "\"}";
    } else if (auto* v = std::get_if<SavePlayerSettingsRequest::Device>(&req.section)) {
        out += "\"device\",\"runtimeOrigin\":";
        append_json_string(out, v->runtime_origin);
        out += "}";
    } else {
        const auto& a = std::get<SavePlayerSettingsRequest::Assistant>(req.section);
        out += "\"assistant\",\"ai\":" + model_config_text(a.ai) +
               ",\"apiKeyUpdate\":" + api_key_update_text(a.api_key_update) + "}";
    }
    return out;
}

std::string operation_text(const Operation& op) {
    JsonTextWriter w;
    w.begin_object();
    w.key("action");
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Operation::Status>) {
                w.string("status");
            } else if constexpr (std::is_same_v<T, Operation::Begin>) {
                w.string("begin");
                w.key("version");
                w.string(v.version);
                w.key("archiveSha256");
                w.string(v.archive_sha256);
            } else if constexpr (std::is_same_v<T, Operation::Append>) {
                w.string("append");
                w.key("transferId");
                w.string(v.transfer_id);
                w.key("data");
                w.string(v.data);
            } else if constexpr (std::is_same_v<T, Operation::Commit> || std::is_same_v<T, Operation::Cancel>) {
                w.string(std::is_same_v<T, Operation::Commit> ? "commit" : "cancel");
                w.key("transferId");
                w.string(v.transfer_id);
            } else if constexpr (std::is_same_v<T, Operation::File>) {
                w.string("file");
                w.key("version");
                w.string(v.version);
                w.key("path");
                w.string(v.path);
            } else if constexpr (std::is_same_v<T, Operation::Read>) {
                w.string("read");
                w.key("version");
                w.string(v.version);
                w.key("path");
                w.string(v.path);
                w.key("startLine");
                w.unsigned_number(v.start_line);
                w.key("lineCount");
                w.unsigned_number(v.line_count);
                w.key("page");
                if (v.page) {
                    w.unsigned_number(*v.page);
                } else {
                    w.null();
                }
            } else {
                w.string("search");
                w.key("version");
                w.string(v.version);
                w.key("query");
                w.string(v.query);
                w.key("offset");
                w.unsigned_number(v.offset);
                w.key("limit");
                w.unsigned_number(v.limit);
            }
        },
        op.action);
    w.end_object();
    return w.take();
}

template <class T, class Print>
int from_value(const std::string& text, Print&& print) {
    auto value = parse_json_value(text);
    if (!value) {
        std::cout << value.error() << '\n';
        return 1;
    }
    auto record = T::from_value(*value);
    if (!record) {
        std::cout << record.error() << '\n';
        return 1;
    }
    std::cout << print(*record) << '\n';
    return 0;
}

template <class R>
int report(const std::expected<R, std::string>& result, std::string (*print)(const R&), bool newline = true) {
    if (!result) {
        std::cout << result.error() << '\n';
        return 1;
    }
    std::cout << print(*result);
    if (newline) std::cout << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: json-read RECORD FILE\n";
        return 2;
    }
    std::string record = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << argv[2] << '\n';
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    if (record == "PlayerConfig") {
        return report<PlayerConfig>(
            PlayerConfig::from_json(text), [](const PlayerConfig& c) { return c.to_file_text(); }, false);
    }
    if (record == "RuntimeIdentity") {
        return report<RuntimeIdentity>(RuntimeIdentity::from_json(text),
                                       [](const RuntimeIdentity& c) { return c.to_json_text(); });
    }
    if (record == "Index") {
        return report<Index>(Index::from_json(text), [](const Index& c) { return c.to_json_bytes(); });
    }
    if (record == "value") {
        return report<JsonValue>(parse_json_value(text), [](const JsonValue& v) { return json_value_text(v); });
    }
    if (record == "SavePlayerSettingsRequest") return from_value<SavePlayerSettingsRequest>(text, save_request_text);
    if (record == "DiscoverModelsRequest") {
        return from_value<DiscoverModelsRequest>(text, [](const DiscoverModelsRequest& r) {
            JsonTextWriter w;
            w.begin_object();
            w.key("endpoint");
            w.string(r.endpoint);
            w.key("apiKey");
            w.optional_string(r.api_key);
            w.key("useStoredApiKey");
            w.boolean(r.use_stored_api_key);
            w.end_object();
            return w.take();
        });
    }
    if (record == "LoadFailureReport") {
        return from_value<LoadFailureReport>(text, [](const LoadFailureReport& r) {
            JsonTextWriter w;
            w.begin_object();
            w.key("url");
            w.string(r.url);
            w.key("message");
            w.string(r.message);
            w.end_object();
            return w.take();
        });
    }
    if (record == "NavigationErrorReport") {
        return from_value<NavigationErrorReport>(text, [](const NavigationErrorReport& r) {
            JsonTextWriter w;
            w.begin_object();
            w.key("status");
            w.unsigned_number(r.status);
            w.key("url");
            w.string(r.url);
            w.end_object();
            return w.take();
        });
    }
    if (record == "PlayerScopeReport") {
        return from_value<PlayerScopeReport>(text, [](const PlayerScopeReport& r) {
            JsonTextWriter w;
            w.begin_object();
            w.key("validationId");
            w.string(r.validation_id);
            w.key("currentKey");
            w.optional_string(r.current_key);
            w.key("error");
            w.optional_string(r.error);
            w.end_object();
            return w.take();
        });
    }
    if (record == "PlayerAiTransportCommand") {
        return from_value<PlayerAiTransportCommand>(text, [](const PlayerAiTransportCommand& r) {
            JsonTextWriter w;
            w.begin_object();
            w.key("action");
            w.string(r.action);
            w.key("currentKey");
            w.string(r.current_key);
            w.key("requestId");
            w.string(r.request_id);
            w.key("body");
            w.optional_string(r.body);
            w.end_object();
            return w.take();
        });
    }
    if (record == "Operation") return from_value<Operation>(text, operation_text);
    if (record == "Command") {
        return from_value<Command>(text, [](const Command& c) {
            std::string out = "{\"currentKey\":";
            append_json_string(out, c.current_key);
            return out + ",\"operation\":" + operation_text(c.operation) + "}";
        });
    }
    std::cerr << "unknown record " << record << '\n';
    return 2;
}
