// The key store on the desktop's Secret Service, through libsecret.

#include <libsecret/secret.h>

#include <memory>

#include "platform/keystore/keystore.h"

namespace platform {
namespace {

// Items match by their two attributes alone, whatever schema name another
// program gave them.
const SecretSchema* generic_password_schema() {
    // Built once, on first use, and kept for the life of the process, so the returned pointer
    // stays valid. Zeroing the struct first leaves the attribute after "account" with a null name,
    // which ends the list for libsecret.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.inkwarden.GenericPassword";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// The callers turn their string views into named std::string locals first: the hash functions need
// null-terminated text, and a temporary would leave the table with dangling pointers.
Attributes item_attributes(const std::string& service, const std::string& account) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    // The table borrows the strings; they outlive every call below.
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
}

// Takes ownership of `error`: the text is copied before the free, since the message belongs to the
// error. A null error, or one without a message, gives the general text, which add_or_replace_item
// relies on when a store fails with no error set.
std::string take_error(GError* error) {
    std::string text =
        error != nullptr && error->message != nullptr ? error->message : "Secret Service failure";
    if (error != nullptr) {
        g_error_free(error);
    }
    return text;
}

}  // namespace

std::expected<std::optional<SecretBytes>, std::string> SecretServiceKeyStore::read_item(
    std::string_view service, std::string_view account) {
    const std::string service_text(service);
    const std::string account_text(account);
    Attributes attributes = item_attributes(service_text, account_text);
    GError* error = nullptr;
    Value value(secret_password_lookupv_binary_sync(generic_password_schema(), attributes.get(),
                                                    nullptr, &error));
    if (error != nullptr) {
        return std::unexpected(take_error(error));
    }
    // A null value with no error means that no item matched, so the error has to be tested first.
    if (!value) {
        return std::optional<SecretBytes>{};
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // The bytes are copied by their length, so data holding null bytes comes through whole and
    // outlives `value`.
    return std::optional<SecretBytes>{SecretBytes(bytes, bytes + length)};
}

std::expected<void, std::string> SecretServiceKeyStore::add_or_replace_item(
    std::string_view service, std::string_view account, std::span<const std::uint8_t> data) {
    const std::string service_text(service);
    const std::string account_text(account);
    Attributes attributes = item_attributes(service_text, account_text);
    const std::string label = service_text + " (" + account_text + ")";
    // The size is passed explicitly, since a length of -1 would make libsecret look for an ending
    // null byte.
    Value value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                 static_cast<gssize>(data.size()), "application/octet-stream"));
    GError* error = nullptr;
    // Storing under the same attributes replaces the data of an existing item.
    const gboolean stored = secret_password_storev_binary_sync(
        generic_password_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
        value.get(), nullptr, &error);
    // Either sign counts as failure; take_error accepts the null error of the second case.
    if (error != nullptr || !stored) {
        return std::unexpected(take_error(error));
    }
    return {};
}

}  // namespace platform
