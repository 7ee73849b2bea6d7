#include "core/PalmFile.h"

#include "core/BigEndian.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {
constexpr std::uint32_t kSignature = 0xFEEDFACE;
constexpr std::uint32_t kMinFileSize = 80;
constexpr std::size_t kMinReadBuffer = 65536;
constexpr std::uint32_t kStreamPiece = 4096;

// Header field offsets.
constexpr std::size_t kOffAttributes = 32, kOffVersion = 34, kOffCreated = 36, kOffModified = 40,
                      kOffBackup = 44, kOffModNumber = 48, kOffAppInfo = 52, kOffSortInfo = 56, kOffType = 60,
                      kOffCreator = 64, kOffSeed = 68, kOffNextList = 72, kOffEntries = 76;

struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t type = 0; // resource type
    std::uint16_t id = 0;   // resource ID
    std::uint8_t attributes = 0;
    std::uint32_t uniqueID = 0;
    std::uint64_t size = 0;
};

bool SeekTo(std::FILE* f, std::uint64_t offset) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool FileSize(std::FILE* f, std::uint64_t* size) {
    if (fseeko(f, 0, SEEK_END) != 0)
        return false;
    const off_t end = ftello(f);
    if (end < 0)
        return false;
    *size = static_cast<std::uint64_t>(end);
    return true;
}

bool ReadAt(std::FILE* f, std::uint64_t offset, void* out, std::size_t size) {
    if (size == 0)
        return true;
    return SeekTo(f, offset) && std::fread(out, 1, size, f) == size;
}

bool WriteAt(std::FILE* f, std::uint64_t offset, const void* data, std::size_t size) {
    if (size == 0)
        return true;
    return SeekTo(f, offset) && std::fwrite(data, 1, size, f) == size;
}

// What validation learns about a file.
struct Layout {
    std::array<std::uint8_t, kPalmHeaderSize> header{};
    int kind = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t headerEnd = 0;
    std::uint32_t appOffset = 0, sortOffset = 0;
    std::uint64_t appSize = 0, sortSize = 0;
    std::vector<Entry> entries;
};

