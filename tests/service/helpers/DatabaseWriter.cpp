// Second process for the notice tests: opens the current user's record file
// through the service and adds one record per title given.
//   kvservice_db_writer <config home> <executable path> <title>...
#include "WriterSupport.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <config home> <executable> <title>...\n", argv[0]);
        return 2;
    }
    kv::MVUserDefaults defaults(kvhelper::writerEnvironment(argv[1], argv[2]));
    kv::KevrolinDataBaseWrapper wrapper(&defaults);
    wrapper.init();
    for (int i = 3; i < argc; ++i) {
        const QVariantMap item{
            {QString(kv::keys::kField1), QString::fromUtf8(argv[i])},
            {QString(kv::keys::kTypeUID), QStringLiteral("0000000000000012")},
            {QString(kv::keys::kType), wrapper.typeNameWithUID("0000000000000012")},
            {QString(kv::keys::kCategoryUID), QStringLiteral("0000000000000000")},
            {QString(kv::keys::kCategory), wrapper.categoryNameWithUID("0000000000000000")}};
        if (const int result = wrapper.addNewItem(item); result != 0) {
            std::fprintf(stderr, "adding %s failed: %d\n", argv[i], result);
            return 1;
        }
    }
    return 0;
}
