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

SecretSchema schema_with(SecretSchemaFlags flags) {
    SecretSchema s{};
    s.name = "ai.halvo.quinlet.player.Credential";
    s.flags = flags;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}

// A stored item carries the schema name besides the entry's names.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = schema_with(SECRET_SCHEMA_NONE);
    return &schema;
}

// Finding an item matches the entry's names alone: a collection locked since the daemon started
// shows only hashed attributes and a generic schema, so a search by schema name misses the item
// and no unlock is ever asked for. Another tool's item with these names is ours too.
const SecretSchema* matching_schema() {
    static const SecretSchema schema = schema_with(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &schema;
}

// A store to the default collection that answers "no such object" found no collection there: the
// user cancelled the keyring's prompt to create one.
bool is_missing_object(const GError* error) {
    return (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_UNKNOWN_METHOD) ||
           (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT);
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

constexpr std::string_view stayed_locked = "Couldn't access platform storage: the keyring stayed locked";

// The text never holds the secret: only D-Bus and service messages.
std::string describe(GError* error) {
    if (error == nullptr) return "Platform failure: unknown error";
    // The user dismissed the keyring's unlock prompt.
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return std::string(stayed_locked);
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
            service_.ptr, matching_schema(), attributes.ptr,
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
        if (locked) return std::unexpected(CredentialError{std::string(stayed_locked)});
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
        if (!stored) {
            if (error.ptr != nullptr && is_missing_object(error.ptr) && !has_default_collection())
                return std::unexpected(CredentialError{std::string(prompt_cancelled)});
            return std::unexpected(CredentialError{describe(error.ptr)});
        }
        return {};
    }

    std::expected<void, CredentialError> remove(const CredentialEntry& entry) override {
        const HashTableRef attributes = attributes_of(entry);
        ErrorRef error;
        // FALSE without an error means nothing matched: nothing to delete is success.
        secret_service_clear_sync(service_.ptr, matching_schema(), attributes.ptr, closing_.ptr, &error.ptr);
        if (error.ptr != nullptr) return std::unexpected(CredentialError{describe(error.ptr)});
        return {};
    }

    // Cancelled, a call makes libsecret dismiss its prompt (the Secret Service's Prompt.Dismiss):
    // a prompt left open would stay on the screen after the program ended. gnome-keyring 42 aborts
    // on the dismissal of an unlock prompt, and the read behind it then never returns, which the
    // bounded store's end wait allows for; a prompt the user dismisses answers at once.
    void stop_waiting() override { g_cancellable_cancel(closing_.ptr); }

private:
    static constexpr std::string_view prompt_cancelled =
        "Couldn't access platform storage: the keyring prompt was cancelled";

    bool has_default_collection() {
        const GObjectRef<SecretCollection> collection(secret_collection_for_alias_sync(
            service_.ptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, closing_.ptr, nullptr));
        return collection.ptr != nullptr;
    }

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