// Checks the header, the block offsets and every entry against the file's size, and
// works out each object's size. Returns kPalmFileErrInvalid for any violation.
int Validate(std::FILE* f, Layout& layout) {
    if (!FileSize(f, &layout.fileSize))
        return kPalmFileErrIO;
    const std::uint64_t fileSize = layout.fileSize;
    if (fileSize < kMinFileSize)
        return kPalmFileErrInvalid;
    if (!ReadAt(f, 0, layout.header.data(), layout.header.size()))
        return kPalmFileErrIO;
    const std::uint8_t* h = layout.header.data();
    if (LoadBE32(h + kOffNextList) != 0)
        return kPalmFileErrInvalid;
    if (std::memchr(h, 0, 32) == nullptr) // name shorter than 32 characters
        return kPalmFileErrInvalid;
    if (LoadBE32(h + kOffType) == 0 || LoadBE32(h + kOffCreator) == 0)
        return kPalmFileErrInvalid;

    const bool resource = (LoadBE16(h + kOffAttributes) & kPalmAttrResDB) != 0;
    layout.kind = resource ? kPalmFileResourceDB : kPalmFileRecordDB;
    const std::uint32_t entrySize = resource ? 10 : 8;
    const std::uint16_t count = LoadBE16(h + kOffEntries);
    const std::uint32_t headerEnd = kMinFileSize + count * entrySize; // at most 655,430
    layout.headerEnd = headerEnd;
    if (headerEnd > fileSize)
        return kPalmFileErrInvalid;

    const std::uint32_t app = LoadBE32(h + kOffAppInfo);
    const std::uint32_t sort = LoadBE32(h + kOffSortInfo);
    if (app == 0 && sort == 0 && count == 0 && fileSize != headerEnd)
        return kPalmFileErrInvalid;
    if (app != 0 && (app != headerEnd || app >= fileSize))
        return kPalmFileErrInvalid;
    if (sort != 0) {
        if (sort < headerEnd || sort >= fileSize || (app != 0 && sort <= app))
            return kPalmFileErrInvalid;
        if (sort != headerEnd && app == 0)
            return kPalmFileErrInvalid;
    }
    layout.appOffset = app;
    layout.sortOffset = sort;

    std::vector<std::uint8_t> list(static_cast<std::size_t>(count) * entrySize);
    if (!ReadAt(f, kPalmHeaderSize, list.data(), list.size()))
        return kPalmFileErrIO;
    layout.entries.resize(count);
    std::uint64_t previous = sort != 0 ? sort : app; // 0: no object yet
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = list.data() + i * entrySize;
        Entry& entry = layout.entries[i];
        if (resource) {
            entry.type = LoadBE32(e);
            entry.id = LoadBE16(e + 4);
            entry.offset = LoadBE32(e + 6);
        } else {
            entry.offset = LoadBE32(e);
            entry.attributes = e[4];
            entry.uniqueID = (std::uint32_t(e[5]) << 16) | (std::uint32_t(e[6]) << 8) | e[7];
            if (entry.offset == 0) {
                if (!(entry.attributes & kPalmRecAttrDeleted))
                    return kPalmFileErrInvalid;
                continue; // an empty deleted record holds no data
            }
        }
        const std::uint32_t off = entry.offset;
        // A file written without the two pad bytes starts its data 2 bytes early.
        if (off <= previous || off >= fileSize || (off < headerEnd && off != headerEnd - 2))
            return kPalmFileErrInvalid;
        previous = off;
    }

    // Sizes: up to the next object, the last one up to the end of the file.
    std::uint64_t next = fileSize;
    for (std::size_t i = layout.entries.size(); i-- > 0;) {
        Entry& entry = layout.entries[i];
        if (entry.offset == 0)
            continue;
        entry.size = next - entry.offset;
        next = entry.offset;
    }
    if (sort != 0) {
        layout.sortSize = next - sort;
        next = sort;
    }
    if (app != 0)
        layout.appSize = next - app;
    return kPalmFileOK;
}

} // namespace

struct PalmFile {
    std::uint32_t signature = kSignature;
    std::string localPath;
    bool forWriting = false;
    int kind = 0;
    std::FILE* stream = nullptr;
    bool ownsStream = false;
    std::uint32_t headerEnd = 0;
    std::uint64_t writeOffset = 0;
    std::uint16_t entries = 0, expected = 0;
    std::uint32_t appOffset = 0, sortOffset = 0;
    bool objectWritten = false;
    int error = kPalmFileOK;
    std::vector<std::uint8_t> buffer;
    // Reading: what validation found.
    Layout layout;
};

namespace {

bool Valid(PalmFileHandle h) {
    return h != nullptr && h->signature == kSignature;
}

// Entry checks shared by the reading calls; read calls clear the sticky error on success.
int CheckRead(PalmFileHandle h) {
    if (!Valid(h))
        return kPalmFileErrBadCall;
    if (h->forWriting)
        return kPalmFileErrWrongMode;
    return kPalmFileOK;
}

int CheckWrite(PalmFileHandle h) {
    if (!Valid(h))
        return kPalmFileErrBadCall;
    if (!h->forWriting)
        return kPalmFileErrWrongMode;
    return h->error;
}

int Fail(PalmFileHandle h, int error) {
    h->error = error;
    return error;
}

int ReadObject(PalmFileHandle h, std::uint64_t offset, std::uint64_t size, const std::uint8_t** dataOut) {
    if (size > h->buffer.size()) {
        try {
            std::vector<std::uint8_t> grown(std::max<std::uint64_t>(size, kMinReadBuffer));
            h->buffer.swap(grown);
        } catch (const std::bad_alloc&) {
            return Fail(h, kPalmFileErrNoMemory);
        } catch (const std::length_error&) {
            return Fail(h, kPalmFileErrNoMemory);
        }
    }
    if (!ReadAt(h->stream, offset, h->buffer.data(), static_cast<std::size_t>(size)))
        return Fail(h, kPalmFileErrIO);
    if (dataOut)
        *dataOut = h->buffer.data();
    h->error = kPalmFileOK;
    return kPalmFileOK;
}

void Destroy(PalmFileHandle h) {
    h->signature = 0;
    delete h;
}

} // namespace

