#include "service/ItemStore.h"

#include "core/SecureRandom.h"
#include "core/UID.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinString.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_LEAK_CHECKED 1
#endif
#ifdef KV_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace kv {

namespace {

// Strings 0..9 are the fields, 10 the notes: the searchable values.
constexpr int kSearchableStrings = 11;
constexpr int kAttachmentNameString = 11;

bool isAscii(std::string_view text) {
    // Plain pointers: this runs over every byte of every record at each unlock.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    for (; p != end; ++p)
        if (*p >= 0x80)
            return false;
    return true;
}

} // namespace

namespace {
constexpr std::size_t kLargeBlock = 2u << 20;
}

template <class T> void* ArenaAllocator<T>::allocateBytes(std::size_t bytes) {
    if (bytes < kLargeBlock)
        return std::allocator<std::uint8_t>{}.allocate(bytes);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(block, bytes, MADV_HUGEPAGE); // a hint: refused, the block still serves
#ifdef KV_LEAK_CHECKED
    // The item list holds pointers to dictionaries here: the leak checker must read the block.
    __lsan_register_root_region(block, bytes);
#endif
    return block;
}

template <class T> void ArenaAllocator<T>::deallocateBytes(void* p, std::size_t bytes) noexcept {
    if (p == nullptr)
        return;
    SecureZero(p, bytes);
    if (bytes < kLargeBlock) {
        std::allocator<std::uint8_t>{}.deallocate(static_cast<std::uint8_t*>(p), bytes);
        return;
    }
#ifdef KV_LEAK_CHECKED
    __lsan_unregister_root_region(p, bytes);
#endif
    ::munmap(p, bytes);
}

template struct ArenaAllocator<std::uint8_t>;
template struct ArenaAllocator<ItemStore::Entry>;

ItemStore::~ItemStore() = default;

