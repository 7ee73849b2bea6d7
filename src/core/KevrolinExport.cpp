#include "core/KevrolinExport.h"

#include "core/AtomicFile.h"
#include "core/CharTranslation.h"
#include "core/DateText.h"
#include "core/ExchangeErrors.h"
#include "core/ImportReaders.h"
#include "core/KVXArchive.h"
#include "core/SecureRandom.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace kv {
namespace {

bool AtEnd(std::string_view text) {
    return text.empty() || text[0] == '\0';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

const char* At(const CStringArray& array, std::size_t i) {
    const char* s = array.GetAt(i);
    return s ? s : "";
}

UID RecordUID(const std::uint8_t* bytes) {
    UID uid;
    std::memcpy(uid.bytes.data(), bytes, uid.bytes.size());
    return uid;
}

// Wipes a key schedule when it goes out of scope.
struct ScopedKey {
    BLOWFISH_CTX ctx{};
    bool set = false;
    ~ScopedKey() { Blowfish_Wipe(&ctx); }
    const BLOWFISH_CTX* get() const { return set ? &ctx : nullptr; }
};

// Strings of a readable record's string table (the 7 filler bytes left out).
class RecordStrings {
public:
    RecordStrings(const std::uint8_t* data, std::size_t dataSize) {
        const std::size_t end = dataSize >= kDBFillerSize ? dataSize - kDBFillerSize : 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < end; ++i)
            if (data[i] == 0) {
                mStrings.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
                start = i + 1;
            }
    }
    std::string_view operator[](std::size_t i) const {
        return i < mStrings.size() ? mStrings[i] : std::string_view();
    }
    std::size_t size() const { return mStrings.size(); }

private:
    std::vector<std::string_view> mStrings;
};

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// A name for the caller's list: UTF-8 as it is, otherwise read as Mac OS Roman.
std::string Description(std::string_view text) {
    return IsValidUtf8(text) ? std::string(text) : MacRomanToUtf8(text);
}

// Names already looked up during one import, so that every record line does
// not search the record file again.
struct ImportCache {
    std::unordered_map<std::string, UID> types;
    std::unordered_map<std::string, UID> categories;
    bool typesIndexed = false;
    bool categoriesIndexed = false;
    // Icon and field mask of every type above, by its UID's bytes: a record
    // naming its own type takes them without a search of the record map.
    std::unordered_map<std::string, std::pair<std::uint16_t, std::uint16_t>> typeLooks;
};

std::string UIDKey(const UID& uid) {
    return std::string(reinterpret_cast<const char*>(uid.bytes.data()), uid.bytes.size());
}

// Every live type or category of the file by name, read once per import: a
// lookup by reading each of them again would make an import of many new
// names quadratic. The first of equal names in record-map order wins, as in
// a search by name.
void IndexNames(CKevrolinDatabase& db, std::uint8_t kind, ImportCache& cache) {
    auto& names = kind == kDBKindType ? cache.types : cache.categories;
    DBRecord* record = nullptr;
    for (std::uint16_t i = 0; kind == kDBKindType ? db.GetNextType(i, &record) : db.GetNextCategory(i, &record);
         ++i) {
        const UID uid = RecordUID(record->UIDBytes());
        if (kind == kDBKindType)
            cache.typeLooks.emplace(UIDKey(uid), std::make_pair(record->IconID(), record->FieldMask()));
        ReadableRecord readable(db, record);
        const std::size_t size = record->DataSize();
        const RecordStrings strings(readable.Data(), size);
        if (strings.size() >= 2)
            names.emplace(Description(strings[0]), uid);
    }
}

// A new type or category needs a map entry of its own.
bool RecordFileFull(const CKevrolinDatabase& db) {
    return db.GetRecordCount() >= kDBMaxRecords;
}

int StoreNamedRecord(CKevrolinDatabase& db, std::uint8_t kind, const UID& uid, std::uint16_t icon,
                     std::uint16_t mask, const std::vector<std::string>& strings) {
    auto block = CKevrolinDatabase::NewEmptyRecord(kind);
    if (!block)
        return kDBErrMemory;
    RecordBlock data; // record text in the clear: wiped on every reallocation
    for (const auto& s : strings) {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    }
    for (std::size_t i = strings.size(); i < 13; ++i)
        data.push_back(0);
    data.insert(data.end(), block->end() - kDBFillerSize, block->end());
    if (data.size() > kDBMaxDataSize) {
        SecureZero(data.data(), data.size());
        return kExchangeErrRecordTooLarge;
    }
    block->resize(kDBRecordHeaderSize);
    block->insert(block->end(), data.begin(), data.end());
    SecureZero(data.data(), data.size());
    DBRecord* record = BlockRecord(*block);
    std::memcpy(record->UIDBytes(), uid.bytes.data(), uid.bytes.size());
    record->SetIconID(icon);
    record->SetFieldMask(mask);
    if (!db.StoreRecord(nullptr, std::move(block), true))
        return kDBErrMemory;
    return 0;
}

// The UID a name already stands for: the unfiled one for a blank or unfiled name, else the one the
// import cache holds; nothing when the database has to be asked. Names are compared as the lists
// show them, so a name written in UTF-8 finds the same name stored in Mac OS Roman.
std::optional<UID> KnownUID(const std::string& name, std::string_view unfiledName,
                            const std::unordered_map<std::string, UID>* cache) {
    if (name.empty() || EqualsNoCase(name, unfiledName))
        return kUnfiledCategory;
    if (cache) {
        auto it = cache->find(Description(name));
        if (it != cache->end())
            return it->second;
    }
    return std::nullopt;
}

int FindOrAddTypeCached(CKevrolinDatabase& db, const CStringArray& strings, std::uint16_t icon,
                        std::uint16_t mask, std::size_t count, UID& typeUID, std::string_view unfiledName,
                        ImportCache* cache) {
    const std::string name = At(strings, 0);
    if (std::optional<UID> known = KnownUID(name, unfiledName, cache ? &cache->types : nullptr)) {
        typeUID = *known;
        return 0;
    }
    DBRecord* found = nullptr;
    if (cache && !cache->typesIndexed) {
        cache->typesIndexed = true;
        IndexNames(db, kDBKindType, *cache);
        if (auto it = cache->types.find(Description(name)); it != cache->types.end()) {
            typeUID = it->second;
            return 0;
        }
    }
    if (!cache && db.GetTypeByName(name.c_str(), &found)) {
        typeUID = RecordUID(found->UIDBytes());
    } else {
        if (RecordFileFull(db))
            return kDBErrRecordFileFull;
        UID uid;
        // The well-known Web Logins UID only while no live type holds it.
        if (EqualsNoCase(name, "Web Logins") && !db.GetTypeByID(kWebLoginsType, &found))
            uid = kWebLoginsType;
        else
            UID_Create(uid);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < std::min<std::size_t>({count, strings.GetSize(), 11}); ++i)
            names.emplace_back(At(strings, i));
        if (int r = StoreNamedRecord(db, kDBKindType, uid, icon, mask, names))
            return r;
        typeUID = uid;
        if (cache)
            cache->typeLooks.insert_or_assign(UIDKey(uid), std::make_pair(icon, mask));
    }
    if (cache)
        cache->types.emplace(Description(name), typeUID);
    return 0;
}