// --- Reading -----------------------------------------------------------------

int PalmFileStreamOpen(std::FILE* stream, PalmFileHandle* handleOut) {
    if (stream == nullptr || handleOut == nullptr)
        return kPalmFileErrBadCall;
    *handleOut = nullptr;
    PalmFileHandle h = new (std::nothrow) PalmFile;
    if (h == nullptr)
        return kPalmFileErrNoMemory;
    int result = kPalmFileOK;
    try {
        result = Validate(stream, h->layout);
    } catch (const std::bad_alloc&) {
        result = kPalmFileErrNoMemory;
    }
    if (result != kPalmFileOK) {
        Destroy(h);
        return result;
    }
    h->stream = stream;
    h->kind = h->layout.kind;
    h->headerEnd = h->layout.headerEnd;
    h->entries = h->expected = static_cast<std::uint16_t>(h->layout.entries.size());
    h->appOffset = h->layout.appOffset;
    h->sortOffset = h->layout.sortOffset;
    *handleOut = h;
    return kPalmFileOK;
}

int PalmFileOpen(const std::string& path, PalmFileHandle* handleOut) {
    if (handleOut == nullptr)
        return kPalmFileErrBadCall;
    *handleOut = nullptr;
    // Only a regular file: a FIFO or device would block or never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kPalmFileErrOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kPalmFileErrOpen;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        ::close(fd);
        return kPalmFileErrOpen;
    }
    PalmFileHandle h = nullptr;
    const int result = PalmFileStreamOpen(f, &h);
    if (result != kPalmFileOK) {
        std::fclose(f);
        return result;
    }
    h->ownsStream = true;
    h->localPath = path;
    *handleOut = h;
    return kPalmFileOK;
}

int PalmFileInfo(PalmFileHandle h, PalmFileDBInfo* info) {
    if (int r = CheckRead(h); r != kPalmFileOK)
        return r;
    if (info == nullptr)
        return kPalmFileErrBadCall;
    const std::uint8_t* p = h->layout.header.data();
    auto date = [](std::uint32_t v) { return (v & 0x80000000u) ? 0u : v; };
    info->localPath = h->localPath;
    std::memcpy(info->name, p, 31);
    info->name[31] = '\0';
    info->attributes = LoadBE16(p + kOffAttributes);
    info->version = LoadBE16(p + kOffVersion);
    info->creationDate = date(LoadBE32(p + kOffCreated));
    info->modificationDate = date(LoadBE32(p + kOffModified));
    info->backupDate = date(LoadBE32(p + kOffBackup));
    info->modificationNumber = LoadBE32(p + kOffModNumber);
    info->type = LoadBE32(p + kOffType);
    info->creator = LoadBE32(p + kOffCreator);
    info->uniqueIDSeed = LoadBE32(p + kOffSeed);
    info->numEntries = h->entries;
    info->fileKind = h->kind;
    h->error = kPalmFileOK;
    return kPalmFileOK;
}

int PalmFileRscInfo(PalmFileHandle h, std::uint16_t index, PalmFileRscInfoType* info) {
    if (int r = CheckRead(h); r != kPalmFileOK)
        return r;
    if (h->kind != kPalmFileResourceDB)
        return kPalmFileErrWrongOrder;
    if (index >= h->entries)
        return kPalmFileErrRscIndex;
    const Entry& e = h->layout.entries[index];
    if (info) {
        info->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.size, UINT32_MAX));
        info->type = e.type;
        info->id = e.id;
    }
    h->error = kPalmFileOK;
    return kPalmFileOK;
}

