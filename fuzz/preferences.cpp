// Arbitrary bytes as the preference file: the store and the users' load must
// take any file without a crash, and no user's record-file path may leave its
// location, however the names in the file look.
#include "platform/FolderTransfer.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

const QTemporaryDir& root() {
    static QTemporaryDir dir;
    static const bool once = [] {
        qputenv("HOME", QFile::encodeName(dir.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
        return true;
    }();
    (void)once;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString base = root().path();
    const QString folder = base + "/config/kevrolin";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    {
        QFile file(folder + "/com.morrowvale.kevrolin.plist");
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    kv::MVUserDefaults::Environment environment;
    environment.configHome = base + "/config";
    environment.executablePath = base + "/bin/kevrolin";
    environment.probe = std::make_shared<NotRemovable>();
    environment.report = [](const QString&) {};
    kv::MVUserDefaults defaults(environment);
    kv::KevrolinDataBaseWrapper wrapper(&defaults);
    wrapper.setNoticePoster([](const QString&) {});
    wrapper.User_Preference_Management_Init();
    if (wrapper.getUsers().isEmpty())
        std::abort(); // a load always ends with at least one user
    for (const QVariantMap& user : wrapper.users()) {
        const QString name = user.value("UserName").toString();
        int code = -1;
        const QString path = wrapper.recordFilePathForUser(name, &code);
        if (!path.isEmpty()) {
            const QString location = wrapper.databaseBaseLocationofUser(name);
            if (!kv::isPathInside(path, location))
                std::abort();
        }
        wrapper.getBackupFolderNameForUser(name);
    }
    return 0;
}
