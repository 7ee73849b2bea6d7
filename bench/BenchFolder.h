#pragma once
// One temporary folder per benchmark run for the files the benchmarks make,
// removed with everything in it when the run ends.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvbench {

inline std::string Folder() {
    struct Made {
        std::string path;
        Made() {
            std::string pattern = (std::filesystem::temp_directory_path() / "kvbenchXXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                std::abort();
            path = pattern;
        }
        ~Made() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Made folder;
    return folder.path;
}

} // namespace kvbench
