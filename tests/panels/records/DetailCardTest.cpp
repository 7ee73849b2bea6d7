// The detail card's rows as a table of records, and the drawn card: packing,
// masks, links, what a click copies, tracking areas and heights.
#include "panels/PanelsTestApp.h"
#include "panels/records/DetailCardModel.h"
#include "panels/MVDetailsView.h"
#include "panels/MVTextTable.h"
#include "support/WaitFor.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kv;

namespace {

// A type describes each field by its label and a mask flag. With the default mask of 0 a field is
// shown in clear even when the model is filled with masking on.
QVariantMap field(const QString& name, int mask = 0) {
    return {{"Field_Name", name}, {"Mask", mask}};
}

// Web login labels: Password (Field 3) masked.
QVariantMap webType() {
    QVariantMap t;
    // Entry i - 1 holds the label of "Field i". Fields 5, 6, 8 and 9 have empty labels and Field 7
    // has three spaces, so both kinds of blank label can be tried.
    const char* names[] = {"Description", "User Name", "Password", "URL", "", "", "   ", "", "", "Date Mod"};
    for (int i = 1; i <= 10; ++i)
        t.insert(QStringLiteral("Field %1").arg(i), field(QString::fromLatin1(names[i - 1]), i == 3 ? 1 : 0));
    return t;
}

// What one row of the model should hold. A default Row stands for a row with nothing in it, so the
// cases need to spell out only the parts that differ.
struct Row {
    QString label, value, copy;
    bool link = false;
    bool secret = false;
};

} // namespace

