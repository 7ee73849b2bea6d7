#include "platform/SecretSource.h"

// libsecret's headers use "signals" as an identifier; keep Qt's keyword out of their way.
#undef signals
#include <libsecret/secret.h>

namespace kv {

namespace {

struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() {
        if (error)
            g_error_free(error);
    }
    QString text() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

template <typename T>
struct GObjectRef {
    T* object = nullptr;
    ~GObjectRef() {
        if (object)
            g_object_unref(object);
    }
};

struct GListOfObjects {
    GList* list = nullptr;
    ~GListOfObjects() {
        if (list)
            g_list_free_full(list, g_object_unref);
    }
};

QString takeText(gchar* text) {
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

class SecretServiceSource : public SecretSource {
public:
    SecretStoreContents readUnlockedItems() override {
        SecretStoreContents contents;
        GErrorText error;
        GObjectRef<SecretService> service;
        service.object = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error.error);
        if (!service.object) {
            contents.error = error.text().isEmpty() ? QStringLiteral("no secret service on the session bus")
                                                    : error.text();
            return contents;
        }
        GListOfObjects collections;
        collections.list = secret_service_get_collections(service.object);
        for (GList* c = collections.list; c; c = c->next) {
            auto* collection = static_cast<SecretCollection*>(c->data);
            if (secret_collection_get_locked(collection)) {
                contents.lockedCollections << takeText(secret_collection_get_label(collection));
                continue;
            }
            GErrorText loadError;
            if (!secret_collection_load_items_sync(collection, nullptr, &loadError.error)) {
                contents.lockedCollections << takeText(secret_collection_get_label(collection));
                continue;
            }
            GListOfObjects items;
            items.list = secret_collection_get_items(collection);
            for (GList* i = items.list; i; i = i->next)
                contents.items << readItem(static_cast<SecretItem_*>(i->data));
        }
        return contents;
    }

private:
    using SecretItem_ = ::SecretItem;

    static kv::SecretItem readItem(SecretItem_* item) {
        kv::SecretItem result;
        result.label = takeText(secret_item_get_label(item));
        if (GHashTable* attributes = secret_item_get_attributes(item)) {
            GHashTableIter iter;
            gpointer key = nullptr;
            gpointer value = nullptr;
            g_hash_table_iter_init(&iter, attributes);
            while (g_hash_table_iter_next(&iter, &key, &value))
                result.attributes.insert(QString::fromUtf8(static_cast<const char*>(key)),
                                         QString::fromUtf8(static_cast<const char*>(value)));
            g_hash_table_unref(attributes);
        }
        GErrorText error;
        if (!secret_item_load_secret_sync(item, nullptr, &error.error)) {
            result.secretReadable = false;
            return result;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            result.secretReadable = false;
            return result;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        result.secret = QByteArray(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return result;
    }
};

} // namespace

void SecretStoreContents::wipe() {
    for (kv::SecretItem& item : items)
        item.secret.fill('\0');
    items.clear();
}

std::unique_ptr<SecretSource> createSecretServiceSource() {
    return std::make_unique<SecretServiceSource>();
}

} // namespace kv
