// Printing: the list layout's rules as plain functions, pages cut at row
// bounds with the footer on each, and both print commands (and the record
// editor's Print button) through the real controller onto PDF files that
// poppler's tools read back.
#include "app/MVController.h"
#include "app/records/RecordsController.h"
#include "app/menus/MenusController.h"
#include "app/views/ViewsController.h"
#include "app/mail/MVListPrintView.h"
#include "app/views/MVTableView.h"
#include "app/mail/PrintController.h"
#include "app/views/RecordListModel.h"
#include "panels/records/DetailCardModel.h"
#include "panels/MVDetailsView.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/MVTextTable.h"
#include "panels/mail/PrintPages.h"
#include "app/RealApp.h"
#include "support/MenuCommand.h"

#include <QAction>
#include <QHeaderView>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

QString tool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pageCount(const QString& pdf) {
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(tool("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString pdfText(const QString& pdf) {
    return tool("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

// Answers the print panel by printing to a PDF file.
struct PdfPrintPanels : PrintPanels {
    QString path;
    int printPanels = 0;
    bool answer = true;
    bool runPrintPanel(QPrinter& printer, QWidget*) override {
        ++printPanels;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return answer;
    }
    bool runPageSetup(QPrinter&, QWidget*) override { return true; }
};

QFont testFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(11);
    return font;
}

TEST(ListPrintLayout, WidthsWrapAndEmptyColumns) {
    app();
    const QString longTitle = QStringLiteral("a title far too long for its narrow column on screen");
    const QString longNotes = QString(QStringLiteral("notes ")).repeated(60);
    const QList<MVListPrintView::Column> columns{
        {3, 60},  // Field 1: short text fits, the long one wraps at the screen width
        {4, 80},  // Field 2: empty everywhere
        {12, 40}, // the date: wider than its column
        {13, 60}, // notes
        {1, 300}, // the type: fits
    };
    const QStringList cells[] = {{"ab", longTitle},
                                 {"", ""},
                                 {"March 05,2011", ""},
                                 {"", longNotes},
                                 {"Web Logins", "Web Logins"}};
    MVListPrintView view;
    view.setStrings(columns, 2, [&](int c, int r) { return cells[c].at(r); }, testFont());
    const QFontMetricsF fm(testFont());
    const QList<int>& w = view.columnWidths();
    ASSERT_EQ(w.size(), 5);
    EXPECT_EQ(w[0], 60);  // the wrapped title takes the screen width
    EXPECT_EQ(w[1], 0);   // no text: no width
    EXPECT_EQ(w[2], 130); // the date wraps at 130
    EXPECT_EQ(w[3], 200); // the notes wrap at 200
    EXPECT_EQ(w[4], static_cast<int>(fm.horizontalAdvance("Web Logins") + 5));
    const QList<int> x = view.columnOrigins();
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[1], 3 + 60 + 6);
    EXPECT_EQ(x[2], x[1]); // the empty column adds no gap
    EXPECT_EQ(x[3], x[2] + 130 + 6);
    // Rows take their tallest wrapped cell; a row of one-line cells one line.
    const int line = static_cast<int>(fm.boundingRect("Font").height());
    EXPECT_EQ(view.rowHeights()[0], line); // the date fits one line of 130
    EXPECT_GT(view.rowHeights()[1], 10 * line); // 360 characters of notes at 200 units
    EXPECT_EQ(view.size().width(), 60 + 6 + 130 + 6 + 200 + 6 + w[4] + 6);
    EXPECT_EQ(view.size().height(), view.rowHeights()[0] + view.rowHeights()[1]);
}

TEST(ListPrintLayout, PagesEndAtRowBounds) {
    using Slices = QList<std::pair<qreal, qreal>>;
    EXPECT_EQ(pageSlices(100, 40, {15, 30, 45, 60, 75, 90, 100}), Slices({{0, 30}, {30, 60}, {60, 100}}));
    EXPECT_EQ(pageSlices(100, 40, {}), Slices({{0, 40}, {40, 80}, {80, 100}}));
    // A row taller than a page is cut where the page ends; the next page goes on to its end.
    EXPECT_EQ(pageSlices(100, 40, {50, 100}), Slices({{0, 40}, {40, 50}, {50, 90}, {90, 100}}));
    EXPECT_EQ(pageSlices(10, 40, {10}), Slices({{0, 10}})); // a short table: one page
    EXPECT_TRUE(pageSlices(10, 0, {}).isEmpty());
}

TEST(ListPrintLayout, FiveHundredRowsPrintWholeWithTheFooterOnEveryPage) {
    app();
    QTemporaryDir dir;
    const QString pdf = dir.filePath("list.pdf");
    MVListPrintView view;
    view.setStrings({{3, 120}, {13, 60}}, 500,
                    [](int c, int r) {
                        return c == 0 ? QStringLiteral("record-%1").arg(r, 3, 10, QLatin1Char('0'))
                                      : (r % 50 == 0 ? QString(QStringLiteral("long notes ")).repeated(30) : QString());
                    },
                    testFont());
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    const int pages = printPaged(printer, view.content(), printFooterText(QStringLiteral("alice")));
    ASSERT_GT(pages, 1);
    EXPECT_EQ(pageCount(pdf), pages);
    const QString text = pdfText(pdf);
    EXPECT_EQ(text.count(QStringLiteral("Kevrolin Desktop Print Report for alice")), pages);
    for (int r = 0; r < 500; ++r)
        EXPECT_EQ(text.count(QStringLiteral("record-%1").arg(r, 3, 10, QLatin1Char('0'))), 1) << r;
}

// The application over a real record file, unlocked, printing to PDF.
struct PrintWiring : RealAppTest {
    RealUser user;
    std::unique_ptr<Launch> launch;
    PdfPrintPanels* panels = nullptr;
    QTemporaryDir out;

    void SetUp() override {
        RealAppTest::SetUp();
        launch = std::make_unique<Launch>(user);
        auto p = std::make_unique<PdfPrintPanels>();
        panels = p.get();
        launch->controller->printing().setPrintPanels(std::move(p));
        ASSERT_TRUE(launchUnlocked(*launch, kPassword));
    }
    MVController& c() { return *launch->controller; }
    void selectRecord(const QString& name) {
        auto* list = launch->find<MVTableView>("mListViewTypesTable");
        list->clearSelection();
        for (int row = 0; row < c().listModel().rowCount(); ++row)
            if (c().listLogic().itemAtRow(row).value(keys::kField1).toString() == name)
                list->selectRow(row);
    }
    // Of the fields 2-10, only the columns of those Web Logins masks show.
    void showOnlyMaskedColumns() {
        const QVariantMap web = launch->service.typeProperties(kWebLogins);
        auto* header = launch->find<MVTableView>("mListViewTypesTable")->horizontalHeader();
        for (int f = 2; f <= 10; ++f)
            header->setSectionHidden(f + 2, web.value(keys::fieldKey(f)).toMap().value(keys::kMask).toInt() == 0);
    }
};

TEST_F(PrintWiring, ListPrintsMaskedWithTheUsersFooter) {
    showOnlyMaskedColumns();
    panels->path = out.filePath("masked.pdf");
    ASSERT_TRUE(kv::test::triggerMenuItem(c().mainWindow(), "kPrintMenuItem"));
    ASSERT_EQ(panels->printPanels, 1);
    EXPECT_FALSE(c().printing().printDialogOn());
    const QString masked = pdfText(panels->path);
    for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"})
        EXPECT_TRUE(masked.contains(QLatin1String(name))) << name;
    EXPECT_TRUE(masked.contains("******"));
    EXPECT_FALSE(masked.contains("pw-alpha"));
    const QString user = launch->service.getDefaultUser();
    EXPECT_TRUE(masked.contains("Kevrolin Desktop Print Report for " + user));
    EXPECT_EQ(pageCount(panels->path), 1);

    QTest::mouseClick(c().mainWindow()->findChild<QToolButton*>("mUnmaskButton"), Qt::LeftButton);
    ASSERT_FALSE(c().listLogic().masked());
    panels->path = out.filePath("clear.pdf");
    ASSERT_TRUE(kv::test::triggerMenuItem(c().mainWindow(), "kPrintMenuItem"));
    EXPECT_TRUE(pdfText(panels->path).contains("pw-alpha"));

    // Cancelled at the panel: nothing printed.
    panels->answer = false;
    panels->path = out.filePath("cancelled.pdf");
    ASSERT_TRUE(kv::test::triggerMenuItem(c().mainWindow(), "kPrintMenuItem"));
    EXPECT_FALSE(QFile::exists(panels->path));

    panels->answer = true;
    kvtest::showMode(c(), 0); // the column view
    ASSERT_TRUE(kv::test::triggerMenuItem(c().mainWindow(), "kPrintMenuItem"));
    EXPECT_TRUE(alerts->messages.contains("Printing is available in \"List View\" "));
    EXPECT_EQ(panels->printPanels, 3);
}

TEST_F(PrintWiring, RecordPrintsOneTopAlignedPage) {
    selectRecord("alpha");
    panels->path = out.filePath("record.pdf");
    ASSERT_TRUE(kv::test::triggerMenuItem(c().mainWindow(), "kPrintRecordMenuItem"));
    ASSERT_EQ(panels->printPanels, 1);
    EXPECT_EQ(pageCount(panels->path), 1);
    const QString text = pdfText(panels->path);
    EXPECT_TRUE(text.contains("alpha"));
    EXPECT_TRUE(text.contains("******"));       // the password is masked...
    EXPECT_EQ(text.count("pw-alpha"), 1);        // ...the user name field, holding the same text, is not
    // The card starts at the top of the page.
    const QString bbox = tool("pdftotext", {"-bbox", panels->path, "-"});
    const auto page = QRegularExpression(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\"")).match(bbox);
    const auto word = QRegularExpression(QStringLiteral("yMin=\"([\\d.]+)\"[^>]*>alpha<")).match(bbox);
    ASSERT_TRUE(page.hasMatch() && word.hasMatch()) << bbox.left(400).toStdString();
    EXPECT_LT(word.captured(1).toDouble(), page.captured(2).toDouble() * 0.2);

    // No selection: nothing.
    launch->find<MVTableView>("mListViewTypesTable")->clearSelection();
    EXPECT_FALSE(kv::test::menuItemOffered(kv::test::menuItem(c().mainWindow(), "kPrintRecordMenuItem")));
    EXPECT_EQ(panels->printPanels, 1);
}

TEST_F(PrintWiring, EditorPrintButtonPrintsTheRecordAsEdited) {
    selectRecord("bravo");
    panels->path = out.filePath("editor.pdf");
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
        if (!editor || !editor->isVisible())
            return false;
        editor->valueCell(1)->setText("bravo renamed");
        QPushButton* print = editor->button("mPrintButton");
        EXPECT_TRUE(print && print->isVisible());
        if (print)
            print->click();
        EXPECT_TRUE(editor->isVisible()); // printing leaves the editor open
        alerts->answers = {0};              // the rename is discarded
        editor->button("mCancelButton")->click();
        return true;
    });
    kv::test::triggerMenuItem(c().mainWindow(), "kEditRecordMenuItem");
    EXPECT_TRUE(driver.finished());
    ASSERT_EQ(panels->printPanels, 1);
    EXPECT_EQ(pageCount(panels->path), 1);
    EXPECT_TRUE(pdfText(panels->path).contains("bravo renamed"));
}

} // namespace

namespace {

// The printed card is tall enough for its notes as they are drawn, which sit
// lower than the table's own height counts.
TEST(RecordPrintCard, HeightCoversTheDrawnNotes) {
    app();
    DetailCardModel model;
    model.fill({{QString(keys::kField1), QStringLiteral("Northwind Bank")},
                {QString(keys::kField2), QStringLiteral("anna")},
                {QString(keys::kNoteColumn), QString(QStringLiteral("Security questions are in the blue folder. "))
                                                 .repeated(8)}},
               {}, QStringLiteral("Business"), true);
    MVDetailsView card;
    card.setDetailInfo(model, QImage(), -1);
    const int height = card.printHeight(500);
    EXPECT_GE(height, 80 + card.table()->printBottom());
    EXPECT_GE(height, static_cast<int>(card.bodyHeight()) + 122);
}

} // namespace
