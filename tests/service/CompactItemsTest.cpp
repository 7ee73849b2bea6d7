// The service holds the items compactly and searches and sorts that form. The
// answers must be the ones the dictionaries give: each case here runs the same
// question over the service and over a plain list of its items' dictionaries.
#include "ServiceTestSupport.h"

#include "core/CKevrolinDatabase.h"
#include "service/ItemStore.h"
#include "service/RecordSearch.h"

#include <algorithm>
#include <set>
#include <string>

namespace keys = kv::keys;
using W = kv::KevrolinDataBaseWrapper;

namespace {

constexpr char kWeb[] = "0000000000000012";
constexpr char kUnfiled[] = "0000000000000000";

class CompactItems : public kvtest::ServiceFixture {
protected:
    void add(W& w, const QString& title, const QVariantMap& extra = {}) {
        ASSERT_EQ(w.addNewItem(kvtest::itemFor(w, title, kWeb, kUnfiled, extra)), 0);
    }

    // Each question answered by the service and by its items as plain dictionaries.
    void expectSameAnswers(const W& w) {
        const QVariantList items = w.mItems();
        // The plain side is built anew at each call from a list fetched at that moment, so after
        // an edit or a removal both sides work from the same items and the same numbering.
        const kv::RecordSearch plain(items, w.mTypes(), w.mCategories());
        // Sixteen texts cover the empty and the blank search, case, word order ("blue car" against
        // "car blue"), sharp s against SS, words that follow a line break in a note, and one text
        // that was added nowhere. No expected hits are written down; what counts is that the two
        // sides agree.
        const QStringList searches{"", "  ", "blue", "BLUE car", "blue car", "car blue", "STRASSE", "straße",
                                   "ärger", "line two", "0000", "web", "unfiled", "zz-none", "é", "pass"};
        for (const QString& text : searches) {
            kv::MVIndexSet fromService, fromDictionaries;
            w.itemsOfCategory(QString(), QString(), text, fromService);
            plain.itemsOfCategory(QString(), QString(), text, fromDictionaries);
            EXPECT_EQ(fromService.indeces(), fromDictionaries.indeces()) << "search " << text.toStdString();
            // Five columns in two directions give ten sorted comparisons for each text, 160 in one
            // call. EXPECT rather than ASSERT keeps the loops going, so one run shows which texts
            // and columns differ.
            for (const int column : {0, 3, 4, 13, 14}) {
                for (const bool ascending : {true, false}) {
                    w.itemsOfCategory(QString(), kWeb, text, column, ascending, fromService);
                    plain.itemsOfCategory(QString(), kWeb, text, column, ascending, fromDictionaries);
                    EXPECT_EQ(fromService.indeces(), fromDictionaries.indeces())
                        << "search " << text.toStdString() << " column " << column << " ascending " << ascending;
                }
            }
            const kv::RecordSearch compact(w.mItems(), w.mTypes(), w.mCategories());
            for (const bool byCategory : {true, false})
                EXPECT_EQ(compact.countsBy(byCategory, QString(), text), plain.countsBy(byCategory, QString(), text))
                    << "counts for " << text.toStdString();
        }
    }
};

TEST_F(CompactItems, SearchSortAndCountsAgreeWithTheDictionariesAcrossEditsAndDeletions) {
    W& w = open();
    add(w, "Blue Car Insurance", {{keys::kField2, "Policy"}});
    add(w, "Blue", {{keys::kNoteColumn, "a car\nline two"}});
    add(w, QString::fromUtf8("Straße am Ärger"), {{keys::kField3, QString::fromUtf8("Passé")}});
    // This item and the next differ in the case of one letter and in the icon. A sort by title
    // that ignores case meets a tie here, and both sides must settle it alike.
    add(w, "apple", {{keys::kIconID, 100}});
    add(w, "Apple", {{keys::kIconID, 24}});
    add(w, "carbon BLUE", {{keys::kField9, QString::fromUtf8("caf\u00e9")}});

    // Read back from the file: every item compact.
    W& reopened = open();
    ASSERT_EQ(reopened.mItems().size(), 6);
    expectSameAnswers(reopened);

    // An edit holds that item as given; the next answers must see it.
    QVariantMap edited = reopened.mItems().at(3).toMap();
    edited.insert(QString(keys::kField1), "zebra blue");
    ASSERT_EQ(reopened.replaceItem(edited, 3), 0);
    expectSameAnswers(reopened);
    kv::MVIndexSet sorted;
    reopened.itemsOfCategory(QString(), QString(), QString(), kv::kField1ColumnIdentifier, true, sorted);
    // Renamed from "apple" to "zebra blue", item 3 moves from the start of the ascending titles to
    // their end, behind the Straße title. An order kept from before the edit would end with index
    // 2.
    EXPECT_EQ(sorted.lastIndex(), 3u) << "the sort order follows the edit";

    ASSERT_EQ(reopened.removeItemAtIndex(0), 0);
    expectSameAnswers(reopened);
    add(reopened, "Blue late addition");
    expectSameAnswers(reopened);
}

TEST_F(CompactItems, DictionariesAreTheOnesReadingTheRecordGives) {
    W& w = open();
    add(w, "first", {{keys::kNoteColumn, "one\ntwo"}, {keys::kField10, "2024-03-01 12:00:00 +0000"}});
    add(w, QString::fromUtf8("zw\u00f6lf \u2603"));
    W& reopened = open();
    ASSERT_EQ(reopened.mItems().size(), 2);
    for (int i = 0; i < 2; ++i) {
        kv::DBRecord* record = reopened.getDBrecordFromIndex(i);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(reopened.mItems().at(i).toMap(), reopened.readRecord(record));
    }
    // Equality with readRecord would also hold if both sides lost the same text, so the expected
    // strings are checked on their own too.
    EXPECT_EQ(reopened.mItems().at(0).toMap().value(keys::kNoteColumn).toString(), "one\ntwo");
    EXPECT_EQ(reopened.mItems().at(1).toMap().value(keys::kField1).toString(), QString::fromUtf8("zw\u00f6lf \u2603"));
}

TEST(RecordFileReading, ReadingARecordLeavesItStoredAndNewIDsAreNeverInUse) {
    QTemporaryDir dir;
    const std::string path = QFile::encodeName(dir.filePath("file.kvd")).toStdString();
    kv::CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_TRUE(db.SetPassword("secret"));
    auto block = kv::CKevrolinDatabase::NewEmptyRecord(kv::kDBKindData);
    const std::string text = "visible text";
    block->insert(block->begin() + kv::kDBRecordHeaderSize, text.begin(), text.end() + 1);
    kv::BlockRecord(*block)->SetUniqueID(7);
    kv::DBRecord* record = db.StoreRecord(nullptr, std::move(block), true);
    ASSERT_NE(record, nullptr);
    // Copied before the read, so the comparison further down shows whether ReadRecordData wrote
    // into the record itself and not just into the caller's buffer.
    const std::vector<std::uint8_t> stored(record->Data(), record->Data() + record->DataSize());

    std::vector<std::uint8_t> readable(record->DataSize());
    db.ReadRecordData(record, readable.data());
    // Building the string from a char pointer stops at the first zero byte, so whatever follows
    // the text in the record is left out of the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readable.data())), text);
    EXPECT_EQ(std::vector<std::uint8_t>(record->Data(), record->Data() + record->DataSize()), stored)
        << "the record stays in stored form";

    std::set<std::uint32_t> handedOut;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t id = db.NewUniqueID();
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, 7u);
        EXPECT_TRUE(handedOut.insert(id).second) << "an ID handed out twice";
    }
}

