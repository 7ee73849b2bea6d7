#include "service/ItemStore.h"

#include "core/SecureRandom.h"
#include "core/UID.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinString.h"

#include <cstring>

namespace kv {

namespace {

// Strings 0..9 are the fields, 10 the notes: the searchable values.
constexpr int kSearchableStrings = 11;
constexpr int kAttachmentNameString = 11;

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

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

void ItemStore::wipe(const Compact& c) {
    if (c.textSize)
        SecureZero(mText.data() + c.text, c.textSize);
    if (c.foldedSize)
        SecureZero(mFolded.data() + c.folded, c.foldedSize);
}

void ItemStore::set(qsizetype i, const QVariantMap& item) {
    if (i < 0 || i >= size())
        return;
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
    mEntries.push_back(Entry{Compact{}, std::make_unique<QVariantMap>(item)});
}

void ItemStore::removeAt(qsizetype i) {
    if (i < 0 || i >= size())
        return;
    wipe(mEntries[static_cast<std::size_t>(i)].compact);
    mEntries.erase(mEntries.begin() + i);
}

void ItemStore::clear() {
    mEntries.clear();
    mEntries.shrink_to_fit();
    // The allocator wipes what it gives back.
    decltype(mText)().swap(mText);
    decltype(mFolded)().swap(mFolded);
    mTypeUIDs.clear();
    mCategoryUIDs.clear();
    mTypeTexts.clear();
    mCategoryTexts.clear();
    mTypeSlotOf.clear();
    mCategorySlotOf.clear();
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
    compact.typeSlot = static_cast<std::uint16_t>(slotFor(type, true));
    compact.categorySlot = static_cast<std::uint16_t>(slotFor(category, false));
    compact.text = static_cast<std::uint32_t>(mText.size());
    compact.textSize = static_cast<std::uint32_t>(text.size());
    mText.insert(mText.end(), text.begin(), text.end());

    compact.folded = static_cast<std::uint32_t>(mFolded.size());
    const std::string_view table(reinterpret_cast<const char*>(text.data()), text.size());
    std::size_t cursor = 0;
    for (int n = 0; n < kSearchableStrings; ++n) {
        std::string_view value;
        if (cursor < table.size()) {
            const std::size_t nul = table.find('\0', cursor);
            const std::size_t end = nul == std::string_view::npos ? table.size() : nul;
            value = table.substr(cursor, end - cursor);
            cursor = end + 1;
        }
        if (isAscii(value)) {
            for (const char c : value)
                mFolded.push_back(static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        } else {
            std::string folded = foldToUtf8(stringWithInternationalCharacters(value));
            mFolded.insert(mFolded.end(), folded.begin(), folded.end());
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
