#pragma once
// One temporary folder per benchmark run for the files the benchmarks make.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvbench {

inline std::string Folder() {
    static std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvbenchXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return folder;
}

} // namespace kvbench
