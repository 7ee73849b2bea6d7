#pragma once
// Reading and writing Palm OS databases: record databases (PDB) and resource
// databases (PRC), big-endian throughout. Plain functions over an opaque handle on
// a C stream. Every offset and count read from a file is checked against the
// file's real size before it is used.
#include <cstdint>
#include <cstdio>
#include <string>

namespace kv {

// Result codes.
enum PalmFileResult : int {
    kPalmFileOK = 0,
    kPalmFileErrRecIndex = 1025, // record index beyond the number of entries
    kPalmFileErrRscIndex = 1026, // resource index beyond the number of entries
    kPalmFileErrBadCall = 1027,  // no handle, a damaged handle, or a bad argument
    kPalmFileErrNotFound = 1028, // resource not found
    kPalmFileErrNoMemory = 1029,
    kPalmFileErrWrongMode = 1030,  // reading call on a write handle or the reverse
    kPalmFileErrWrongOrder = 1031, // resource call on a record database (or the reverse),
                                   // or a write that the layout does not allow now
    kPalmFileErrInvalid = 1032,    // not a valid database file
    kPalmFileErrCreate = 1033,     // file cannot be created
    kPalmFileErrOpen = 1034,       // file cannot be opened
    kPalmFileErrIO = 1035,         // a seek, read or write failed
};

enum PalmFileKind : int { kPalmFileResourceDB = 1, kPalmFileRecordDB = 2 };

inline constexpr std::uint16_t kPalmAttrResDB = 0x0001;
inline constexpr std::uint16_t kPalmAttrStream = 0x0080;
inline constexpr std::uint8_t kPalmRecAttrDeleted = 0x80;
inline constexpr std::uint32_t kPalmHeaderSize = 78; // fixed header, before the entry list

constexpr std::uint32_t PalmFourCC(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

struct PalmFileDBInfo {
    std::string localPath; // empty when opened on a caller's stream
    char name[32] = {};    // NUL-terminated, up to 31 characters
    std::uint16_t attributes = 0;
    std::uint16_t version = 0;
    std::uint32_t creationDate = 0; // dates with the top bit set are reported as 0
    std::uint32_t modificationDate = 0;
    std::uint32_t backupDate = 0;
    std::uint32_t modificationNumber = 0;
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    std::uint32_t uniqueIDSeed = 0;
    std::uint16_t numEntries = 0;
    int fileKind = 0; // PalmFileKind
};

struct PalmFileRscInfoType {
    std::uint32_t size = 0;
    std::uint32_t type = 0;
    std::uint16_t id = 0;
};

struct PalmFileRecInfoType {
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
    std::uint32_t uniqueID = 0; // 24-bit
};

struct PalmFileSizeInfoType {
    std::uint32_t entries = 0;
    std::uint32_t emptyRecords = 0;
    std::uint64_t deviceBytes = 0; // space on a device allocating in blocks of the given size
};

struct PalmFileCreateInfo {
    std::string path; // for PalmFileCreate
    std::string name; // shorter than 32 characters
    std::uint16_t attributes = 0;
    std::uint16_t version = 0;
    std::uint32_t creationDate = 0;
    std::uint32_t modificationDate = 0;
    std::uint32_t backupDate = 0;
    std::uint32_t modificationNumber = 0;
    std::uint32_t type = 0;    // not 0
    std::uint32_t creator = 0; // not 0
    std::uint32_t uniqueIDSeed = 0;
    std::uint16_t numEntries = 0; // entries that will be appended
};

struct PalmFile; // the control block
using PalmFileHandle = PalmFile*;

// --- Reading ---------------------------------------------------------------

// Validates the database on an open stream; the stream stays the caller's.
int PalmFileStreamOpen(std::FILE* stream, PalmFileHandle* handleOut);
// The same on a regular file opened by path; the handle owns the file.
int PalmFileOpen(const std::string& path, PalmFileHandle* handleOut);

int PalmFileInfo(PalmFileHandle handle, PalmFileDBInfo* info);
int PalmFileRscInfo(PalmFileHandle handle, std::uint16_t index, PalmFileRscInfoType* info);
int PalmFileRecInfo(PalmFileHandle handle, std::uint16_t index, PalmFileRecInfoType* info);
// The object's data is read into the handle's buffer: the pointer stays valid until
// the next read on the handle or its closing. Callers copy what they keep.
int PalmFileRscRead(PalmFileHandle handle, std::uint16_t index, PalmFileRscInfoType* info,
                    const std::uint8_t** dataOut);
int PalmFileRecRead(PalmFileHandle handle, std::uint16_t index, PalmFileRecInfoType* info,
                    const std::uint8_t** dataOut);
// Index of the first resource of a type and ID; kPalmFileErrNotFound and -1 when none.
int PalmFileRscFind(PalmFileHandle handle, std::uint32_t type, std::uint16_t id, int* indexOut);
int PalmFileAppBlockInfo(PalmFileHandle handle, std::uint32_t* sizeOut);
int PalmFileAppBlockRead(PalmFileHandle handle, std::uint32_t* sizeOut, const std::uint8_t** dataOut);
int PalmFileSortBlockInfo(PalmFileHandle handle, std::uint32_t* sizeOut);
int PalmFileSortBlockRead(PalmFileHandle handle, std::uint32_t* sizeOut, const std::uint8_t** dataOut);
int PalmFileSizeInfo(PalmFileHandle handle, std::uint32_t blockSize, PalmFileSizeInfoType* info);
int PalmFileErrorGet(PalmFileHandle handle);
// Ends a read handle (a write handle is aborted). Closes the file only when owned.
int PalmFileClose(PalmFileHandle handle);

// --- Writing -----------------------------------------------------------------

// Creates a new file at info.path (never replaces an existing one).
int PalmFileCreate(const PalmFileCreateInfo& info, PalmFileHandle* handleOut);
int PalmFileStreamCreate(std::FILE* stream, const PalmFileCreateInfo& info, PalmFileHandle* handleOut);
int PalmFileAppBlockAppend(PalmFileHandle handle, const void* data, std::uint32_t size);
int PalmFileSortBlockAppend(PalmFileHandle handle, const void* data, std::uint32_t size);
// info.size bytes of data; an empty record must carry the deleted bit.
int PalmFileRecAppend(PalmFileHandle handle, const PalmFileRecInfoType& info, const void* data);
int PalmFileRscAppend(PalmFileHandle handle, const PalmFileRscInfoType& info, const void* data);
// A record "DBLK", size (big-endian 32-bit), bytes; attributes 0, unique ID index + 1.
int PalmFileStreamRecAppend(PalmFileHandle handle, const void* data, std::uint32_t size);
// Both end the handle whatever they return. Commit requires every expected entry,
// validates and closes; an owned file that fails is deleted. Abort deletes an owned file.
int PalmFileCommit(PalmFileHandle handle);
int PalmFileAbort(PalmFileHandle handle);
// Writes a stream database at info.path whose records hold the source's bytes in
// pieces of 4,096.
int PalmFileFileToStreamPDB(std::FILE* source, const PalmFileCreateInfo& info);

} // namespace kv
