#pragma once
// Printing: the list view's records as a table and the selected record's
// detail card, after the print panel's OK.
#include <QObject>

#include <memory>

class QPrinter;
class QWidget;

namespace kv {

class MVController;
class MVDetailsView;
class PrintPanels;

class PrintController : public QObject {
    Q_OBJECT
public:
    explicit PrintController(MVController& app);
    ~PrintController() override;
    // The File menu's Page Setup and Print, the Item menu's Print Record.
    void setup();

    // The print and page setup panels (none: Qt's, window-modal on the main window).
    void setPrintPanels(std::unique_ptr<PrintPanels> panels);
    // The list view's records as a table.
    void print();
    // The selected record's detail card.
    void printRecord();
    void runPageLayout();
    bool printDialogOn() const { return mPrintDialogON; }
    // Set while a print dialog runs: only Help stays enabled.
    void setPrintDialogOn(bool on);
    QPrinter& sharedPrinter();
    // Prints a detail card laid out for the page after the print panel on the parent.
    void printCard(MVDetailsView& card, QWidget* parent);

private:
    MVController& mApp;
    std::unique_ptr<PrintPanels> mPrintPanels;
    std::unique_ptr<QPrinter> mPrinter;
    bool mPrintDialogON = false;
};

} // namespace kv
