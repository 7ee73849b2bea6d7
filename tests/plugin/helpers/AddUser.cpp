// A second process that adds a user through the application's service:
//   kvplugin_add_user <config home> <user name>
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <cstdio>

namespace {
class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <config home> <user>\n", argv[0]);
        return 2;
    }
    kv::MVUserDefaults::Environment environment;
    environment.configHome = QString::fromLocal8Bit(argv[1]);
    environment.executablePath = QStringLiteral("/nonexistent/kevrolin");
    environment.probe = std::make_shared<NotRemovable>();
    kv::MVUserDefaults defaults(environment);
    kv::KevrolinDataBaseWrapper service(&defaults);
    service.setNoticePoster([](const QString&) {});
    service.User_Preference_Management_Init();
    return service.addUser(QString::fromLocal8Bit(argv[2])) == 0 ? 0 : 1;
}
