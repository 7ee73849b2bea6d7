#pragma once
// The sample records a new user may start with: the project resource
// ":/kevrolin/Sample-2010.kvx" (kVX version 3, no password) imported into
// the service's open record file.
#include "service/ServiceInterfaces.h"

namespace kv {

class KVSampleRecords : public SampleRecordsImporter {
public:
    static QString resourcePath() { return QStringLiteral(":/kevrolin/Sample-2010.kvx"); }
    static KVSampleRecords& shared();
    // 0, or the import's code; the service reloads its lists afterwards.
    int importSampleRecords(KevrolinDataBaseWrapper& service) override;
};

} // namespace kv
