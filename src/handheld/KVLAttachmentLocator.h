#pragma once
#include <QString>

namespace kv {

// What the engine asks of the database service: where a record's attachment file lives.
class KVLAttachmentLocator {
public:
    virtual ~KVLAttachmentLocator() = default;
    virtual QString completePathToAttachmentsWithRecordUID(const QString& recordUID) const = 0;
};

} // namespace kv
