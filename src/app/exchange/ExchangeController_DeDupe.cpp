// The duplicate finder: from the File menu, and silently after an import.
#include "app/exchange/ExchangeController.h"

#include "app/exchange/DuplicateFinder.h"
#include "app/MVController.h"
#include "app/views/ViewsController.h"
#include "app/records/RecordsController.h"
#include "app/exchange/MVDedupePanel.h"
#include "app/MVRunAlertPanel.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVIndexSet.h"
#include "service/SaveErrorText.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace kv {

namespace {
constexpr int kDeDupeMenuItemTag = 113;
}

// Needs the menu bar to hold a menu named mFileMenu already; without one, nothing is added. A
// second call would add a second item.
void ExchangeController::setupDeDupe() {
    QMenu* file = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mFileMenu"));
    if (!file)
        return;
    // Before the separator above Quit.
    QAction* before = nullptr;
    // The search runs from the end, so the last separator wins. With no separator, before stays
    // null and insertAction puts the item at the end of the menu.
    const QList<QAction*> actions = file->actions();
    for (int i = int(actions.size()) - 1; i >= 0; --i)
        if (actions.at(i)->isSeparator()) {
            before = actions.at(i);
            break;
        }
    auto* dedupe = new QAction(localized("Find Duplicates..."), file);
    dedupe->setData(kDeDupeMenuItemTag);
    dedupe->setObjectName(QStringLiteral("kDeDupeMenuItemTag"));
    connect(dedupe, &QAction::triggered, this, [this] { deDupe(true); });
    file->insertAction(before, dedupe);
    // The state is worked out anew when the menu opens, because a lock or a running command can
    // change it in between.
    connect(file, &QMenu::aboutToShow, this, [this, dedupe] { dedupe->setEnabled(deDupeEnabled()); });
}

bool ExchangeController::deDupeEnabled() const {
    return mApp.appDidFinishLaunching() && !mApp.isLocked() && !mExchangeRunning;
}

// Also replaces mDedupeItemsNames, so the titles and the returned indexes come from the same
// search. The indexes are positions in the current list and lose their meaning once records are
// added or removed.
QList<int> ExchangeController::deDupeIndexes() {
    MVIndexSet all;
    mApp.service().itemsOfCategory(QString(), QString(), all);
    QList<int> order;
    order.reserve(static_cast<qsizetype>(all.indeces().size()));
    for (const std::uint32_t index : all.indeces())
        order.append(static_cast<int>(index));
    // The finder gets the indexes and a callback that reads a record's properties from the service
    // when it asks for them.
    DuplicateFinder::Result found = DuplicateFinder::deDupeIndexes(order, [this](int index) {
        QVariantMap item;
        mApp.service().propertiesofItem(index, &item);
        return item;
    });
    mDedupeItemsNames = std::move(found.names);
    return found.indexes;
}

void ExchangeController::deDupe(bool fromMenu) {
    // Checked again here: the command may arrive while the records are hidden.
    if (!deDupeEnabled())
        return;
    const QList<int> indexes = deDupeIndexes();
    if (indexes.isEmpty()) {
        if (fromMenu)
            MVRunInformationalAlertPanel(localized("Kevrolin"), localized("No duplicate item(s) found."),
                                         localized("OK"));
        return;
    }
    // The panel is built at the first duplicates found and reused by later searches.
    if (!mDedupeItems)
        mDedupeItems = std::make_unique<MVDedupePanel>(mApp.mainWindow());
    mDedupeItems->showDuplicates(mDedupeItemsNames);
    const bool confirmed = mDedupeItems->exec() == QDialog::Accepted;
    mDedupeItems->hide();
    // Cleared on confirm and on cancel alike, so dedupeItemsNames() holds titles only while the
    // panel is up.
    mDedupeItemsNames.clear();
    if (!confirmed)
        return;
    // From the highest list index down, saved once.
    const int result = mApp.service().removeItemsAtIndexes(indexes);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        saveFailureMessage(localized("The record file"), result, mApp.service()),
                        localized("OK"));
    // The tables are refreshed even when the removal reported an error, so they show what the
    // service now holds.
    mApp.views().updateTables();
    mApp.validateUIControls();
}

} // namespace kv
