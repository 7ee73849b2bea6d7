#pragma once
// The icon families of one icon database, in file order: the "Tbmp" resources of a
// Palm OS resource database kept beside a record file. A missing or damaged
// database leaves the list empty, and every lookup then answers none.
#include "core/CIconResource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kv {

inline constexpr std::uint32_t kIconResourceType = PalmFourCC('T', 'b', 'm', 'p');

class CIconResourceList {
public:
    CIconResourceList() = default;
    CIconResourceList(const CIconResourceList&) = delete;
    CIconResourceList& operator=(const CIconResourceList&) = delete;
    virtual ~CIconResourceList() = default;

    // Empties the list and reads "<folder>/<databaseName>.pdb". The name comes from
    // the record file, so it must be a plain file name: one holding '/' or a NUL is
    // refused and the list stays empty, as it does for a missing or invalid file.
    // Always returns 0.
    int LoadIcons(const std::string& folder, const std::string& databaseName);
    // Empties the list and reads a database held in memory. Returns what ReadPRC returns.
    int LoadFromBytes(const std::uint8_t* data, std::size_t size);
    // Appends the "Tbmp" resources of the database on an open stream, stopping at the
    // first resource whose information cannot be read. The caller closes the stream.
    // Returns the open error, or the result of closing the database.
    int ReadPRC(std::FILE* file);

    const CIconResource* GetIcon(std::uint16_t id) const; // the first family with that ID
    const CIconResource* GetIconByIndex(std::size_t index) const;
    int GetIconIndex(const CIconResource* family) const; // -1 when not in the list
    std::size_t GetCount() const { return mIcons.size(); }
    void FreeList() { mIcons.clear(); }

private:
    std::vector<std::unique_ptr<CIconResource>> mIcons;
};

} // namespace kv