int PalmFileRecInfo(PalmFileHandle h, std::uint16_t index, PalmFileRecInfoType* info) {
    if (int r = CheckRead(h); r != kPalmFileOK)
        return r;
    if (h->kind != kPalmFileRecordDB)
        return kPalmFileErrWrongOrder;
    if (index >= h->entries)
        return kPalmFileErrRecIndex;
    const Entry& e = h->layout.entries[index];
    if (info) {
        info->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.size, UINT32_MAX));
        info->attributes = e.attributes;
        info->uniqueID = e.uniqueID;
    }
    h->error = kPalmFileOK;
    return kPalmFileOK;
}

int PalmFileRscRead(PalmFileHandle h, std::uint16_t index, PalmFileRscInfoType* info,
                    const std::uint8_t** dataOut) {
    if (int r = PalmFileRscInfo(h, index, info); r != kPalmFileOK)
        return r;
    const Entry& e = h->layout.entries[index];
    return ReadObject(h, e.offset, e.size, dataOut);
}

int PalmFileRecRead(PalmFileHandle h, std::uint16_t index, PalmFileRecInfoType* info,
                    const std::uint8_t** dataOut) {
    if (int r = PalmFileRecInfo(h, index, info); r != kPalmFileOK)
        return r;
    const Entry& e = h->layout.entries[index];
    return ReadObject(h, e.offset, e.size, dataOut);
}

int PalmFileRscFind(PalmFileHandle h, std::uint32_t type, std::uint16_t id, int* indexOut) {
    if (int r = CheckRead(h); r != kPalmFileOK)
        return r;
    if (h->kind != kPalmFileResourceDB)
        return kPalmFileErrWrongOrder;
    for (std::size_t i = 0; i < h->layout.entries.size(); ++i) {
        if (h->layout.entries[i].type == type && h->layout.entries[i].id == id) {
            if (indexOut)
                *indexOut = static_cast<int>(i);
            return kPalmFileOK;
        }
    }
    if (indexOut)
        *indexOut = -1;
    return kPalmFileErrNotFound;
}

int PalmFileAppBlockInfo(PalmFileHandle h, std::uint32_t* sizeOut) {
    if (int r = CheckRead(h); r != kPalmFileOK)
        return r;
    if (sizeOut)
        *sizeOut = static_cast<std::uint32_t>(std::min<std::uint64_t>(h->layout.appSize, UINT32_MAX));
    return kPalmFileOK;
}

int PalmFileAppBlockRead(PalmFileHandle h, std::uint32_t* sizeOut, const std::uint8_t** dataOut) {
    if (int r = PalmFileAppBlockInfo(h, sizeOut); r != kPalmFileOK)
        return r;
    return ReadObject(h, h->layout.appOffset, h->layout.appSize, dataOut);
}

int PalmFileSortBlockInfo(PalmFileHandle h, std::uint32_t* sizeOut) {
    if (int r = CheckRead(h); r != kPalmFileOK)
        return r;
    if (sizeOut)
        *sizeOut = static_cast<std::uint32_t>(std::min<std::uint64_t>(h->layout.sortSize, UINT32_MAX));
    return kPalmFileOK;
}

int PalmFileSortBlockRead(PalmFileHandle h, std::uint32_t* sizeOut, const std::uint8_t** dataOut) {
    if (int r = PalmFileSortBlockInfo(h, sizeOut); r != kPalmFileOK)
        return r;
    return ReadObject(h, h->layout.sortOffset, h->layout.sortSize, dataOut);
}

int PalmFileSizeInfo(PalmFileHandle h, std::uint32_t blockSize, PalmFileSizeInfoType* info) {
    if (int r = CheckRead(h); r != kPalmFileOK)
        return r;
    if (blockSize == 0 || info == nullptr)
        return kPalmFileErrBadCall;
    const std::uint32_t entrySize = h->kind == kPalmFileResourceDB ? 10 : 8;
    // Each piece is allocated in whole blocks and costs 8 bytes of bookkeeping.
    auto piece = [blockSize](std::uint64_t size) {
        return (size + blockSize - 1) / blockSize * blockSize + 8;
    };
    PalmFileSizeInfoType out;
    out.entries = h->entries;
    out.deviceBytes = piece(std::uint64_t(kMinFileSize) + std::uint64_t(h->entries) * entrySize);
    if (h->layout.appSize)
        out.deviceBytes += piece(h->layout.appSize);
    if (h->layout.sortSize)
        out.deviceBytes += piece(h->layout.sortSize);
    for (const Entry& e : h->layout.entries) {
        if (e.size == 0) {
            ++out.emptyRecords;
            continue;
        }
        out.deviceBytes += piece(e.size) + entrySize;
    }
    *info = out;
    return kPalmFileOK;
}

