#pragma once
// The main of a tool that writes a checked-in file from C++ tables, or tells whether it holds that text:
//   TOOL FILE          writes FILE
//   TOOL --check FILE  fails, saying how to write it, when FILE differs
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/files/whole_file.hpp"

namespace quinlet::player::tools {

// `target` is the cmake target that writes the file.
inline int write_or_check(int argc, char** argv, const std::string& text, const char* target) {
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s [--check] FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[argc - 1];
    if (check) {
        if (quinlet::platform::read_whole_file(path).value_or(std::string{}) == text) return 0;
        std::fprintf(stderr,
                     "%s does not hold what its tables say: run `cmake --build build --target %s` and commit it. "
                     "It should read:\n%s",
                     path.c_str(), target, text.c_str());
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace quinlet::player::tools