TEST(DetailCardModel, RowsFromRecords) {
    const struct {
        const char* label;
        QVariantMap item;
        bool mask;
        // Keyed by row number. Fields 2 to 10 fill rows from 1 upwards without gaps, while the
        // category keeps row 0, the attachment row 10 and the notes row 11 whether or not the rows
        // between are filled.
        std::vector<std::pair<int, Row>> rows; // the filled rows 0..11
        QString title;
    } cases[] = {
        {"only a title, no category: no rows", {{"Field 1", "Bank"}}, true, {}, "Bank"},
        {"fields 2, 5 and 9 packed into rows 1 to 3",
         {{"Field 1", "x"}, {"Field 2", "ann"}, {"Field 5", "five"}, {"Field 9", "nine"}},
         false,
         {{1, {"User Name:", "ann", "ann"}}, {2, {"Field 5:", "five", "five"}}, {3, {"Field 9:", "nine", "nine"}}},
         "x"},
        {"masked password shown masked, copies the real value",
         {{"Field 1", "x"}, {"CategoryUID", "C1"}, {"Field 3", "s3cr3t"}},
         true,
         {{0, {"Category:", "Banking", "Banking"}}, {1, {"Password:", "******", "s3cr3t", false, true}}},
         "x"},
        {"unmasked password in clear, still a secret",
         {{"Field 1", "x"}, {"Field 3", "s3cr3t"}},
         false,
         {{1, {"Password:", "s3cr3t", "s3cr3t", false, true}}},
         "x"},
        {"URL label makes a link; a blank label shows the key; date",
         {{"Field 1", "www.example.org"},
          {"Field 4", "example.org/login"},
          {"Field 7", "seven"},
          {"Field 10", "2011-03-05 10:20:30 +0100"}},
         false,
         {{1, {"URL:", "example.org/login", "example.org/login", true}},
          {2, {"Field 7:", "seven", "seven"}},
          {3, {"Date Mod:", "March 05, 2011", "March 05, 2011"}}},
         "www.example.org"},
        {"unreadable date shows nothing",
         {{"Field 1", "x"}, {"Field 10", "yesterday"}},
         false,
         {},
         "x"},
        {"attachment and notes",
         {{"Field 1", "x"},
          {"Attachment", QVariantMap{{"AttacmentName", "scan.pdf"}, {"AttachmentFileSize", "12 KB"}}},
          {"NoteColumn", "line one\nline two"}},
         false,
         {{10, {"Attachment:", "scan.pdf (12 KB)", ""}}, {11, {"", "line one\nline two", "line one\nline two"}}},
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DetailCardModel model;
        // The mask argument alone hides nothing: a value becomes "******" when this is true and
        // its field in the type has Mask 1. The secret flag follows the field's mask, so it stays
        // true when the password is shown in clear.
        model.fill(c.item, webType(), "Banking", c.mask);
        EXPECT_EQ(model.title(), c.title);
        std::map<int, Row> expected(c.rows.begin(), c.rows.end());
        for (int i = 0; i < DetailCardModel::kRowCount; ++i) {
            SCOPED_TRACE(i);
            const DetailRow& r = model.row(i);
            // A row the case does not list is compared with an empty Row, so a value that lands in
            // the wrong row fails twice: where it is missing and where it turned up.
            const Row e = expected.count(i) ? expected[i] : Row{};
            EXPECT_EQ(r.label, e.label);
            EXPECT_EQ(r.value, e.value);
            EXPECT_EQ(r.copyText, e.copy);
            EXPECT_EQ(r.link, e.link);
            EXPECT_EQ(r.secret, e.secret);
        }
    }
}

TEST(DetailCardModel, MaskedTitleAndLinks) {
    QVariantMap type = webType();
    // insert() replaces the unmasked "Field 1" of webType(), which makes the title itself a masked
    // field.
    type.insert("Field 1", field("Description", 1));
    DetailCardModel model;
    model.fill({{"Field 1", "https://bank.example"}}, type, QString(), true);
    EXPECT_EQ(model.title(), "******");
    // As with a masked row, the real title stays available for copying while the shown one is six
    // stars.
    EXPECT_EQ(model.titleCopyText(), "https://bank.example");
    EXPECT_FALSE(model.titleIsLink()); // a masked title is not shown as an address

    EXPECT_EQ(DetailCardModel::urlForLink("www.a.org"), "http://www.a.org");
    EXPECT_EQ(DetailCardModel::urlForLink("https://a.org"), "https://a.org");
    EXPECT_EQ(DetailCardModel::urlForLink("a.org"), "http://a.org");
    EXPECT_FALSE(DetailCardModel::isHyperLink("ftp://a.org"));
}

// Widgets need the application object before the first of them is constructed, so it is fetched in
// SetUp, ahead of each test body.
struct CardWidget : ::testing::Test {
    void SetUp() override { test::panelsApp(); }
};

// Drives the card with real mouse events and reads the signals it sends. The item has no category,
// so row 0 stays empty: "ann" is in row 1, the password in row 2 and the attachment in row 10.
TEST_F(CardWidget, ClickingAMaskedRowCopiesTheRealValueAsASecret) {
    MVDetailsView card;
    card.resize(600, 500);
    DetailCardModel model;
    model.fill({{"Field 1", "Bank"}, {"Field 2", "ann"}, {"Field 3", "s3cr3t"},
                {"Attachment", QVariantMap{{"AttacmentName", "a.txt"}, {"AttachmentFileSize", "1 KB"}}}},
               webType(), QString(), true);
    // The last argument is the item's index. The card hands the same 4 back in its attachment and
    // edit signals below.
    card.setDetailInfo(model, QImage(), 4);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card, 30000));
    MVTextTable* table = card.table();
    // repaint() draws at once instead of waiting for the event loop, so the row areas read below
    // belong to a finished drawing.
    table->repaint();
    QSignalSpy copies(&card, &MVDetailsView::copyRequested);
    QSignalSpy attachment(&card, &MVDetailsView::attachmentMenuRequested);

    const QRect password = table->rowArea(2);
    ASSERT_FALSE(password.isEmpty());
    QTest::mouseClick(table, Qt::LeftButton, {}, password.center());
    // An assertion that stops the test, because the lines below read the first recorded signal and
    // there must be one.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.at(0).at(0).toString(), "s3cr3t");
    // The second argument marks the copied text as a secret, which lets the receiver treat a
    // password differently from a plain value.
    EXPECT_TRUE(copies.at(0).at(1).toBool());

    // The attachment row copies nothing; its icon asks for the menu.
    QTest::mouseClick(table, Qt::LeftButton, {}, table->rowArea(10).center());
    QTest::mouseClick(table, Qt::LeftButton, {}, table->attachmentIconRect().center());
    EXPECT_EQ(copies.size(), 1);
    ASSERT_EQ(attachment.size(), 1);
    EXPECT_EQ(attachment.at(0).at(0).toInt(), 4);

    // Redrawing keeps one area per drawn row.
    for (int i = 0; i < 5; ++i)
        table->repaint();
    // The three areas are those of the user name, the password and the attachment. If a redraw
    // added areas without dropping the old ones, the number would grow with each of the repaints
    // above.
    EXPECT_EQ(table->trackingAreaCount(), 3);

    QSignalSpy edits(&card, &MVDetailsView::editRequested);
    // The password's rectangle was read before the repaints and still serves here, since redrawing
    // the same model at the same size leaves the rows where they were.
    QTest::mouseDClick(table, Qt::LeftButton, {}, password.center());
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits.at(0).at(0).toInt(), 4);
}