std::string ItemStore::foldToUtf8(const QString& text) {
    const QByteArray utf8 = text.toCaseFolded().toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QVariantMap ItemStore::map(qsizetype i) const {
    if (i < 0 || i >= size())
        return {};
    const Entry& entry = mEntries[static_cast<std::size_t>(i)];
    if (entry.held)
        return *entry.held;
    return mBuilder ? mBuilder(*this, entry.compact) : QVariantMap();
}

ItemStore::operator QVariantList() const {
    QVariantList list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(map(i));
    return list;
}

void ArenaBytes::reserve(std::size_t capacity) {
    if (capacity <= mCapacity)
        return;
    auto* bigger = static_cast<std::uint8_t*>(ArenaAllocator<std::uint8_t>::allocateBytes(capacity));
    if (mSize)
        std::memcpy(bigger, mData, mSize);
    if (mData)
        ArenaAllocator<std::uint8_t>::deallocateBytes(mData, mCapacity);
    mData = bigger;
    mCapacity = capacity;
}

std::uint8_t* ArenaBytes::grow(std::size_t count) {
    if (count == 0)
        return mData ? mData + mSize : nullptr;
    if (count > mCapacity - mSize)
        reserve(std::max(mSize + count, mCapacity * 2));
    std::uint8_t* at = mData + mSize;
    mSize += count;
    return at;
}

void ArenaBytes::clear() noexcept {
    if (mSize)
        SecureZero(mData, mSize);
    mSize = 0;
}

void ArenaBytes::touch() noexcept {
    constexpr std::size_t kPage = 4096;
    volatile std::uint8_t* bytes = mData;
    for (std::size_t at = 0; at < mCapacity; at += kPage)
        bytes[at] = 0;
}

void ArenaBytes::release() noexcept {
    if (mData)
        ArenaAllocator<std::uint8_t>::deallocateBytes(mData, mCapacity);
    mData = nullptr;
    mSize = mCapacity = 0;
}

void ItemStore::wipe(const Compact& c) {
    if (c.textSize)
        SecureZero(mText.data() + c.text, c.textSize);
    if (c.foldedSize)
        SecureZero(mFolded.data() + c.folded, c.foldedSize);
}

void ItemStore::set(qsizetype i, const QVariantMap& item) {
    if (i < 0 || i >= size())
        return;
    ++mGeneration;
    Entry& entry = mEntries[static_cast<std::size_t>(i)];
    if (!entry.held) {
        wipe(entry.compact);
        entry.compact.textSize = entry.compact.foldedSize = 0;
        entry.held = std::make_unique<QVariantMap>(item);
    } else {
        *entry.held = item;
    }
}

void ItemStore::append(const QVariantMap& item) {
    ++mGeneration;
    mEntries.push_back(Entry{Compact{}, std::make_unique<QVariantMap>(item)});
}

void ItemStore::removeAt(qsizetype i) {
    if (i < 0 || i >= size())
        return;
    ++mGeneration;
    wipe(mEntries[static_cast<std::size_t>(i)].compact);
    mEntries.erase(mEntries.begin() + i);
}

void ItemStore::clear() {
    ++mGeneration;
    mEntries.clear();
    // Wiped now; the memory serves the next read (an unlock after a lock) without fresh pages.
    mText.clear();
    mFolded.clear();
    mTypeUIDs.clear();
    mCategoryUIDs.clear();
    mTypeTexts.clear();
    mCategoryTexts.clear();
    mTypeSlotOf.clear();
    mCategorySlotOf.clear();
}

void ItemStore::release() {
    clear();
    mEntries.shrink_to_fit();
    // The allocator wipes what it gives back.
    mText.release();
    mFolded.release();
}

void ItemStore::prepare(qsizetype items, std::size_t textBytes) {
    if (!mEntries.empty() || mText.size() != 0 || mFolded.size() != 0)
        return;
    // Written once as empty entries, so every page of the list is mapped.
    mEntries.resize(static_cast<std::size_t>(std::max<qsizetype>(items, 0)));
    mEntries.clear();
    mText.reserve(textBytes);
    mFolded.reserve(textBytes);
    mText.touch();
    mFolded.touch();
}

void ItemStore::wipeText() {
    SecureZero(mText.data(), mText.size());
    SecureZero(mFolded.data(), mFolded.size());
}

void ItemStore::reserve(qsizetype items, std::size_t textBytes) {
    mEntries.reserve(static_cast<std::size_t>(items));
    mText.reserve(textBytes);
    mFolded.reserve(textBytes);
}

int ItemStore::slotFor(const UIDBytes& uid, bool type) {
    auto& uids = type ? mTypeUIDs : mCategoryUIDs;
    // Few distinct types and categories: the last one used is the likely one.
    for (std::size_t n = uids.size(); n-- > 0;)
        if (uids[n] == uid)
            return static_cast<int>(n);
    UID value;
    std::memcpy(value.bytes.data(), uid.data(), 8);
    const QString text = QString::fromLatin1(UID_ToString(value));
    uids.push_back(uid);
    (type ? mTypeTexts : mCategoryTexts).push_back(text);
    const int slot = static_cast<int>(uids.size() - 1);
    (type ? mTypeSlotOf : mCategorySlotOf).insert(text, slot);
    return slot;
}

void ItemStore::appendCompact(Compact compact, const UIDBytes& type, const UIDBytes& category,
                              std::span<const std::uint8_t> text) {
    ++mGeneration;
    compact.typeSlot = static_cast<std::uint16_t>(slotFor(type, true));
    compact.categorySlot = static_cast<std::uint16_t>(slotFor(category, false));
    compact.text = static_cast<std::uint32_t>(mText.size());
    compact.textSize = static_cast<std::uint32_t>(text.size());
    if (!text.empty())
        std::memcpy(mText.grow(text.size()), text.data(), text.size());

    compact.folded = static_cast<std::uint32_t>(mFolded.size());
    // Plain pointers and memchr: this runs over every record at each unlock.
    const char* cursor = reinterpret_cast<const char*>(text.data());
    const char* const tableEnd = cursor + text.size();
    for (int n = 0; n < kSearchableStrings; ++n) {
        std::string_view value;
        if (cursor < tableEnd) {
            const auto* nul =
                static_cast<const char*>(std::memchr(cursor, 0, static_cast<std::size_t>(tableEnd - cursor)));
            const char* end = nul ? nul : tableEnd;
            value = std::string_view(cursor, static_cast<std::size_t>(end - cursor));
            cursor = end + 1;
        }
        if (isAscii(value)) {
            std::uint8_t* out = mFolded.grow(value.size());
            const auto* in = reinterpret_cast<const std::uint8_t*>(value.data());
            for (std::size_t k = 0; k < value.size(); ++k) {
                const std::uint8_t c = in[k];
                out[k] = static_cast<std::uint8_t>(c - 'A' < 26u ? c + ('a' - 'A') : c);
            }
        } else {
            std::string folded = foldToUtf8(stringWithInternationalCharacters(value));
            if (!folded.empty())
                std::memcpy(mFolded.grow(folded.size()), folded.data(), folded.size());
            SecureZero(folded.data(), folded.size());
        }
        mFolded.push_back(0);
    }
    compact.foldedSize = static_cast<std::uint32_t>(mFolded.size() - compact.folded);
    mEntries.push_back(Entry{compact, nullptr});
}

const ItemStore::Compact* ItemStore::compact(qsizetype i) const {
    if (i < 0 || i >= size())
        return nullptr;
    const Entry& entry = mEntries[static_cast<std::size_t>(i)];
    return entry.held ? nullptr : &entry.compact;
}

const QVariantMap* ItemStore::heldItem(qsizetype i) const {
    if (i < 0 || i >= size())
        return nullptr;
    return mEntries[static_cast<std::size_t>(i)].held.get();
}

std::string_view ItemStore::stringOf(const Compact& c, int n) const {
    const std::string_view table = textOf(c);
    std::size_t cursor = 0;
    for (int k = 0; cursor < table.size(); ++k) {
        const std::size_t nul = table.find('\0', cursor);
        const std::size_t end = nul == std::string_view::npos ? table.size() : nul;
        if (k == n)
            return table.substr(cursor, end - cursor);
        cursor = end + 1;
    }
    return {};
}

QString ItemStore::fieldText(const Compact& c, int n) const {
    QString text = stringWithInternationalCharacters(stringOf(c, n));
    if (n == 10)
        text.replace(QChar(u'\r'), QChar(u'\n'));
    return text;
}

std::optional<std::string_view> ItemStore::asciiSortText(const Compact& c, int n) const {
    if (n < 0 || n >= kSearchableStrings)
        return std::nullopt;
    const std::string_view raw = stringOf(c, n);
    // Notes read with LF for CR: those take the long way.
    if (!isAscii(raw) || (n == 10 && raw.find('\r') != std::string_view::npos))
        return std::nullopt;
    // ASCII: the folded value kept for the search is the key already.
    const std::string_view folded = foldedOf(c);
    std::size_t cursor = 0;
    for (int k = 0; k < n; ++k)
        cursor = folded.find('\0', cursor) + 1;
    return folded.substr(cursor, raw.size());
}

QString ItemStore::sortText(const Compact& c, int n) const {
    if (const auto ascii = asciiSortText(c, n))
        return QString::fromLatin1(ascii->data(), static_cast<qsizetype>(ascii->size()));
    return fieldText(c, n).toLower().toCaseFolded();
}

std::uint32_t ItemStore::uniqueID(qsizetype i) const {
    if (const Compact* c = compact(i))
        return c->uniqueID;
    const QVariantMap* held = heldItem(i);
    return held ? held->value(keys::kRecordUniqueID).toUInt() : 0;
}

int ItemStore::viewCounter(qsizetype i) const {
    if (const Compact* c = compact(i))
        return c->viewCounter;
    const QVariantMap* held = heldItem(i);
    return held ? held->value(keys::kRecordViewedCounter).toInt() : 0;
}

void ItemStore::setViewCounter(qsizetype i, std::uint16_t count) {
    if (i < 0 || i >= size())
        return;
    Entry& entry = mEntries[static_cast<std::size_t>(i)];
    if (entry.held)
        entry.held->insert(QString(keys::kRecordViewedCounter), QVariant::fromValue<quint16>(count));
    else
        entry.compact.viewCounter = count;
}

QString ItemStore::typeUIDOf(qsizetype i) const {
    if (const Compact* c = compact(i))
        return typeUIDText(c->typeSlot);
    const QVariantMap* held = heldItem(i);
    return held ? held->value(keys::kTypeUID).toString() : QString();
}

QString ItemStore::categoryUIDOf(qsizetype i) const {
    if (const Compact* c = compact(i))
        return categoryUIDText(c->categorySlot);
    const QVariantMap* held = heldItem(i);
    return held ? held->value(keys::kCategoryUID).toString() : QString();
}

bool ItemStore::hasAttachment(qsizetype i) const {
    if (const Compact* c = compact(i))
        return !stringOf(*c, kAttachmentNameString).empty();
    const QVariantMap* held = heldItem(i);
    return held && held->contains(keys::kAttachment);
}

} // namespace kv