// The arena grows past its first blocks (and past the size where it maps
// memory) without losing or moving a record's text.
TEST(CompactItemsArena, TextsReadBackAfterGrowingWithoutAReserve) {
    kv::ItemStore store;
    const kv::ItemStore::UIDBytes type{1, 2, 3, 4, 5, 6, 7, 8};
    const kv::ItemStore::UIDBytes category{};
    const std::string filler(900, 'x');
    const auto textOf = [&](int i) {
        // For i = 4 this gives "Title 4", "User4" and 900 x's, each closed by a zero byte, 915
        // bytes in all. Multiples of three get a second part that starts with the bytes C3 84
        // instead.
        std::string text = "Title " + std::to_string(i);
        text += '\0';
        text += i % 3 ? "User" + std::to_string(i) : "\xC3\x84rger " + std::to_string(i); // Mac Roman bytes too
        text += '\0';
        text += filler;
        text += '\0';
        return text;
    };
    constexpr int kCount = 4000; // about 3.6 MB of text
    for (int i = 0; i < kCount; ++i) {
        // The string dies at the end of each pass, so the later reads work only if the store took
        // its own copy.
        const std::string text = textOf(i);
        store.appendCompact(kv::ItemStore::Compact{}, type, category,
                            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    ASSERT_EQ(store.size(), kCount);
    // Samples from both ends and the middle. 0 and 3999 are multiples of three, so bytes above
    // ASCII are checked in the first and in the last text.
    for (const int i : {0, 1, 2, 1234, kCount - 2, kCount - 1}) {
        const kv::ItemStore::Compact* c = store.compact(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(store.textOf(*c), textOf(i)) << i;
        EXPECT_EQ(store.stringOf(*c, 0), "Title " + std::to_string(i));
        const std::string_view folded = store.foldedOf(*c);
        // The folded form opens with the title in lower case, up to its zero byte. Finding the
        // filler as well shows that the last part is in the folded form too, not just the title.
        EXPECT_EQ(folded.substr(0, folded.find('\0')), "title " + std::to_string(i)) << i;
        EXPECT_NE(folded.find(filler), std::string_view::npos) << i;
    }
}

// A cleared list keeps its memory for the next read, the decrypted text wiped
// in it; memory prepared ahead is the memory the read then fills.
TEST(CompactItemsArena, ClearingWipesTheTextAndKeepsTheMemoryForTheNextRead) {
    kv::ItemStore store;
    const kv::ItemStore::UIDBytes type{1, 2, 3, 4, 5, 6, 7, 8};
    const std::string secret = std::string("Bank") + '\0' + "anna" + '\0' + "s3cret-pw" + '\0';
    const auto fill = [&] {
        for (int i = 0; i < 3000; ++i)
            store.appendCompact(kv::ItemStore::Compact{}, type, {},
                                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(secret.data()),
                                                              secret.size()));
    };
    store.prepare(3000, 4u << 20); // past the size where the arena maps its own blocks
    fill();
    // These point into the store's own memory and are read again after clear(), which works only
    // as long as clear() keeps that memory. They must not be read after release().
    const char* text = store.textOf(*store.compact(0)).data();
    const char* folded = store.foldedOf(*store.compact(0)).data();
    const std::size_t size = store.textOf(*store.compact(0)).size();
    ASSERT_EQ(std::string(text, size), secret);

    store.clear();
    EXPECT_EQ(store.size(), 0);
    // The memory is still ours, and nothing of the text is left in it.
    EXPECT_EQ(std::count(text, text + 3000 * size, '\0'), static_cast<std::ptrdiff_t>(3000 * size));
    EXPECT_EQ(std::count(folded, folded + size, '\0'), static_cast<std::ptrdiff_t>(size));

    fill();
    EXPECT_EQ(store.textOf(*store.compact(0)).data(), text) << "the next read took other memory";
    EXPECT_EQ(store.textOf(*store.compact(2999)), secret);
    store.release();
    EXPECT_EQ(store.size(), 0);
}

} // namespace