int FindOrAddCategoryCached(CKevrolinDatabase& db, const char* name, UID& categoryUID,
                            std::string_view unfiledName, ImportCache* cache) {
    const std::string text = name ? name : "";
    if (std::optional<UID> known = KnownUID(text, unfiledName, cache ? &cache->categories : nullptr)) {
        categoryUID = *known;
        return 0;
    }
    DBRecord* found = nullptr;
    if (cache && !cache->categoriesIndexed) {
        cache->categoriesIndexed = true;
        IndexNames(db, kDBKindCategory, *cache);
        if (auto it = cache->categories.find(Description(text)); it != cache->categories.end()) {
            categoryUID = it->second;
            return 0;
        }
    }
    if (!cache && db.GetCategoryByName(text.c_str(), &found)) {
        categoryUID = RecordUID(found->UIDBytes());
    } else {
        if (RecordFileFull(db))
            return kDBErrRecordFileFull;
        UID uid;
        UID_Create(uid);
        if (int r = StoreNamedRecord(db, kDBKindCategory, uid, 0, 0, {text}))
            return r;
        categoryUID = uid;
    }
    if (cache)
        cache->categories.emplace(Description(text), categoryUID);
    return 0;
}

int AddRecordCached(CKevrolinDatabase& db, const CStringArray& fields, const CStringArray& labels,
                    const CStringArray& extras, std::uint16_t icon, std::uint16_t mask, const UID& typeUID,
                    const char* category, AttachmentIdMap* attachmentIdMap, std::string_view unfiledName,
                    ImportCache* cache) {
    std::size_t n = fields.GetSize();
    std::size_t s = 0;
    UID type = typeUID;
    if (typeUID == kAllCategories) {
        // No type line yet: the record names its own type.
        CStringArray name;
        name.Add(At(fields, 0));
        if (int r = FindOrAddTypeCached(db, name, kUnfiledTypeIcon, 0, 1, type, unfiledName, cache))
            return r;
        DBRecord* typeRecord = nullptr;
        bool known = false;
        if (cache && !UID_IsNil(type)) {
            if (auto look = cache->typeLooks.find(UIDKey(type)); look != cache->typeLooks.end()) {
                icon = look->second.first;
                mask = look->second.second;
                known = true;
            }
        }
        if (!known && !UID_IsNil(type) && db.GetTypeByID(type, &typeRecord)) {
            icon = typeRecord->IconID();
            mask = typeRecord->FieldMask();
        } else if (!known) {
            icon = kUnfiledTypeIcon;
            mask = 0;
        }
        s = 1;
        n = std::min<std::size_t>(n, 12);
    } else {
        n = std::min<std::size_t>(n, 11);
    }
    UID categoryUID;
    if (int r = FindOrAddCategoryCached(db, category, categoryUID, unfiledName, cache))
        return r;

    std::vector<std::string> strings(13);
    for (std::size_t i = s; i + 3 <= n; ++i)
        strings[i - s] = At(fields, i);
    if (n > 2) {
        std::string_view date = At(fields, n - 2);
        strings[n - s - 2] = date.empty() ? createTodaysDate() : *convertToLongFormatFromMediumtyle(date);
    }
    if (n > s)
        strings[n - s - 1] = At(fields, n - 1);
    // A line that only names its type is still a record of that type, dated now; an empty record would be
    // dropped and leave the type behind without it.
    if (s == 1 && n == 1 && *At(fields, 0) != '\0')
        strings[9] = createTodaysDate();

    std::uint32_t uniqueID = 0;
    if (extras.GetSize() == 3) {
        // The attachment travels beside the kVX file: its name must never
        // name anything outside the attachment folder.
        strings[kDBStringAttachmentName] = SafeAttachmentName(At(extras, 0));
        strings[kDBStringAttachmentKey] = At(extras, 1);
        if (!strings[kDBStringAttachmentName].empty()) {
            uniqueID = db.NewUniqueID();
            std::string oldId = At(extras, 2);
            if (attachmentIdMap && IsValidAttachmentId(oldId)) {
                char newId[16];
                std::snprintf(newId, sizeof newId, "%x", uniqueID);
                (*attachmentIdMap)[oldId] = newId;
            }
        }
    }
    if (labels.GetSize() > 0) {
        bool any = false;
        for (std::size_t i = 0; i < 10; ++i)
            any = any || *At(labels, i) != '\0';
        if (any)
            for (std::size_t i = 0; i < 10; ++i)
                strings.emplace_back(At(labels, i));
    }

    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
    if (!block)
        return kDBErrMemory;
    RecordBlock data; // record text in the clear: wiped on every reallocation
    for (auto& str : strings) {
        data.insert(data.end(), str.begin(), str.end());
        data.push_back(0);
        SecureZero(str.data(), str.size());
    }
    data.insert(data.end(), block->end() - kDBFillerSize, block->end());
    const bool tooLarge = data.size() > kDBMaxDataSize;
    const bool empty = data.size() == kDBEmptyDataSize;
    if (!tooLarge) {
        block->resize(kDBRecordHeaderSize);
        block->insert(block->end(), data.begin(), data.end());
    }
    SecureZero(data.data(), data.size());
    if (tooLarge)
        return kExchangeErrRecordTooLarge;
    DBRecord* record = BlockRecord(*block);
    std::memcpy(record->UIDBytes(), type.bytes.data(), type.bytes.size());
    std::memcpy(record->CategoryUIDBytes(), categoryUID.bytes.data(), categoryUID.bytes.size());
    record->SetIconID(icon);
    record->SetFieldMask(mask);
    record->SetUniqueID(uniqueID);
    // An empty record is dropped by the record file; anything else that is
    // not stored is a failure.
    if (!empty && RecordFileFull(db))
        return kDBErrRecordFileFull;
    if (!db.StoreRecord(nullptr, std::move(block), true) && !empty)
        return kDBErrMemory;
    return 0;
}

