// A second process that adds a user through the application's service:
//   kvplugin_add_user <config home> <user name>
#include "service/KevrolinDataBaseWrapper.h"
#include "service/helpers/WriterSupport.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <config home> <user>\n", argv[0]);
        return 2;
    }
    kv::MVUserDefaults defaults(kvhelper::writerEnvironment(argv[1], "/nonexistent/kevrolin"));
    kv::KevrolinDataBaseWrapper service(&defaults);
    service.setNoticePoster([](const QString&) {});
    service.User_Preference_Management_Init();
    return service.addUser(QString::fromLocal8Bit(argv[2])) == 0 ? 0 : 1;
}
