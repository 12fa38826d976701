// Runs a fuzz target's entry point over every file of the given folders (or files), so the
// saved corpus stays a regression test in ordinary builds.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int runFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file())
                    files += runFile(entry.path());
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            files += runFile(arg);
        }
    }
    // An empty input must be harmless too.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("ran %d inputs\n", files);
    return 0;
}