int PalmFileErrorGet(PalmFileHandle h) {
    return Valid(h) ? h->error : kPalmFileErrBadCall;
}

int PalmFileClose(PalmFileHandle h) {
    if (!Valid(h))
        return kPalmFileErrBadCall;
    if (h->forWriting) {
        PalmFileAbort(h);
        return kPalmFileErrWrongMode;
    }
    int result = kPalmFileOK;
    if (h->ownsStream && std::fclose(h->stream) != 0)
        result = kPalmFileErrIO;
    Destroy(h);
    return result;
}

// --- Writing -----------------------------------------------------------------

int PalmFileStreamCreate(std::FILE* stream, const PalmFileCreateInfo& ci, PalmFileHandle* handleOut) {
    if (stream == nullptr || handleOut == nullptr)
        return kPalmFileErrBadCall;
    *handleOut = nullptr;
    if (ci.name.size() >= 32 || ci.name.find('\0') != std::string::npos || ci.type == 0 || ci.creator == 0)
        return kPalmFileErrBadCall;
    PalmFileHandle h = new (std::nothrow) PalmFile;
    if (h == nullptr)
        return kPalmFileErrNoMemory;
    h->forWriting = true;
    h->stream = stream;
    h->kind = (ci.attributes & kPalmAttrResDB) ? kPalmFileResourceDB : kPalmFileRecordDB;
    h->expected = ci.numEntries;
    const std::uint32_t entrySize = h->kind == kPalmFileResourceDB ? 10 : 8;
    h->headerEnd = kMinFileSize + std::uint32_t(ci.numEntries) * entrySize;
    h->writeOffset = h->headerEnd;

    std::vector<std::uint8_t> head(h->headerEnd, 0);
    std::memcpy(head.data(), ci.name.data(), ci.name.size());
    StoreBE16(&head[kOffAttributes], ci.attributes);
    StoreBE16(&head[kOffVersion], ci.version);
    StoreBE32(&head[kOffCreated], ci.creationDate);
    StoreBE32(&head[kOffModified], ci.modificationDate);
    StoreBE32(&head[kOffBackup], ci.backupDate);
    StoreBE32(&head[kOffModNumber], ci.modificationNumber);
    StoreBE32(&head[kOffType], ci.type);
    StoreBE32(&head[kOffCreator], ci.creator);
    StoreBE32(&head[kOffSeed], ci.uniqueIDSeed);
    StoreBE16(&head[kOffEntries], ci.numEntries);
    if (!WriteAt(stream, 0, head.data(), head.size())) {
        Destroy(h);
        return kPalmFileErrIO;
    }
    *handleOut = h;
    return kPalmFileOK;
}

int PalmFileCreate(const PalmFileCreateInfo& ci, PalmFileHandle* handleOut) {
    if (handleOut == nullptr || ci.path.empty())
        return kPalmFileErrBadCall;
    *handleOut = nullptr;
    // Exclusive: an abort deletes the file, so it must be ours.
    const int fd = ::open(ci.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return kPalmFileErrCreate;
    std::FILE* f = ::fdopen(fd, "w+b");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(ci.path.c_str());
        return kPalmFileErrCreate;
    }
    PalmFileHandle h = nullptr;
    const int result = PalmFileStreamCreate(f, ci, &h);
    if (result != kPalmFileOK) {
        std::fclose(f);
        ::unlink(ci.path.c_str());
        return result;
    }
    h->ownsStream = true;
    h->localPath = ci.path;
    *handleOut = h;
    return kPalmFileOK;
}

