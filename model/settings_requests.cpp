/*
 * Reads and writes the settings page's two requests. SavePlayerSettingsRequest is a union tagged
 * by "section", whose assistant variant nests a second union, ApiKeyUpdate, tagged by "action".
 * DiscoverModelsRequest is a plain record. Each request comes either as a bare value through
 * from_value, or as a command's argument object through from_command_arg. The latter checks the
 * payload kind and the "request" key, runs the same reader, and prefixes each error it returns
 * with the command name. settings_request_record_keys lists the keys of all these tables.
 */
#include "model/settings_requests.hpp"

#include "model/config_record_forms.hpp"
#include "model/record_keys.hpp"

namespace quinlet::model {

// The union's reader and writer, for KUnion<ApiKeyUpdate>.
bool read_json(ValueReader& r, const JsonValue& v, ApiKeyUpdate& out);
void write_json(JsonSink& w, const ApiKeyUpdate& update);

namespace {

using Display = SavePlayerSettingsRequest::Display;
using Device = SavePlayerSettingsRequest::Device;
using Assistant = SavePlayerSettingsRequest::Assistant;

constexpr auto display_record = record<Display, 2>(
    "struct variant SavePlayerSettingsRequest::Display", UnknownKeys::Refuse,
    {field<KPlayerLanguage, &Display::language>("language"), field<KPlayerTheme, &Display::theme>("theme")});

constexpr auto device_record =
    record<Device, 1>("struct variant SavePlayerSettingsRequest::Device", UnknownKeys::Refuse,
                      {field<KString, &Device::runtime_origin>("runtimeOrigin")});

// ai reuses player_model_config_record and is KOptional. apiKeyUpdate is not optional and goes
// through KUnion<ApiKeyUpdate> to the read_json defined below.
constexpr auto assistant_record =
    record<Assistant, 2>("struct variant SavePlayerSettingsRequest::Assistant", UnknownKeys::Refuse,
                         {field<KOptional<KRecord<player_model_config_record>>, &Assistant::ai>("ai"),
                          field<KUnion<ApiKeyUpdate>, &Assistant::api_key_update>("apiKeyUpdate")});

// Keep and Clear have no members; their objects may carry other keys.
constexpr auto keep_record =
    record<ApiKeyUpdate::Keep, 0>("struct variant ApiKeyUpdate::Keep", UnknownKeys::Ignore, {});
// Replace is the only ApiKeyUpdate variant with a member: the new key, in value.
constexpr auto replace_record =
    record<ApiKeyUpdate::Replace, 1>("struct variant ApiKeyUpdate::Replace", UnknownKeys::Ignore,
                                     {field<KString, &ApiKeyUpdate::Replace::value>("value")});
constexpr auto clear_record =
    record<ApiKeyUpdate::Clear, 0>("struct variant ApiKeyUpdate::Clear", UnknownKeys::Ignore, {});

// Each union's variant names and forms, in the order of its std::variant.
constexpr std::string_view section_names[] = {"display", "device", "assistant"};
// Index 2 here, "assistant", selects assistant_record in section_forms, so the names and the forms
// must move together.
constexpr UnionForm section_union{"internally tagged enum SavePlayerSettingsRequest", "section", section_names};
constexpr std::tuple section_forms{display_record, device_record, assistant_record};

constexpr std::string_view action_names[] = {"keep", "replace", "clear"};
constexpr UnionForm action_union{"internally tagged enum ApiKeyUpdate", "action", action_names};
constexpr std::tuple action_forms{keep_record, replace_record, clear_record};

// apiKey is KOptional, while useStoredApiKey is a plain KBool; with Ignore, keys beyond these
// three are not refused.
constexpr auto discover_models_request_record =
    record<DiscoverModelsRequest, 3>("struct DiscoverModelsRequest", UnknownKeys::Ignore,
                                     {field<KString, &DiscoverModelsRequest::endpoint>("endpoint"),
                                      field<KOptional<KString>, &DiscoverModelsRequest::api_key>("apiKey"),
                                      field<KBool, &DiscoverModelsRequest::use_stored_api_key>("useStoredApiKey")});

// Shared by from_value and from_command_arg, so a section read directly and one taken from a
// command argument go through the same reader.
bool read_section(ValueReader& r, const JsonValue& v, SavePlayerSettingsRequest& out) {
    return read_union_value(r, v, section_union, [&](std::size_t index, const Content& content) {
        return read_variant_content(r, content, index, out.section, section_forms);
    });
}

// Takes `request` out of a command's argument object, as the shell's command layer does.
template <class T, class Read>
std::expected<T, std::string> from_command_arg_impl(const JsonValue& args, bool bytes_payload, std::string_view command,
                                                    Read&& read) {
    // Each error from this function starts with this prefix. For example, a non-object argument
    // for save_player_settings gives "invalid args `request` for command `save_player_settings`:
    // command save_player_settings missing required key request".
    std::string prefix = "invalid args `request` for command `" + std::string(command) + "`: ";
    // A bytes payload is refused before args is looked at, whatever args holds.
    if (bytes_payload) {
        return std::unexpected(prefix + "command " + std::string(command) +
                               " expected a value for key request but the IPC call used a bytes payload");
    }
    const JsonValue* request = nullptr;
    // A non-object args, or one with no request key, leaves request null and falls to the
    // missing-key error below.
    if (args.is_object()) {
        auto it = args.find("request");
        if (it != args.end()) request = &*it;
    }
    if (request == nullptr) {
        return std::unexpected(prefix + "command " + std::string(command) + " missing required key request");
    }
    // The reader runs on the request member alone, with the same false flag as from_value. Its
    // error is returned behind the command prefix.
    auto result = read_whole_value<T>(*request, false, read);
    if (!result) return std::unexpected(prefix + result.error());
    return result;
}

}  // namespace

bool read_json(ValueReader& r, const JsonValue& v, ApiKeyUpdate& out) {
    return read_union_value(r, v, action_union, [&](std::size_t index, const Content& content) {
        return read_variant_content(r, content, index, out.action, action_forms);
    });
}

void write_json(JsonSink& w, const ApiKeyUpdate& update) { write_union(w, action_union, update.action, action_forms); }

std::expected<SavePlayerSettingsRequest, std::string> SavePlayerSettingsRequest::from_value(const JsonValue& value) {
    return read_whole_value<SavePlayerSettingsRequest>(value, false, read_section);
}

// The request itself is the union, so it is written with write_union directly, with no record
// table.
std::string SavePlayerSettingsRequest::to_json_text() const {
    JsonTextWriter w;
    write_union(w, section_union, section, section_forms);
    return w.take();
}

std::expected<SavePlayerSettingsRequest, std::string> SavePlayerSettingsRequest::from_command_arg(const JsonValue& args,
                                                                                                  bool bytes_payload) {
    return from_command_arg_impl<SavePlayerSettingsRequest>(args, bytes_payload, "save_player_settings", read_section);
}

std::expected<DiscoverModelsRequest, std::string> DiscoverModelsRequest::from_value(const JsonValue& value) {
    return read_whole_value<DiscoverModelsRequest>(
        value, false, [](ValueReader& r, const JsonValue& v, DiscoverModelsRequest& out) {
            return read_record_value(r, v, out, discover_models_request_record);
        });
}

std::string DiscoverModelsRequest::to_json_text() const { return record_text(*this, discover_models_request_record); }

// The lambda applies discover_models_request_record, the same table from_value reads with.
std::expected<DiscoverModelsRequest, std::string> DiscoverModelsRequest::from_command_arg(const JsonValue& args,
                                                                                          bool bytes_payload) {
    return from_command_arg_impl<DiscoverModelsRequest>(
        args, bytes_payload, "discover_player_models",
        [](ValueReader& r, const JsonValue& v, DiscoverModelsRequest& out) {
            return read_record_value(r, v, out, discover_models_request_record);
        });
}

// Section variants come first, then the ApiKeyUpdate variants, then DiscoverModelsRequest, each
// list moved into out.
std::vector<RecordKeys> settings_request_record_keys() {
    std::vector<RecordKeys> out = union_record_keys(section_union, section_forms);
    for (auto& keys : union_record_keys(action_union, action_forms)) out.push_back(std::move(keys));
    out.push_back(record_keys(discover_models_request_record));
    return out;
}

}  // namespace quinlet::model
