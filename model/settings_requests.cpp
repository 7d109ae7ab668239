#include "model/settings_requests.hpp"

#include "model/config_records_reading.hpp"

namespace quinlet::model {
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

constexpr auto assistant_record =
    record<Assistant, 2>("struct variant SavePlayerSettingsRequest::Assistant", UnknownKeys::Refuse,
                         {field<KOptional<KRecord<PlayerModelConfig>>, &Assistant::ai>("ai"),
                          field<KUnion<ApiKeyUpdate>, &Assistant::api_key_update>("apiKeyUpdate")});

constexpr auto replace_record =
    record<ApiKeyUpdate::Replace, 1>("struct variant ApiKeyUpdate::Replace", UnknownKeys::Ignore,
                                     {field<KString, &ApiKeyUpdate::Replace::value>("value")});

constexpr std::string_view section_names[] = {"display", "device", "assistant"};
constexpr UnionForm section_union{"internally tagged enum SavePlayerSettingsRequest", "section", section_names};

constexpr std::string_view action_names[] = {"keep", "replace", "clear"};
constexpr UnionForm action_union{"internally tagged enum ApiKeyUpdate", "action", action_names};

constexpr auto discover_models_request_record =
    record<DiscoverModelsRequest, 3>("struct DiscoverModelsRequest", UnknownKeys::Ignore,
                                     {field<KString, &DiscoverModelsRequest::endpoint>("endpoint"),
                                      field<KOptional<KString>, &DiscoverModelsRequest::api_key>("apiKey"),
                                      field<KBool, &DiscoverModelsRequest::use_stored_api_key>("useStoredApiKey")});

bool read_section(ValueReader& r, const JsonValue& v, SavePlayerSettingsRequest& out) {
    return read_union_value(r, v, section_union, [&](std::size_t index, const Content& content) {
        switch (index) {
            case 0: return read_record_content(r, content, out.section.emplace<Display>(), display_record);
            case 1: return read_record_content(r, content, out.section.emplace<Device>(), device_record);
            default: return read_record_content(r, content, out.section.emplace<Assistant>(), assistant_record);
        }
    });
}

// Takes `request` out of a command's argument object, as the shell's command layer does.
template <class T, class Read>
std::expected<T, std::string> from_command_arg_impl(const JsonValue& args, bool bytes_payload, std::string_view command,
                                                    Read&& read) {
    std::string prefix = "invalid args `request` for command `" + std::string(command) + "`: ";
    if (bytes_payload) {
        return std::unexpected(prefix + "command " + std::string(command) +
                               " expected a value for key request but the IPC call used a bytes payload");
    }
    const JsonValue* request = nullptr;
    if (args.is_object()) {
        auto it = args.find("request");
        if (it != args.end()) request = &*it;
    }
    if (request == nullptr) {
        return std::unexpected(prefix + "command " + std::string(command) + " missing required key request");
    }
    auto result = read_whole_value<T>(*request, false, read);
    if (!result) return std::unexpected(prefix + result.error());
    return result;
}

}  // namespace

bool read_json(ValueReader& r, const JsonValue& v, ApiKeyUpdate& out) {
    return read_union_value(r, v, action_union, [&](std::size_t index, const Content& content) {
        switch (index) {
            case 0: out.action.emplace<ApiKeyUpdate::Keep>(); return read_unit_variant(r, content);
            case 1: return read_record_content(r, content, out.action.emplace<ApiKeyUpdate::Replace>(), replace_record);
            default: out.action.emplace<ApiKeyUpdate::Clear>(); return read_unit_variant(r, content);
        }
    });
}

std::expected<SavePlayerSettingsRequest, std::string> SavePlayerSettingsRequest::from_value(const JsonValue& value) {
    return read_whole_value<SavePlayerSettingsRequest>(value, false, read_section);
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

std::expected<DiscoverModelsRequest, std::string> DiscoverModelsRequest::from_command_arg(const JsonValue& args,
                                                                                          bool bytes_payload) {
    return from_command_arg_impl<DiscoverModelsRequest>(
        args, bytes_payload, "discover_player_models",
        [](ValueReader& r, const JsonValue& v, DiscoverModelsRequest& out) {
            return read_record_value(r, v, out, discover_models_request_record);
        });
}

}  // namespace quinlet::model
