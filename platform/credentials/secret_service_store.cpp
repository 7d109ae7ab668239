#include "platform/credentials/secret_service_store.hpp"

#include <libsecret/secret.h>

#include "platform/credentials/credential_record.hpp"

namespace quinlet::platform {
namespace {

// Items carry the entry's names as attributes; the schema name keeps them apart from other
// programs' items with the same attribute names.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "ai.halvo.quinlet.player.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The Secret Service's counterpart of "no logon session": nothing is there to hold secrets
// for this user right now.
bool is_unreachable(const GError* error) {
    if (error->domain == G_IO_ERROR) return true;
    if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
            default: return false;
        }
    }
    return false;
}

// Takes ownership of `error`. The text never holds the secret: only D-Bus and service messages.
std::string describe(GError* error) {
    if (error == nullptr) return "Platform failure: unknown error";
    g_dbus_error_strip_remote_error(error);
    std::string text = (is_unreachable(error) ? "Couldn't access platform storage: " : "Platform failure: ") +
                       std::string(error->message != nullptr ? error->message : "unknown error");
    g_error_free(error);
    return text;
}

struct Attributes {
    explicit Attributes(const CredentialEntry& entry) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(SecretService* service) : service_(service) {}
    ~SecretServiceStore() override { g_object_unref(service_); }
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    std::expected<std::optional<std::string>, CredentialError> read(const CredentialEntry& entry) override {
        Attributes attributes(entry);
        GError* error = nullptr;
        SecretValue* value =
            secret_service_lookup_sync(service_, credential_schema(), attributes.table, nullptr, &error);
        if (error != nullptr) {
            if (value != nullptr) secret_value_unref(value);
            return std::unexpected(CredentialError{describe(error)});
        }
        if (value == nullptr) return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> secret(std::in_place, bytes, length);
        secret_value_unref(value);
        return secret;
    }

    std::expected<void, CredentialError> write(const CredentialEntry& entry, std::string_view secret) override {
        Attributes attributes(entry);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = credential_target_name(entry);
        GError* error = nullptr;
        // An item with the same attributes is replaced in place rather than duplicated.
        const gboolean stored =
            secret_service_store_sync(service_, credential_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        if (!stored) return std::unexpected(CredentialError{describe(error)});
        return {};
    }

    std::expected<void, CredentialError> remove(const CredentialEntry& entry) override {
        Attributes attributes(entry);
        GError* error = nullptr;
        // FALSE without an error means nothing matched: nothing to delete is success.
        secret_service_clear_sync(service_, credential_schema(), attributes.table, nullptr, &error);
        if (error != nullptr) return std::unexpected(CredentialError{describe(error)});
        return {};
    }

private:
    SecretService* service_;
};

}  // namespace

std::expected<std::shared_ptr<CredentialStore>, std::string> open_secret_service_store() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return std::unexpected(describe(error));
    return std::make_shared<SecretServiceStore>(service);
}

}  // namespace quinlet::platform
