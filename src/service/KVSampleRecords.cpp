#include "service/KVSampleRecords.h"

#include "core/CKevrolinDatabase.h"
#include "core/KevrolinExport.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/KevrolinString.h"

#include <QFile>

namespace kv {

KVSampleRecords& KVSampleRecords::shared() {
    static KVSampleRecords instance;
    return instance;
}

int KVSampleRecords::importSampleRecords(KevrolinDataBaseWrapper& service) {
    CKevrolinDatabase* database = service.database();
    if (!database || service.isReadOnly())
        return KevrolinDataBaseWrapper::kBadArgument;
    QFile file(resourcePath());
    if (!file.open(QIODevice::ReadOnly))
        return KevrolinDataBaseWrapper::kNotCreated;
    const QByteArray text = file.readAll();
    const int result =
        DoImport(*database, std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                 kFileTypeKVX3, nullptr, nullptr, nullptr, CKevrolString(localized("Unfiled")));
    if (result != kDBNoError)
        return result;
    // Records that never reach the disk count as not imported.
    return database->SaveDatabase();
}

} // namespace kv