// The key that opens a protected kVX text: the password's bytes as given,
// then its Mac OS Roman form.
bool MakeMatchingKey(std::string_view text, const char* password, ScopedKey& key) {
    std::string candidates[2] = {password, {}};
    if (auto roman = Utf8ToMacRoman(password); roman && *roman != candidates[0])
        candidates[1] = std::move(*roman);
    bool found = false;
    for (auto& candidate : candidates) {
        if (!found && !candidate.empty()) {
            Blowfish_Init(&key.ctx, candidate.data(), candidate.size());
            found = ProcessKVXInfo(text, &key.ctx) == 0;
        }
        SecureZero(candidate.data(), candidate.size());
    }
    key.set = found;
    return found;
}

bool IsKVXKind(EFileType kind) {
    return (kind >= kFileTypeKVX1 && kind <= kFileTypeKVX4) || kind == kFileTypeClipboard;
}

// More than the lines of one record can take (its type line, the record line and
// its category name, each at most a record's 65,535 bytes, doubled by quoting or
// hexadecimal), so the text never grows while a record is written.
constexpr std::size_t kRecordExportMargin = 1 << 20;

// Makes room for `spare` more bytes. The text holds exported records in the
// clear, so the old storage is wiped rather than left to a reallocation.
void ReserveWiping(std::string& out, std::size_t spare) {
    if (out.capacity() - out.size() >= spare)
        return;
    std::string grown;
    grown.reserve(std::max(out.capacity() * 2, out.size() + spare));
    grown.append(out);
    SecureZero(out.data(), out.size());
    out.swap(grown);
}

