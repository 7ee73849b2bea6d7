#pragma once
// The service's item list. A record read from the file is held compactly: its
// header numbers, its text table as read (decrypted once, in memory that is
// wiped when released) and its searchable values case-folded once as UTF-8.
// Its dictionary is built only when a caller asks for it. An item a caller
// stored as a dictionary is held as given, so it reads back exactly.
//
// The const interface reads like the QVariantList it stands for (size, at,
// [], first, last, iteration, conversion), each element a built dictionary.
#include "core/WipingAllocator.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Wipes what it gives back, like WipingAllocator; large blocks come straight
// from the system, asked for as huge pages where it offers them, so that
// filling tens of megabytes of records does not take a page fault every 4 KiB.
template <class T> struct ArenaAllocator {
    using value_type = T;
    ArenaAllocator() noexcept = default;
    template <class U> ArenaAllocator(const ArenaAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateBytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { deallocateBytes(p, n * sizeof(T)); }
    template <class U> bool operator==(const ArenaAllocator<U>&) const noexcept { return true; }

    static void* allocateBytes(std::size_t bytes);
    static void deallocateBytes(void* p, std::size_t bytes) noexcept;
};

// A growing byte buffer on the arena allocator. Growth hands back uninitialised
// bytes to be written at once: a vector's element-wise fill and copy cost seconds
// per unlock of a large file in an unoptimised build.
class ArenaBytes {
public:
    ArenaBytes() = default;
    ArenaBytes(const ArenaBytes&) = delete;
    ArenaBytes& operator=(const ArenaBytes&) = delete;
    ~ArenaBytes() { release(); }

    std::uint8_t* data() noexcept { return mData; }
    const std::uint8_t* data() const noexcept { return mData; }
    std::size_t size() const noexcept { return mSize; }
    void reserve(std::size_t capacity);
    // Makes the buffer `count` bytes longer and gives the first of them, not yet written.
    std::uint8_t* grow(std::size_t count);
    void push_back(std::uint8_t byte) { *grow(1) = byte; }
    // Wipes what was written and empties the buffer, keeping its memory.
    void clear() noexcept;
    // Maps every page of the memory now, so that writing it later takes no page faults.
    void touch() noexcept;
    // Gives the memory back (the allocator wipes it).
    void release() noexcept;

private:
    std::uint8_t* mData = nullptr;
    std::size_t mSize = 0;
    std::size_t mCapacity = 0;
};

class ItemStore {
public:
    struct Compact {
        std::uint32_t uniqueID = 0;
        std::uint32_t palmID = 0;
        std::uint32_t reserveThird = 0;
        double timestamp = 0;
        std::uint16_t cloudSync = 0;
        std::uint16_t reserveFirst = 0;
        std::uint16_t reserveSecond = 0;
        std::uint16_t iconID = 0;
        std::uint16_t viewCounter = 0;
        std::uint16_t fieldMask = 0;
        std::uint16_t typeSlot = 0;
        std::uint16_t categorySlot = 0;
        std::uint32_t text = 0; // the readable string table (filler left out) in the text arena
        std::uint32_t textSize = 0;
        std::uint32_t folded = 0; // strings 0..10 case-folded, each ended by a NUL
        std::uint32_t foldedSize = 0;
    };
    using UIDBytes = std::array<std::uint8_t, 8>;
    // Builds the dictionary of a compact item.
    using Builder = std::function<QVariantMap(const ItemStore&, const Compact&)>;

    ItemStore() = default;
    ItemStore(const ItemStore&) = delete;
    ItemStore& operator=(const ItemStore&) = delete;
    ~ItemStore();

    void setBuilder(Builder builder) { mBuilder = std::move(builder); }
    // Changes with every change of an item's content, order or count: what is
    // derived from the items (sort orders, search results) is valid while it stays.
    std::uint64_t generation() const { return mGeneration; }

    // ---- Reading, as a list of dictionaries ----
    qsizetype size() const { return static_cast<qsizetype>(mEntries.size()); }
    qsizetype count() const { return size(); }
    qsizetype length() const { return size(); }
    bool isEmpty() const { return mEntries.empty(); }
    bool empty() const { return mEntries.empty(); }
    QVariantMap map(qsizetype i) const;
    QVariant at(qsizetype i) const { return map(i); }
    QVariant operator[](qsizetype i) const { return map(i); }
    QVariant first() const { return map(0); }
    QVariant last() const { return map(size() - 1); }
    QVariant value(qsizetype i) const { return i >= 0 && i < size() ? at(i) : QVariant(); }
    operator QVariantList() const;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = QVariant;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QVariant;
        const_iterator() = default;
        const_iterator(const ItemStore* store, qsizetype i) : mStore(store), mI(i) {}
        QVariant operator*() const { return mStore->at(mI); }
        const_iterator& operator++() {
            ++mI;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++mI;
            return old;
        }
        const_iterator& operator--() {
            --mI;
            return *this;
        }
        const_iterator& operator+=(qsizetype n) {
            mI += n;
            return *this;
        }
        const_iterator operator+(qsizetype n) const { return {mStore, mI + n}; }
        qsizetype operator-(const_iterator other) const { return mI - other.mI; }
        bool operator==(const const_iterator& other) const { return mI == other.mI; }
        bool operator!=(const const_iterator& other) const { return mI != other.mI; }

    private:
        const ItemStore* mStore = nullptr;
        qsizetype mI = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // ---- Changing ----
    class Ref {
    public:
        Ref(ItemStore& store, qsizetype i) : mStore(store), mI(i) {}
        Ref& operator=(const QVariantMap& item) {
            mStore.set(mI, item);
            return *this;
        }
        Ref& operator=(const QVariant& item) {
            mStore.set(mI, item.toMap());
            return *this;
        }
        operator QVariant() const { return mStore.at(mI); }
        QVariantMap toMap() const { return mStore.map(mI); }

    private:
        ItemStore& mStore;
        qsizetype mI;
    };
    Ref operator[](qsizetype i) { return Ref(*this, i); }
    void set(qsizetype i, const QVariantMap& item);
    void append(const QVariantMap& item);
    void append(const QVariant& item) { append(item.toMap()); }
    void removeAt(qsizetype i);
    // Empties the list; the decrypted text is wiped, the memory kept for the next read.
    void clear();
    void reserve(qsizetype items, std::size_t textBytes);
    // Reserves and maps the memory a read of that size will fill, ahead of it:
    // fresh pages cost a fault each, which a new process pays at its first unlock.
    void prepare(qsizetype items, std::size_t textBytes);
    // Gives all memory back, wiped.
    void release();
    // Overwrites the decrypted text in place (the process is about to end without freeing it).
    void wipeText();

    // Appends a compact item; `text` is its readable string table (the filler
    // left out). The UIDs name its type and category.
    void appendCompact(Compact compact, const UIDBytes& type, const UIDBytes& category,
                       std::span<const std::uint8_t> text);

    // ---- The compact form, for search, sort and counts ----
    // Null for an item held as a dictionary (then heldItem answers).
    const Compact* compact(qsizetype i) const;
    const QVariantMap* heldItem(qsizetype i) const;
    std::string_view textOf(const Compact& c) const {
        return {reinterpret_cast<const char*>(mText.data()) + c.text, c.textSize};
    }
    std::string_view foldedOf(const Compact& c) const {
        return {reinterpret_cast<const char*>(mFolded.data()) + c.folded, c.foldedSize};
    }
    // String n of the item's table as stored (Mac OS Roman or UTF-8); empty when it has none.
    std::string_view stringOf(const Compact& c, int n) const;
    // Decoded, as the dictionary has it (notes with LF line ends).
    QString fieldText(const Compact& c, int n) const;
    // String n (fields and notes, 0..10) lower-cased and case-folded, as the sort compares it.
    QString sortText(const Compact& c, int n) const;
    // The same as bytes when the value is ASCII (then byte order is the sort's order); nullopt otherwise.
    std::optional<std::string_view> asciiSortText(const Compact& c, int n) const;

    // The distinct type and category UIDs of the compact items.
    int typeSlotCount() const { return static_cast<int>(mTypeUIDs.size()); }
    int categorySlotCount() const { return static_cast<int>(mCategoryUIDs.size()); }
    const QString& typeUIDText(int slot) const { return mTypeTexts[static_cast<std::size_t>(slot)]; }
    const QString& categoryUIDText(int slot) const { return mCategoryTexts[static_cast<std::size_t>(slot)]; }
    const UIDBytes& typeUID(int slot) const { return mTypeUIDs[static_cast<std::size_t>(slot)]; }
    const UIDBytes& categoryUID(int slot) const { return mCategoryUIDs[static_cast<std::size_t>(slot)]; }
    // The slot of a UID text; -1 when no compact item has it.
    int typeSlotOf(const QString& uid) const { return mTypeSlotOf.value(uid, -1); }
    int categorySlotOf(const QString& uid) const { return mCategorySlotOf.value(uid, -1); }

    // Quick answers that need no dictionary.
    std::uint32_t uniqueID(qsizetype i) const;
    int viewCounter(qsizetype i) const;
    void setViewCounter(qsizetype i, std::uint16_t count);
    QString typeUIDOf(qsizetype i) const;
    QString categoryUIDOf(qsizetype i) const;
    bool hasAttachment(qsizetype i) const;

    // Case folding as the search uses it: Unicode simple folding, as UTF-8.
    static std::string foldToUtf8(const QString& text);

private:
    struct Entry {
        Compact compact;
        std::unique_ptr<QVariantMap> held;
    };
    int slotFor(const UIDBytes& uid, bool type);
    void wipe(const Compact& c);

    // Under the address sanitizer freed memory waits in quarantine, so each unlock's item
    // list would land on fresh pages faulted one at a time: there it takes the arena's
    // blocks (huge pages where offered). Elsewhere the heap's reused memory is cheaper.
#if defined(__SANITIZE_ADDRESS__)
    using EntryAllocator = ArenaAllocator<Entry>;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    using EntryAllocator = ArenaAllocator<Entry>;
#else
    using EntryAllocator = std::allocator<Entry>;
#endif
#else
    using EntryAllocator = std::allocator<Entry>;
#endif
    std::vector<Entry, EntryAllocator> mEntries;
    ArenaBytes mText;
    ArenaBytes mFolded;
    std::vector<UIDBytes> mTypeUIDs, mCategoryUIDs;
    std::vector<QString> mTypeTexts, mCategoryTexts;
    QHash<QString, int> mTypeSlotOf, mCategorySlotOf;
    Builder mBuilder;
    std::uint64_t mGeneration = 0;
};

} // namespace kv
