#include "platform/credentials/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <utility>

#include "platform/credentials/credential_record.hpp"
#include "platform/glib/glib_ref.hpp"

namespace quinlet::platform {
namespace {

using ServiceRef = GObjectRef<SecretService>;
using ValueRef = GlibRef<SecretValue, secret_value_unref>;

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }
using ItemListRef = GlibRef<GList, free_items>;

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

// The text never holds the secret: only D-Bus and service messages.
std::string describe(GError* error) {
    if (error == nullptr) return "Platform failure: unknown error";
    g_dbus_error_strip_remote_error(error);
    return (is_unreachable(error) ? "Couldn't access platform storage: " : "Platform failure: ") +
           std::string(error->message != nullptr ? error->message : "unknown error");
}

// The entry's names as item attributes; the table borrows the entry's strings.
HashTableRef attributes_of(const CredentialEntry& entry) {
    HashTableRef table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.ptr, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.ptr, const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    return table;
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(ServiceRef service) : service_(std::move(service)) {}

    // A search rather than a lookup: a lookup answers "nothing stored" when the user dismissed the
    // keyring's unlock prompt, and a search's items say that they stayed locked.
    std::expected<std::optional<std::string>, CredentialError> read(const CredentialEntry& entry) override {
        const HashTableRef attributes = attributes_of(entry);
        ErrorRef error;
        const ItemListRef items(secret_service_search_sync(
            service_.ptr, credential_schema(), attributes.ptr,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            closing_.ptr, &error.ptr));
        if (error.ptr != nullptr) return std::unexpected(CredentialError{describe(error.ptr)});
        bool locked = false;
        for (GList* item = items.ptr; item != nullptr; item = item->next) {
            auto* secret_item = SECRET_ITEM(item->data);
            const ValueRef value(secret_item_get_secret(secret_item));
            if (value.ptr == nullptr) {
                locked = locked || secret_item_get_locked(secret_item);
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.ptr, &length);
            return std::optional<std::string>(std::in_place, bytes, length);
        }
        if (locked)
            return std::unexpected(CredentialError{"Couldn't access platform storage: the keyring stayed locked"});
        return std::nullopt;
    }

    std::expected<void, CredentialError> write(const CredentialEntry& entry, std::string_view secret) override {
        const HashTableRef attributes = attributes_of(entry);
        const ValueRef value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        const std::string label = credential_target_name(entry);
        ErrorRef error;
        // An item with the same attributes is replaced in place rather than duplicated.
        const gboolean stored =
            secret_service_store_sync(service_.ptr, credential_schema(), attributes.ptr, SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value.ptr, closing_.ptr, &error.ptr);
        if (!stored) return std::unexpected(CredentialError{describe(error.ptr)});
        return {};
    }

    std::expected<void, CredentialError> remove(const CredentialEntry& entry) override {
        const HashTableRef attributes = attributes_of(entry);
        ErrorRef error;
        // FALSE without an error means nothing matched: nothing to delete is success.
        secret_service_clear_sync(service_.ptr, credential_schema(), attributes.ptr, closing_.ptr, &error.ptr);
        if (error.ptr != nullptr) return std::unexpected(CredentialError{describe(error.ptr)});
        return {};
    }

    // Cancelled, a call makes libsecret dismiss its prompt (the Secret Service's Prompt.Dismiss):
    // a prompt left open would stay on the screen after the program ended. A read behind an unlock
    // prompt may still not return (libsecret 0.20.5 never completes a dismissed unlock), which the
    // bounded store's end wait allows for.
    void stop_waiting() override { g_cancellable_cancel(closing_.ptr); }

private:
    ServiceRef service_;
    GObjectRef<GCancellable> closing_{g_cancellable_new()};
};

}  // namespace

std::expected<std::shared_ptr<CredentialStore>, std::string> open_secret_service_store() {
    ErrorRef error;
    ServiceRef service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.ptr));
    if (service.ptr == nullptr) return std::unexpected(describe(error.ptr));
    return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace quinlet::platform