// The state of one export: the type of the last type line and the key.
class Exporter {
public:
    Exporter(CKevrolinDatabase& db, EFileType kind, const BLOWFISH_CTX* key, std::string_view unfiledName,
             std::string& out)
        : mDb(db), mKind(kind), mKey(key), mUnfiled(unfiledName), mOut(out) {}

    int ExportKVXRecord(DBRecord* record) {
        const UID type = RecordUID(record->UIDBytes());
        if (!(type == mLastType)) {
            mLastType = type;
            DBRecord* typeRecord = nullptr;
            // Type lines of versions 3 and 4 are identical.
            const EFileType typeKind = mKind == kFileTypeKVX2 ? kFileTypeKVX2 : kFileTypeKVX3;
            if (mDb.GetTypeByID(type, &typeRecord)) {
                ReadableRecord readable(mDb, typeRecord);
                RecordStrings s(readable.Data(), typeRecord->DataSize());
                std::string_view names[11];
                for (std::size_t i = 0; i < 11; ++i)
                    names[i] = s[i];
                WriteNextKVXType(mOut, typeKind, mKey, names, typeRecord->FieldMask(), typeRecord->IconID());
            } else {
                const std::string_view names[1] = {mUnfiled};
                WriteNextKVXType(mOut, typeKind, mKey, names, 0, kUnfiledTypeIcon);
            }
        }
        ReadableRecord readable(mDb, record);
        RecordStrings s(readable.Data(), record->DataSize());
        std::string date = createDateStringInFormat(s[9]).value_or(std::string());
        std::string_view fields[11];
        for (std::size_t i = 0; i < 9; ++i)
            fields[i] = s[i];
        fields[9] = date;
        fields[10] = s[kDBStringNotes];
        char id[16] = "";
        if (!s[kDBStringAttachmentName].empty())
            std::snprintf(id, sizeof id, "%x", record->UniqueID());
        const std::string_view extras[3] = {s[kDBStringAttachmentName], s[kDBStringAttachmentKey], id};
        std::string_view labels[10];
        if (s.size() > kDBStringFirstLabel)
            for (std::size_t i = 0; i < 10; ++i)
                labels[i] = s[kDBStringFirstLabel + i];
        std::string category = CategoryName(record);
        WriteNextKVXRecord(mOut, mKind, mKey, fields, record->FieldMask(), labels, category, extras,
                           record->IconID(), false);
        SecureZero(category.data(), category.size());
        return 0;
    }

