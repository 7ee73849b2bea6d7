#pragma once
// One QApplication for the whole panels suite (offscreen platform).
#include <QApplication>

// The font library keeps caches for the life of the process; not ours to free.
// Weak, so another test file of the suite may give the same list.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kv::test {

inline QApplication& panelsApp() {
    static int argc = 1;
    static char name[] = "kvpanels_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance =
        qobject_cast<QApplication*>(QCoreApplication::instance()) ? nullptr : new QApplication(argc, argv);
    return instance ? *instance : *qobject_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace kv::test
