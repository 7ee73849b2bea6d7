// Opens arbitrary bytes as a phone's handheld database and reads everything from it.
#include "handheld/KVLDataBase.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

QString workingFolder() {
    static const QString folder = [] {
        std::string pattern = QDir::tempPath().toStdString() + "/kv-fuzz-handheld-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return QString::fromStdString(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::KVLDataBaseSettings settings;
    settings.workingFolder = workingFolder();
    settings.defaultContentPath.clear();
    const QString path = kv::KVLDataBase::databasePath(settings);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        kv::KVLDataBase db(settings);
        if (db.initDataBase() == kv::kKVLSuccess) {
            if (db.isPassworEnabled())
                db.decryptUsingPassword(QStringLiteral("pw"));
            const QVariantMap snapshot = db.databaseContentCopy();
            db.readAllDeletedRecordsFromDB();
            db.attachmentModifiedRecordDUIDs();
            db.viewCountes();
            db.recordsForCategory(nullptr, nullptr, QStringLiteral("a"));
            db.writeNewDatabase(snapshot);
        }
    } catch (const kv::LQDatabaseException&) {
        // A damaged file is reported by the access layer's exception; nothing else may escape.
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return 0;
}
