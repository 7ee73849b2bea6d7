#pragma once
// What the application suite's window tests share: one QApplication for the
// whole executable, a disk probe that never reports a removable disk, and the
// window steps the user takes to show a display mode or choose a popup entry.
#include "app/MVController.h"
#include "platform/RemovableDisk.h"
#include "service/MVUserDefaults.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>

#include <QApplication>

#include <gtest/gtest.h>

namespace kvtest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "kvapp_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance =
        qobject_cast<QApplication*>(QCoreApplication::instance()) ? nullptr : new QApplication(argc, argv);
    return instance ? *instance : *qobject_cast<QApplication*>(QCoreApplication::instance());
}

class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

// Points HOME and the XDG folders into the folder and answers the preference
// store's environment there, on a disk that is not removable.
inline kv::MVUserDefaults::Environment isolatedHome(const QString& root) {
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/.local/share"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
    QDir().mkpath(root + "/run");
    kv::MVUserDefaults::Environment environment;
    environment.configHome = root + "/.config";
    environment.executablePath = root + "/bin/kevrolin";
    environment.probe = std::make_shared<NotRemovable>();
    return environment;
}

// Shows the display mode (0 column, 1 list, 2 tree) through its View menu item,
// as the user chooses it; the item of the mode already shown is not offered.
inline void showMode(kv::MVController& c, int mode) {
    static const char* const items[] = {"kColumnViewMenuItem", "kListViewMenuItem", "kTreeViewMenuItem"};
    ASSERT_TRUE(mode >= 0 && mode <= 2) << mode;
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), items[mode])) << "mode " << mode;
    ASSERT_EQ(static_cast<int>(c.listLogic().mode()), mode);
}

// Chooses a row of a popup shown in the window as the user does: the list
// opened, the row highlighted, Return.
inline void chooseFromPopup(QComboBox* popup, int row) {
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(waitFor([&] { return popup->isVisible() && popup->isEnabled(); }, 5000))
        << popup->objectName().toStdString() << " is not shown";
    ASSERT_TRUE(row >= 0 && row < popup->count()) << row;
    popup->showPopup();
    QAbstractItemView* list = popup->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    list->setCurrentIndex(list->model()->index(row, popup->modelColumn()));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }));
}

} // namespace kvtest