namespace {

int AppendData(PalmFileHandle h, const void* data, std::uint32_t size, std::uint32_t* offsetOut) {
    if (h->writeOffset + size > UINT32_MAX)
        return Fail(h, kPalmFileErrIO); // offsets are 32-bit
    if (size != 0 && data == nullptr)
        return kPalmFileErrBadCall;
    if (!WriteAt(h->stream, h->writeOffset, data, size))
        return Fail(h, kPalmFileErrIO);
    *offsetOut = static_cast<std::uint32_t>(h->writeOffset);
    h->writeOffset += size;
    return kPalmFileOK;
}

int PatchHeader32(PalmFileHandle h, std::size_t at, std::uint32_t value) {
    std::uint8_t bytes[4];
    StoreBE32(bytes, value);
    if (!WriteAt(h->stream, at, bytes, sizeof bytes))
        return Fail(h, kPalmFileErrIO);
    return kPalmFileOK;
}

} // namespace

int PalmFileAppBlockAppend(PalmFileHandle h, const void* data, std::uint32_t size) {
    if (int r = CheckWrite(h); r != kPalmFileOK)
        return r;
    if (h->objectWritten || h->appOffset != 0 || h->sortOffset != 0 || size == 0)
        return kPalmFileErrWrongOrder;
    std::uint32_t at = 0;
    if (int r = AppendData(h, data, size, &at); r != kPalmFileOK)
        return r;
    h->appOffset = at;
    return PatchHeader32(h, kOffAppInfo, at);
}

int PalmFileSortBlockAppend(PalmFileHandle h, const void* data, std::uint32_t size) {
    if (int r = CheckWrite(h); r != kPalmFileOK)
        return r;
    if (h->objectWritten || h->sortOffset != 0 || size == 0)
        return kPalmFileErrWrongOrder;
    std::uint32_t at = 0;
    if (int r = AppendData(h, data, size, &at); r != kPalmFileOK)
        return r;
    h->sortOffset = at;
    return PatchHeader32(h, kOffSortInfo, at);
}

int PalmFileRecAppend(PalmFileHandle h, const PalmFileRecInfoType& info, const void* data) {
    if (int r = CheckWrite(h); r != kPalmFileOK)
        return r;
    if (h->kind != kPalmFileRecordDB || h->entries >= h->expected)
        return kPalmFileErrWrongOrder;
    // A reader accepts offset 0 only for a deleted record.
    if (info.size == 0 && !(info.attributes & kPalmRecAttrDeleted))
        return kPalmFileErrBadCall;
    std::uint32_t at = 0;
    if (info.size != 0)
        if (int r = AppendData(h, data, info.size, &at); r != kPalmFileOK)
            return r;
    std::uint8_t entry[8];
    StoreBE32(entry, at);
    entry[4] = info.attributes;
    entry[5] = static_cast<std::uint8_t>(info.uniqueID >> 16);
    entry[6] = static_cast<std::uint8_t>(info.uniqueID >> 8);
    entry[7] = static_cast<std::uint8_t>(info.uniqueID);
    if (!WriteAt(h->stream, kPalmHeaderSize + std::uint64_t(h->entries) * 8, entry, sizeof entry))
        return Fail(h, kPalmFileErrIO);
    ++h->entries;
    h->objectWritten = true;
    return kPalmFileOK;
}

int PalmFileRscAppend(PalmFileHandle h, const PalmFileRscInfoType& info, const void* data) {
    if (int r = CheckWrite(h); r != kPalmFileOK)
        return r;
    if (h->kind != kPalmFileResourceDB || h->entries >= h->expected)
        return kPalmFileErrWrongOrder;
    if (info.size == 0)
        return kPalmFileErrBadCall;
    std::uint32_t at = 0;
    if (int r = AppendData(h, data, info.size, &at); r != kPalmFileOK)
        return r;
    std::uint8_t entry[10];
    StoreBE32(entry, info.type);
    StoreBE16(entry + 4, info.id);
    StoreBE32(entry + 6, at);
    if (!WriteAt(h->stream, kPalmHeaderSize + std::uint64_t(h->entries) * 10, entry, sizeof entry))
        return Fail(h, kPalmFileErrIO);
    ++h->entries;
    h->objectWritten = true;
    return kPalmFileOK;
}