TEST_F(CardWidget, HeightsAndEmptyCard) {
    MVDetailsView card;
    card.resize(600, 400);
    // A card without an item has a table of height 0, yet its body keeps 200 points and its item
    // index is -1.
    card.resetDetailInfo();
    EXPECT_EQ(card.table()->heightOfDetailsCard(), 0);
    EXPECT_EQ(card.bodyHeight(), 200);
    EXPECT_EQ(card.itemIndex(), -1);

    DetailCardModel model;
    model.fill({{"Field 1", "x"}, {"CategoryUID", "1"}, {"Field 2", "ann"}}, webType(), "Home", false);
    card.setDetailInfo(model, QImage(), 0);
    const int base = card.table()->baseRowHeight();
    // The category fills row 0 and the user name row 1. The other rows are empty and add nothing
    // to the height.
    EXPECT_EQ(card.table()->heightOfDetailsCard(), card.table()->rowHeight(0) + card.table()->rowHeight(1));
    EXPECT_GE(card.table()->rowHeight(1), 20);
    // The body is the table's rows plus a fixed 70 points. The 200 points checked above belong to
    // the card without an item.
    EXPECT_EQ(card.bodyHeight(), card.table()->heightOfDetailsCard() + 70);
    EXPECT_GE(base, 20);

    // The printed card is at least 100 points taller than its table, and
    // tall enough for the notes as drawn and the whole notes panel.
    MVDetailsView print;
    print.setDetailInfo(model, QImage(), -1);
    const int height = print.printHeight(500);
    // The tallest of three needs wins: the table with its margins, the bottom of the printed
    // notes, or the body with the notes panel. The cast is there because std::max over a list
    // needs one common type.
    EXPECT_EQ(height, std::max({100 + print.table()->totalHeight(), 80 + print.table()->printBottom() + 20,
                                static_cast<int>(print.bodyHeight()) + 132}));
}

TEST_F(CardWidget, LargeFontsAreNotCut) {
    // At 16 points long values wrap in the value column; at every card width
    // each row must hold all the lines its value is drawn in.
    MVDetailsView card;
    card.resize(420, 500);
    QFont font = card.font();
    font.setPointSize(16);
    // The font is set before the model, so the first layout already uses the large size. The same
    // font is measured again below to get the expected heights.
    card.table()->setTableFont(font);
    DetailCardModel model;
    model.fill({{"Field 1", "A rather long record title"},
                {"Field 2", "someone.with.a.long.name@example.org"},
                {"Field 10", "2024-03-01 12:00:00 +0000"}},
               webType(), QString(), false);
    card.setDetailInfo(model, QImage(), 0);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card, 30000));
    MVTextTable* table = card.table();
    const QFontMetrics fm(font);
    int checked = 0;
    // Steps of 7 give 55 widths from 340 to 718. A line break moves with the width, so a row that
    // is one line short may show up at just a few of them.
    for (int width = 340; width <= 720; width += 7) {
        card.resize(width, 500);
        // Measured explicitly for the new width, so that the row heights compared below belong to
        // this width and not to the one before.
        table->measure(table->width());
        for (int row = 0; row < DetailCardModel::kAttachmentRow; ++row) {
            const DetailRow& r = model.row(row);
            if (r.isEmpty())
                continue;
            const int valueWidth = table->screenValueWidth(row, table->width());
            // The height of 10000 leaves the text free to grow downwards, so only the width
            // decides where it wraps. Wrapping anywhere matters for the mail address, which has no
            // space to break at.
            const QRect drawn =
                fm.boundingRect(QRect(0, 0, valueWidth, 10000), Qt::AlignLeft | Qt::TextWrapAnywhere, r.value);
            EXPECT_GE(table->rowHeight(row), std::max(drawn.height(), fm.height()))
                << qPrintable(r.label) << " at width " << width;
            ++checked;
        }
    }
    // Guards against a hollow pass: with only empty rows the loop would skip everything and
    // compare nothing.
    EXPECT_GT(checked, 0);
    EXPECT_GE(card.titleRect().height(), QFontMetrics(QFont(QStringLiteral("Helvetica"), 16, QFont::Bold)).height());
}

