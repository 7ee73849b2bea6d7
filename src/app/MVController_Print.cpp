// Printing: the list view's records as a table and the selected record's
// detail card, each scaled to the paper's printable width with the footer
// naming the user on every page. Nothing prints without the print panel's
// OK, and no print-out is written to a file of ours.
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVListPrintView.h"
#include "app/MVRunAlertPanel.h"
#include "app/MVTableView.h"
#include "app/RecordListModel.h"
#include "panels/MVDetailsView.h"
#include "panels/MVTextTable.h"
#include "panels/PrintPages.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>

namespace kv {

// Sends the list and the single record through the same steps: gather the content, run the print
// panel on the shared printer, then page the content at the layout resolution with the user's
// footer. The printer is made once and kept, so choices from Page Setup reach later jobs. The flag
// mPrintDialogON keeps page setup and printing from starting inside one another: each entry point
// returns at once while it is up. Panels given here before setupPrinting are kept; otherwise that
// method creates the default ones.
void MVController::setPrintPanels(std::unique_ptr<PrintPanels> panels) {
    mPrintPanels = std::move(panels);
}

QPrinter& MVController::sharedPrinter() {
    if (!mPrinter)
        mPrinter = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    return *mPrinter;
}

void MVController::setupPrinting() {
    if (!mPrintPanels)
        mPrintPanels = createPrintPanels();
    if (!mHooks.printRecord)
        mHooks.printRecord = [this] { printRecord(); };
    QMenu* file = mMainWindow->menuBar()->findChild<QMenu*>(QStringLiteral("mFileMenu"));
    if (file) {
        QAction* setup =
            addFileMenuItem(file, localized("Page Setup..."), "kPageSetupMenuItem", [this] { runPageLayout(); });
        QAction* printItem = addFileMenuItem(file, localized("Print..."), "kPrintMenuItem", [this] { print(); });
        setup->setData(104);
        printItem->setData(105);
        printItem->setShortcut(QKeySequence::Print);
        addFileMenuSeparator(file);
        // The states are worked out each time the menu opens. The slots test the same conditions
        // again, because a shortcut can arrive without the menu having been opened since the last
        // change.
        connect(file, &QMenu::aboutToShow, this, [this, setup, printItem] {
            setup->setEnabled(!mPrintDialogON);
            printItem->setEnabled(!mPrintDialogON && !mShouldLockInfoDisplay && !exchange().exchangeRunning());
        });
    }
    if (QMenu* item = mMainWindow->menuBar()->findChild<QMenu*>(QStringLiteral("mItemMenu"))) {
        QAction* printRecordItem = item->addAction(localized("Print Record..."), this, [this] { printRecord(); });
        printRecordItem->setObjectName(QStringLiteral("kPrintRecordMenuItem"));
        printRecordItem->setData(306);
        setMenuCommand(printRecordItem, MenuCommand::PrintRecord);
        connect(item, &QMenu::aboutToShow, this, [this, printRecordItem] {
            printRecordItem->setEnabled(!mPrintDialogON && !mShouldLockInfoDisplay && !exchange().exchangeRunning() &&
                                        mLogic.itemPropertiesForTableViewSelectedRow().has_value());
        });
    }
}

void MVController::runPageLayout() {
    if (mPrintDialogON)
        return;
    setPrintDialogOn(true);
    mPrintPanels->runPageSetup(sharedPrinter(), mMainWindow.get());
    setPrintDialogOn(false);
}

void MVController::print() {
    if (mPrintDialogON || mShouldLockInfoDisplay || exchange().exchangeRunning())
        return;
    if (mLogic.mode() != DisplayMode::List) {
        MVRunAlertPanel(localized("Kevrolin"), localized("Printing is available in \"List View\" "), localized("OK"));
        return;
    }
    MVTableView* table = mUi->mListViewTypesTable;
    const QHeaderView* header = table->horizontalHeader();
    QList<MVListPrintView::Column> columns;
    QList<int> logical;
    // Walks the columns in visual order, so the print-out follows the order they were dragged
    // into: if logicalIndex(0) is 3, section 3 is printed first.
    for (int v = 0; v < header->count(); ++v) {
        const int section = header->logicalIndex(v);
        // The icon and attachment columns are pictures: never printed.
        if (header->isSectionHidden(section) || section == 0 || section == 14)
            continue;
        // The two lists grow together, so column c in the callback below is section logical[c].
        // With sections 0, 2 and 5 showing, logical is {2, 5} and c = 1 reads section 5.
        columns.append({section, header->sectionSize(section)});
        logical.append(section);
    }
    const int rows = mListModel->rowCount();
    // Tested before the dialog flag is raised, so this return has nothing to undo.
    if (rows == 0 || columns.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"), localized("The list shows no records to print."), localized("OK"));
        return;
    }
    QFont font = table->font();
    const QString description = mService.font();
    if (!description.isEmpty())
        font.fromString(description);
    MVListPrintView view;
    // Masked fields print as the list shows them ("******" unless unmasked).
    view.setStrings(columns, rows,
                    [&](int c, int r) {
                        return mListModel->data(mListModel->index(r, logical.at(c)), RecordListModel::kPrintRole)
                            .toString();
                    },
                    font);
    QPrinter& printer = sharedPrinter();
    setPrintDialogOn(true);
    if (mPrintPanels->runPrintPanel(printer, mMainWindow.get())) {
        // Set after the panel, so that the layout resolution holds whatever was chosen there, and
        // before the content is paged.
        printer.setResolution(layoutResolution());
        // A result of 0 from printPaged counts as failure. The flag is lowered below on success,
        // failure and cancel alike.
        if (printPaged(printer, view.content(), printFooterText(mService.getDefaultUser())) == 0)
            MVRunAlertPanel(localized("Kevrolin"), localized("The list could not be printed."), localized("OK"));
    }
    setPrintDialogOn(false);
}

void MVController::printRecord() {
    if (mPrintDialogON || mShouldLockInfoDisplay || exchange().exchangeRunning())
        return;
    int index = -1;
    const std::optional<QVariantMap> item = mLogic.itemPropertiesForTableViewSelectedRow(&index);
    if (!item || index < 0)
        return;
    // A card of its own is filled for the job, so the one on screen is left alone. It lives on the
    // stack, which is enough because printCard returns only after the job.
    MVDetailsView card;
    fillDetailCard(index, *item, &card);
    printCard(card, mMainWindow.get());
}

// Tests only the dialog flag; printRecord has already ruled out the lock and a running exchange.
// The card's font changes only if the stored description is there and can be parsed.
void MVController::printCard(MVDetailsView& card, QWidget* parent) {
    if (mPrintDialogON)
        return;
    if (card.table()) {
        QFont font;
        const QString description = mService.font();
        if (!description.isEmpty() && font.fromString(description))
            card.table()->setTableFont(font);
    }
    QPrinter& printer = sharedPrinter();
    setPrintDialogOn(true);
    if (mPrintPanels->runPrintPanel(printer, parent)) {
        printer.setResolution(layoutResolution());
        // The width depends on both the paper chosen in the panel and the resolution just set, so
        // it cannot be worked out earlier. A printable width of 7.5 inches at 100 dots per inch
        // gives 750 pixels.
        const int width = static_cast<int>(printer.pageLayout().paintRectPixels(printer.resolution()).width());
        if (printPaged(printer, recordCardContent(card, width), printFooterText(mService.getDefaultUser())) == 0)
            MVRunAlertPanel(localized("Kevrolin"), localized("The record could not be printed."), localized("OK"));
    }
    setPrintDialogOn(false);
}

} // namespace kv
