// Second process for the concurrent-writer tests: changes one user's settings
// `count` times, saving after each change.
//   kvservice_prefs_writer <config home> <executable path> <user name> <count>
#include "WriterSupport.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <config home> <executable> <user> <count>\n", argv[0]);
        return 2;
    }
    kv::MVUserDefaults defaults(kvhelper::writerEnvironment(argv[1], argv[2]));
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
