// Printing: the list view's records as a table and the selected record's
// detail card, each scaled to the paper's printable width with the footer
// naming the user on every page. Nothing prints without the print panel's
// OK, and no print-out is written to a file of ours.
#include "app/mail/PrintController.h"

#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/records/RecordsController.h"
#include "app/menus/MenusController.h"
#include "app/mail/MVListPrintView.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "panels/MVDetailsView.h"
#include "panels/MVTextTable.h"
#include "panels/mail/PrintPages.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>

namespace kv {

PrintController::PrintController(MVController& app) : mApp(app) {}

PrintController::~PrintController() = default;

// Panels given before setup() are kept, because setup() creates the default ones only when none
// are set. The print and page setup methods use the pointer without a test, so one of the two must
// have happened first.
void PrintController::setPrintPanels(std::unique_ptr<PrintPanels> panels) {
    mPrintPanels = std::move(panels);
}

// Made on first use and then kept, so what the page setup panel stores in the printer is still
// there when the list or a card is printed.
QPrinter& PrintController::sharedPrinter() {
    if (!mPrinter)
        mPrinter = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    return *mPrinter;
}

void PrintController::setup() {
    if (!mPrintPanels)
        mPrintPanels = createPrintPanels();
    QMenu* file = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mFileMenu"));
    if (file) {
        QAction* setup = mApp.menus().addFileMenuItem(file, localized("Page Setup..."), "kPageSetupMenuItem",
                                              [this] { runPageLayout(); });
        QAction* printItem =
            mApp.menus().addFileMenuItem(file, localized("Print..."), "kPrintMenuItem", [this] { print(); });
        setup->setData(104);
        printItem->setData(105);
        printItem->setShortcut(QKeySequence::Print);
        MenusController::addFileMenuSeparator(file);
        // Enabled states are worked out each time the menu is about to open. print() repeats the
        // tests because its shortcut can trigger it without the menu being opened.
        connect(file, &QMenu::aboutToShow, this, [this, setup, printItem] {
            setup->setEnabled(!printDialogOn());
            printItem->setEnabled(!printDialogOn() && !mApp.isLocked() && !mApp.exchange().exchangeRunning());
        });
    }
    if (QMenu* item = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mItemMenu"))) {
        QAction* printRecordItem =
            item->addAction(localized("Print Record..."), this, [this] { printRecord(); });
        printRecordItem->setObjectName(QStringLiteral("kPrintRecordMenuItem"));
        printRecordItem->setData(306);
        MenusController::setMenuCommand(printRecordItem, MenuCommand::PrintRecord);
        connect(item, &QMenu::aboutToShow, this, [this, printRecordItem] {
            // Besides the conditions for Print, this needs a selected row that yields a record.
            printRecordItem->setEnabled(!printDialogOn() && !mApp.isLocked() &&
                                        !mApp.exchange().exchangeRunning() &&
                                        mApp.listLogic().itemPropertiesForTableViewSelectedRow().has_value());
        });
    }
}

// The flag changes before the controls are validated, so a validation that reads printDialogOn()
// gets the new state. Each print or layout method sets it around its panel and clears it on the
// way out; a return added in between would leave printing blocked.
void PrintController::setPrintDialogOn(bool on) {
    mPrintDialogON = on;
    mApp.validateUIControls();
}

void PrintController::runPageLayout() {
    if (printDialogOn())
        return;
    setPrintDialogOn(true);
    mPrintPanels->runPageSetup(sharedPrinter(), mApp.mainWindow());
    setPrintDialogOn(false);
}

void PrintController::print() {
    if (printDialogOn() || mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    if (mApp.listLogic().mode() != DisplayMode::List) {
        MVRunAlertPanel(localized("Kevrolin"), localized("Printing is available in \"List View\" "),
                        localized("OK"));
        return;
    }
    MVTableView* table = mApp.ui().mListViewTypesTable;
    const QHeaderView* header = table->horizontalHeader();
    QList<MVListPrintView::Column> columns;
    QList<int> logical;
    // Walks the columns in on-screen order, so columns the user has moved print where they are
    // seen. `logical` maps a printed column back to its model column: with sections 0, 3, 1, 14 on
    // screen, 0 and 14 are dropped, `logical` becomes {3, 1}, and printed column 0 reads model
    // column 3.
    for (int v = 0; v < header->count(); ++v) {
        const int section = header->logicalIndex(v);
        // The icon and attachment columns are pictures: never printed.
        if (header->isSectionHidden(section) || section == 0 || section == 14)
            continue;
        columns.append({section, header->sectionSize(section)});
        logical.append(section);
    }
    const int rows = mApp.listModel().rowCount();
    if (rows == 0 || columns.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"), localized("The list shows no records to print."),
                        localized("OK"));
        return;
    }
    // The table's own font is the starting point and stays in use when the service has no font
    // description.
    QFont font = table->font();
    const QString description = mApp.service().font();
    if (!description.isEmpty())
        font.fromString(description);
    MVListPrintView view;
    // Masked fields print as the list shows them ("******" unless unmasked).
    view.setStrings(
        columns, rows,
        [&](int c, int r) {
            // The lambda holds references to locals such as `logical`, so the view must not be
            // asked for cells after print() returns.
            return mApp.listModel()
                .data(mApp.listModel().index(r, logical.at(c)), RecordListModel::kPrintRole)
                .toString();
        },
        font);
    QPrinter& printer = sharedPrinter();
    setPrintDialogOn(true);
    if (mPrintPanels->runPrintPanel(printer, mApp.mainWindow())) {
        // Set after the panel closes, since the panel works on this same printer, and before
        // printPaged() lays out the pages.
        printer.setResolution(layoutResolution());
        if (printPaged(printer, view.content(), printFooterText(mApp.service().getDefaultUser())) == 0)
            MVRunAlertPanel(localized("Kevrolin"), localized("The list could not be printed."),
                            localized("OK"));
    }
    // Reached after a cancelled panel, a failed print and a finished one alike.
    setPrintDialogOn(false);
}

void PrintController::printRecord() {
    if (printDialogOn() || mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    int index = -1;
    const std::optional<QVariantMap> item = mApp.listLogic().itemPropertiesForTableViewSelectedRow(&index);
    // Nothing selected ends here silently; the index is needed as well as the properties because
    // fillDetailCard() takes both.
    if (!item || index < 0)
        return;
    // The card can live on the stack because printCard() takes it by reference and has finished
    // with it when it returns.
    MVDetailsView card;
    mApp.records().fillDetailCard(index, *item, &card);
    printCard(card, mApp.mainWindow());
}

// Tests only for an open print dialog. The lock and exchange conditions are left to the caller, as
// printRecord() does before it builds the card.
void PrintController::printCard(MVDetailsView& card, QWidget* parent) {
    if (printDialogOn())
        return;
    if (card.table()) {
        QFont font;
        const QString description = mApp.service().font();
        // The card's table keeps its present font when the description is empty or cannot be
        // parsed.
        if (!description.isEmpty() && font.fromString(description))
            card.table()->setTableFont(font);
    }
    QPrinter& printer = sharedPrinter();
    setPrintDialogOn(true);
    if (mPrintPanels->runPrintPanel(printer, parent)) {
        printer.setResolution(layoutResolution());
        // The width is in pixels at the resolution just set, so it must be read after
        // setResolution(): a printable width of 7.5 inches at 100 dots per inch gives 750. The
        // card's content is then laid out to that width.
        const int width =
            static_cast<int>(printer.pageLayout().paintRectPixels(printer.resolution()).width());
        // A result of 0 from printPaged() is taken as failure and reported; cancelling the panel
        // skips this block and shows no message.
        if (printPaged(printer, recordCardContent(card, width),
                       printFooterText(mApp.service().getDefaultUser())) == 0)
            MVRunAlertPanel(localized("Kevrolin"), localized("The record could not be printed."),
                            localized("OK"));
    }
    setPrintDialogOn(false);
}

} // namespace kv