    int ExportCSVRecord(DBRecord* record) {
        std::string typeName(mUnfiled);
        DBRecord* typeRecord = nullptr;
        if (mDb.GetTypeByID(RecordUID(record->UIDBytes()), &typeRecord)) {
            ReadableRecord readableType(mDb, typeRecord);
            typeName = RecordStrings(readableType.Data(), typeRecord->DataSize())[0];
        }
        ReadableRecord readable(mDb, record);
        RecordStrings s(readable.Data(), record->DataSize());
        std::string date = createDateStringInFormat(s[9]).value_or(std::string());
        std::string_view columns[12];
        columns[0] = typeName;
        for (std::size_t i = 0; i < 9; ++i)
            columns[i + 1] = s[i];
        columns[10] = date;
        columns[11] = s[kDBStringNotes];
        std::string category = CategoryName(record);
        WriteNextRecord(mOut, columns, category);
        return 0;
    }

    int Export(DBRecord* record) {
        try {
            ReserveWiping(mOut, kRecordExportMargin);
            return mKind == kFileTypePlain ? ExportCSVRecord(record) : ExportKVXRecord(record);
        } catch (const std::bad_alloc&) {
            return kDBErrMemory;
        }
    }

    // Every live data record, or the one each index selects.
    int ExportRecords(std::span<const std::uint16_t> indexes, bool all) {
        DBRecord* record = nullptr;
        if (all) {
            for (std::uint16_t i = 0;
                 mDb.GetNextRecordInTypeAndCategory(i, kAllCategories, kAllCategories, &record); ++i)
                if (int r = Export(record))
                    return r;
            return 0;
        }
        for (std::uint16_t index : indexes) {
            std::uint16_t i = index;
            if (mDb.GetNextRecordInTypeAndCategory(i, kAllCategories, kAllCategories, &record))
                if (int r = Export(record))
                    return r;
        }
        return 0;
    }

private:
    std::string CategoryName(DBRecord* record) {
        DBRecord* categoryRecord = nullptr;
        if (!mDb.GetCategoryByID(RecordUID(record->CategoryUIDBytes()), &categoryRecord))
            return std::string(mUnfiled);
        ReadableRecord readable(mDb, categoryRecord);
        return std::string(RecordStrings(readable.Data(), categoryRecord->DataSize())[0]);
    }

    CKevrolinDatabase& mDb;
    EFileType mKind;
    const BLOWFISH_CTX* mKey;
    std::string_view mUnfiled;
    std::string& mOut;
    UID mLastType = kAllCategories;
};

int WriteExport(const std::string& path, std::string& content) {
    std::error_code ec = WriteFileAtomically(
        path,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        0600);
    SecureZero(content.data(), content.size());
    return ec ? DBErrorFromErrno(ec.value()) : 0;
}

} // namespace

std::string SafeAttachmentName(std::string_view name) {
    auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name == "." || name == "..")
        return {};
    return std::string(name);
}