// The hover box shows a short value whole; a wrapped value is drawn as tall
// as it was measured; the notes panel and the card grow with long notes, and
// the scroll area scrolls to them.
TEST_F(CardWidget, LongValuesAndNotesAreMeasuredAsDrawnAndScroll) {
    const QFont font;
    // The leading space is part of the text the copy box draws; the long user name further down
    // gets the same one.
    for (const char* text : {" alice", " ann.lee@example.org", " x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(copyBoxLayout(QRect(0, 0, 400, 20), QString::fromLatin1(text), font).shownText,
                  QString::fromLatin1(text));
    }
    // The counterpart: 40 points are too narrow for the address on a single line, so the shown
    // text has to differ from the full one.
    EXPECT_NE(copyBoxLayout(QRect(0, 0, 40, 20), " ann.lee@example.org", font).shownText, " ann.lee@example.org");

    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.resize(420, 320);
    auto* card = new MVDetailsView;
    // The scroll area takes ownership of the card, which is why it is created with new and not
    // deleted here.
    area.setWidget(card);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area, 30000));
    // Neither this address nor the user name below contains a space, so they can wrap only between
    // arbitrary characters.
    const QString url = "https://www.northwind-bank.example/accounts/login?session=" + QString(160, 'q');
    QString notes;
    for (int i = 0; i < 40; ++i)
        notes += QStringLiteral("Line %1 of the notes about the account.\n").arg(i);
    DetailCardModel model;
    const QString user = "alice." + QString(90, 'u') + "@example.org";
    model.fill({{"Field 1", "Bank"}, {"Field 2", user}, {"Field 4", url}, {"NoteColumn", notes}}, webType(),
               QString(), true);
    card->setDetailInfo(model, QImage(), 0);
    MVTextTable* table = card->table();
    table->repaint();
    // Found by value, as the row depends on how many fields before it are filled. Masking is on,
    // but the URL field has no mask, so the row holds the address itself.
    int urlRow = -1;
    for (int r = 1; r <= 9; ++r)
        if (model.row(r).value == url)
            urlRow = r;
    ASSERT_GE(urlRow, 0);
    const QRect drawn = table->rowArea(urlRow);
    ASSERT_FALSE(drawn.isEmpty());
    QFont link = table->font();
    // Links are measured underlined, so that the expected height comes from the font the value is
    // drawn in.
    link.setUnderline(true);
    const int needed = QFontMetrics(link)
                           .boundingRect(QRect(0, 0, drawn.width(), 100000), Qt::TextWrapAnywhere | Qt::AlignLeft, url)
                           .height();
    // The row may fall short of the measured text by up to 6 points.
    EXPECT_LE(needed, drawn.height() + 6) << "the wrapped value needs more than its row";
    // The next row starts below the whole value.
    for (int r = urlRow + 1; r <= 9; ++r)
        if (!table->rowArea(r).isEmpty())
            EXPECT_GE(table->rowArea(r).top(), drawn.top() + needed);

    // Under the pointer a wrapped value wraps inside the copy box, whole, and
    // its row holds the taller box.
    int userRow = -1;
    for (int r = 1; r <= 9; ++r)
        if (model.row(r).value == user)
            userRow = r;
    ASSERT_GE(userRow, 0);
    const QRect userArea = table->rowArea(userRow);
    // The box is laid out from the row's area, 2 points wider on the left, 2 narrower on the
    // right, and 5 taller above and below. The last check allows it the same 5 points below the
    // row.
    const CopyBoxLayout box =
        copyBoxLayout(userArea.adjusted(-2, -5, -2, 5), QLatin1Char(' ') + user, table->font());
    EXPECT_TRUE(box.wrapped);
    EXPECT_EQ(box.shownText, QLatin1Char(' ') + user);
    EXPECT_GT(box.box.height(), QFontMetrics(table->font()).height() + 4);
    EXPECT_LE(box.box.bottom(), userArea.bottom() + 5) << "the box runs into the next row";
    QTest::mouseMove(table, userArea.center());
    // A point just inside the lower right corner of the box, level with the value's last line. If
    // the box ended one line early, this point would lie outside it.
    const QPoint lastLine(box.box.right() - 8, box.box.bottom() - 6);
    // The box appears only after the mouse move has been handled, so the picture is taken again
    // until the point is darker than grey 200 or the wait runs out.
    ASSERT_TRUE(kvtest::waitFor([&] { return qGray(table->grab().toImage().pixel(lastLine)) < 200; }))
        << "the copy box does not reach the value's last line";

    // The card holds the notes and scrolls to them.
    EXPECT_GE(card->height(), table->y() + table->notesTextBottom());
    EXPECT_GE(table->height(), table->notesTextBottom());
    EXPECT_GT(area.verticalScrollBar()->maximum(), 0);
    // The dark panel reaches below the notes' middle, past its usual 100 points.
    const QImage image = card->grab().toImage();
    // The sample lies 160 points below the panel's top, beyond the usual 100, so only a panel that
    // has grown covers it. The assertion below makes sure that the notes really reach that far.
    const int panelTop = static_cast<int>(card->bodyHeight()) + 22;
    const int below = panelTop + 160;
    ASSERT_LT(below, table->y() + table->notesTextBottom());
    EXPECT_GT(qGray(image.pixel(24, below)), 8) << "the notes run past the panel";
}
