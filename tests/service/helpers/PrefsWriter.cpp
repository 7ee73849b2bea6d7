// Second process for the concurrent-writer tests: changes one user's settings
// `count` times, saving after each change.
//   kvservice_prefs_writer <config home> <executable path> <user name> <count>
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <cstdio>
#include <cstdlib>

namespace {

class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <config home> <executable> <user> <count>\n", argv[0]);
        return 2;
    }
    kv::MVUserDefaults::Environment environment;
    environment.configHome = QString::fromLocal8Bit(argv[1]);
    environment.executablePath = QString::fromLocal8Bit(argv[2]);
    environment.probe = std::make_shared<NotRemovable>();
    kv::MVUserDefaults defaults(environment);
    kv::KevrolinDataBaseWrapper wrapper(&defaults);
    wrapper.setNoticePoster([](const QString&) {});
    wrapper.User_Preference_Management_Init();

    const QString user = QString::fromLocal8Bit(argv[3]);
    const int count = std::atoi(argv[4]);
    QVariantMap viewed;
    for (int i = 0; i < count; ++i) {
        viewed.insert(QString::number(i), qlonglong{i});
        if (wrapper.setrecentlyViewedRecordes(viewed, user) != 0) {
            std::fprintf(stderr, "change %d of %s failed: %s\n", i, argv[3],
                         qPrintable(defaults.lastError()));
            return 1;
        }
    }
    return 0;
}