bool IsValidAttachmentId(std::string_view id) {
    return !id.empty() && id.size() <= 8 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

int ReadImportFile(const std::string& path, std::string& text) {
    text.clear();
    // Without O_NONBLOCK the open of a named pipe waits for a writer, for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return DBErrorFromErrno(errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return DBErrorFromErrno(errno);
    // Only a regular file is read: a pipe, a device or a folder is refused before a byte is read.
    if (!S_ISREG(st.st_mode))
        return kExchangeErrNotRegularFile;
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImportFileSize)
        return kExchangeErrFileTooLarge;
    try {
        text.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return kDBErrMemory;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return DBErrorFromErrno(errno);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return 0;
}

int ReadKVXText(const std::string& path, std::string& text) {
    const int result = ReadImportFile(path, text);
    if (result != 0 || !IsKVXArchive(text))
        return result;
    KVXArchive archive;
    const int read = ReadKVXArchive(text, archive);
    std::string kvx = read == 0 ? std::string(archive.kvx) : std::string();
    SecureZero(text.data(), text.size());
    text = std::move(kvx);
    return read;
}

int FindOrAddType(CKevrolinDatabase& db, const CStringArray& strings, std::uint16_t icon, std::uint16_t mask,
                  std::size_t count, UID& typeUID, std::string_view unfiledName) {
    ImportCache cache; // names as the lists show them, as in an import
    return FindOrAddTypeCached(db, strings, icon, mask, count, typeUID, unfiledName, &cache);
}

int FindOrAddCategory(CKevrolinDatabase& db, const char* name, UID& categoryUID,
                      std::string_view unfiledName) {
    ImportCache cache;
    return FindOrAddCategoryCached(db, name, categoryUID, unfiledName, &cache);
}

int AddRecord(CKevrolinDatabase& db, const CStringArray& fields, const CStringArray& labels,
              const CStringArray& extras, std::uint16_t icon, std::uint16_t mask, const UID& typeUID,
              const char* category, AttachmentIdMap* attachmentIdMap, std::string_view unfiledName) {
    ImportCache cache;
    return AddRecordCached(db, fields, labels, extras, icon, mask, typeUID, category, attachmentIdMap,
                           unfiledName, &cache);
}

int DoImport(CKevrolinDatabase& db, std::string_view text, EFileType kind, const char* password,
             AttachmentIdMap* attachmentIdMap, std::vector<std::string>* descriptions,
             std::string_view unfiledName) {
    if (!db.HasUsableKey())
        return kExchangeErrDatabaseLocked;
    if (kind == kFileTypeKVXUnknown)
        return kExchangeErrUnknownVersion;
    ScopedKey key;
    if (IsKVXKind(kind)) {
        const int info = ProcessKVXInfo(text, nullptr);
        if (info < 0)
            return kExchangeErrUnknownVersion;
        // The key is used only when the file says it is protected; an
        // unprotected file accepts any password and is read as plain text.
        if (info == 1) {
            if (kind == kFileTypeClipboard || !password || !*password)
                return kExchangeErrPasswordRequired;
            if (!MakeMatchingKey(text, password, key))
                return kExchangeErrWrongPassword;
        }
    }
    const bool kvxNames =
        kind == kFileTypeKVX2 || kind == kFileTypeKVX3 || kind == kFileTypeKVX4 || kind == kFileTypeClipboard;
    // Every line of a kVX file ends with a line end, the last one too: a file
    // that stops without one was cut inside its last line, whose values may be
    // cut as well. That line is not imported.
    const bool cutShort = IsKVXKind(kind) && kind != kFileTypeClipboard &&
                          (text.empty() || (text.back() != '\r' && text.back() != '\n'));
    ImportCache cache;
    UID currentType = kAllCategories;
    ExchangeLine line;
    int result = 0;
    try {
        for (std::string_view pos = text;;) {
            std::string_view next = GetNextRecord(kind, pos, key.get(), line);
            const std::size_t n = line.fields.GetSize();
            if (line.cutShort || (cutShort && AtEnd(next))) {
                result = kExchangeErrFileCutShort;
                break;
            }
            if (n < 2 && AtEnd(next))
                break;
            // Nothing of a line wider than the layout is imported: its columns
            // past the layout would otherwise become records of their own.
            if (line.tooManyColumns) {
                result = kExchangeErrTooManyColumns;
                break;
            }
            // A value past a record's size (65,535 bytes) was cut by the reader.
            if (line.overflow) {
                result = kExchangeErrRecordTooLarge;
                break;
            }
            if (line.isType) {
                result = FindOrAddTypeCached(db, line.fields, line.icon, line.mask, n, currentType,
                                             unfiledName, &cache);
            } else {
                if (kind == kFileType1Password)
                    line.category.Assign("1Password");
                const std::size_t nameEntry = kvxNames ? 0 : 1;
                const bool described = descriptions && n > nameEntry;
                if (described)
                    descriptions->push_back(Description(At(line.fields, nameEntry)));
                result = AddRecordCached(db, line.fields, line.labels, line.extras, line.icon, line.mask,
                                         currentType, line.category, attachmentIdMap, unfiledName, &cache);
                // The list names only what was imported.
                if (result != 0 && described)
                    descriptions->pop_back();
            }
            // A pass that does not move on would repeat forever.
            if (result != 0 || next.size() == pos.size())
                break;
            pos = next;
        }
    } catch (const std::bad_alloc&) {
        result = kDBErrMemory;
    }
    return result;
}

int ImportFile(CKevrolinDatabase& db, const std::string& path, EFileType kind, const char* password,
               AttachmentIdMap* attachmentIdMap, std::vector<std::string>* descriptions,
               std::string_view unfiledName) {
    std::string text;
    int result = ReadImportFile(path, text);
    if (result == 0) {
        if (kind != kFileTypeTopSecret) {
            const EFileType found = GetFileType(text);
            if (found == kFileTypeNotText)
                result = kExchangeErrNotText;
            else if (found != kFileTypeOtherText)
                kind = found;
        }
        if (result == 0)
            result = DoImport(db, text, kind, password, attachmentIdMap, descriptions, unfiledName);
    }
    SecureZero(text.data(), text.size());
    return result;
}

int ImportKVXClipboard(CKevrolinDatabase& db, std::string_view text, std::string_view unfiledName) {
    if (GetFileType(text) != kFileTypeKVX3)
        return kExchangeErrNotText;
    return DoImport(db, text, kFileTypeClipboard, nullptr, nullptr, nullptr, unfiledName);
}

int ExportKVXFile(CKevrolinDatabase& db, std::span<const std::uint16_t> recordIndexes, bool allRecords,
                  const std::string& path, const char* password, bool useFileKey, EFileType kind,
                  std::string_view unfiledName) {
    if (kind != kFileTypeKVX2 && kind != kFileTypeKVX3 && kind != kFileTypeKVX4)
        return kExchangeErrCannotWriteVersion;
    if (!db.HasUsableKey())
        return kExchangeErrDatabaseLocked;
    ScopedKey key;
    if (useFileKey) {
        if (db.IsDBEncrypted())
            key.set = db.CopyContext(&key.ctx);
    } else if (password && *password) {
        auto roman = Utf8ToMacRoman(password);
        if (!roman || roman->size() > kMaxExportPasswordLength) {
            if (roman)
                SecureZero(roman->data(), roman->size());
            return kExchangeErrBadExportPassword;
        }
        Blowfish_Init(&key.ctx, roman->data(), roman->size());
        SecureZero(roman->data(), roman->size());
        key.set = true;
    }
    std::string content;
    int result = 0;
    try {
        WriteHeader(kind, content, key.get());
        result = Exporter(db, kind, key.get(), unfiledName, content).ExportRecords(recordIndexes, allRecords);
    } catch (const std::bad_alloc&) {
        result = kDBErrMemory;
    }
    if (result != 0) {
        SecureZero(content.data(), content.size());
        return result;
    }
    return WriteExport(path, content);
}

int ExportKVXRecords(CKevrolinDatabase& db, std::span<const std::uint16_t> recordIndexes, std::string& text,
                     EFileType kind, std::string_view unfiledName) {
    text.clear();
    if (kind != kFileTypeKVX3 && kind != kFileTypeKVX4)
        return kExchangeErrCannotWriteVersion;
    if (!db.HasUsableKey())
        return kExchangeErrDatabaseLocked;
    try {
        WriteKVXHeader(kind, text);
        return Exporter(db, kind, nullptr, unfiledName, text).ExportRecords(recordIndexes, false);
    } catch (const std::bad_alloc&) {
        return kDBErrMemory;
    }
}

int ExportCSVFile(CKevrolinDatabase& db, std::span<const std::uint16_t> recordIndexes, bool allRecords,
                  const std::string& path, std::string_view unfiledName) {
    if (!db.HasUsableKey())
        return kExchangeErrDatabaseLocked;
    std::string content;
    int result = 0;
    try {
        WriteHeader(kFileTypePlain, content, nullptr);
        result = Exporter(db, kFileTypePlain, nullptr, unfiledName, content)
                     .ExportRecords(recordIndexes, allRecords);
    } catch (const std::bad_alloc&) {
        result = kDBErrMemory;
    }
    if (result != 0) {
        SecureZero(content.data(), content.size());
        return result;
    }
    return WriteExport(path, content);
}

int IsKVXFilePasswordProtected(const std::string& path, EFileType kind, bool& isProtected) {
    isProtected = false;
    std::string text;
    int result = ReadKVXText(path, text);
    if (result == 0) {
        if (kind != kFileTypeTopSecret && GetFileType(text) == kFileTypeNotText)
            result = kExchangeErrNotText;
        else
            isProtected = ProcessKVXInfo(text, nullptr) != 0;
    }
    SecureZero(text.data(), text.size());
    return result;
}

int IsValidPasswordForKVXFile(const std::string& path, EFileType kind, const char* password, bool& isValid) {
    isValid = false;
    std::string text;
    int result = ReadKVXText(path, text);
    if (result == 0) {
        if (kind != kFileTypeTopSecret && GetFileType(text) == kFileTypeNotText) {
            result = kExchangeErrNotText;
        } else {
            const int info = ProcessKVXInfo(text, nullptr);
            if (info == 0) {
                isValid = true; // an unprotected kVX file opens with any password
            } else if (info == 1 && password && *password) {
                ScopedKey key;
                isValid = MakeMatchingKey(text, password, key);
            }
        }
    }
    SecureZero(text.data(), text.size());
    return result;
}

} // namespace kv