int PalmFileStreamRecAppend(PalmFileHandle h, const void* data, std::uint32_t size) {
    if (int r = CheckWrite(h); r != kPalmFileOK)
        return r;
    if (size > UINT32_MAX - 8 || (size != 0 && data == nullptr))
        return kPalmFileErrBadCall;
    std::vector<std::uint8_t> block;
    try {
        block.resize(std::size_t(size) + 8);
    } catch (const std::bad_alloc&) {
        return kPalmFileErrNoMemory;
    }
    std::memcpy(block.data(), "DBLK", 4);
    StoreBE32(block.data() + 4, size);
    if (size)
        std::memcpy(block.data() + 8, data, size);
    PalmFileRecInfoType info;
    info.size = static_cast<std::uint32_t>(block.size());
    info.uniqueID = std::uint32_t(h->entries) + 1;
    return PalmFileRecAppend(h, info, block.data());
}

int PalmFileAbort(PalmFileHandle h) {
    if (!Valid(h))
        return kPalmFileErrBadCall;
    if (!h->forWriting)
        return PalmFileClose(h);
    int result = kPalmFileOK;
    if (h->ownsStream) {
        std::fclose(h->stream);
        if (::unlink(h->localPath.c_str()) != 0)
            result = kPalmFileErrIO;
    }
    Destroy(h);
    return result;
}

int PalmFileCommit(PalmFileHandle h) {
    if (!Valid(h))
        return kPalmFileErrBadCall;
    if (!h->forWriting)
        return kPalmFileErrWrongMode;
    int result = h->error;
    if (result == kPalmFileOK && h->entries != h->expected)
        result = kPalmFileErrWrongOrder;
    if (result == kPalmFileOK && std::fflush(h->stream) != 0)
        result = kPalmFileErrIO;
    if (result == kPalmFileOK) {
        try {
            Layout check;
            result = Validate(h->stream, check);
        } catch (const std::bad_alloc&) {
            result = kPalmFileErrNoMemory;
        }
    }
    if (result == kPalmFileOK && h->ownsStream && ::fsync(::fileno(h->stream)) != 0)
        result = kPalmFileErrIO;
    if (result != kPalmFileOK) {
        PalmFileAbort(h);
        return result;
    }
    if (h->ownsStream && std::fclose(h->stream) != 0)
        result = kPalmFileErrIO;
    Destroy(h);
    return result;
}

int PalmFileFileToStreamPDB(std::FILE* source, const PalmFileCreateInfo& info) {
    if (source == nullptr)
        return kPalmFileErrBadCall;
    std::uint64_t size = 0;
    if (!FileSize(source, &size) || !SeekTo(source, 0))
        return kPalmFileErrIO;
    const std::uint64_t pieces = (size + kStreamPiece - 1) / kStreamPiece;
    if (pieces > UINT16_MAX)
        return kPalmFileErrBadCall; // more records than a database can list
    PalmFileCreateInfo ci = info;
    ci.attributes = kPalmAttrStream;
    ci.version = 1;
    ci.numEntries = static_cast<std::uint16_t>(pieces);
    PalmFileHandle h = nullptr;
    if (int r = PalmFileCreate(ci, &h); r != kPalmFileOK)
        return r;
    std::array<std::uint8_t, kStreamPiece> piece{};
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kStreamPiece));
        if (std::fread(piece.data(), 1, n, source) != n) {
            PalmFileAbort(h);
            return kPalmFileErrIO;
        }
        if (int r = PalmFileStreamRecAppend(h, piece.data(), n); r != kPalmFileOK) {
            PalmFileAbort(h);
            return r;
        }
        left -= n;
    }
    return PalmFileCommit(h);
}

} // namespace kv
