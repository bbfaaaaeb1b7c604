// What the format's 26 KiB window costs against DEFLATE's 32 KiB: the
// corpus encoded at each level with matches reaching 26624 bytes back, as
// the format allows, and 32768 bytes back, as DEFLATE allows; everything
// else alike.  The second stream is for this measurement only.
//
//     devade_bench_window [LEVEL...]    (default: 6 9)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "writer/segments.h"

int main(int argc, char** argv) {
    std::vector<int> levels;
    for (int i = 1; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
    if (levels.empty()) levels = {6, 9};
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(DEVADE_BENCH_CORPUS))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<zuk::Bytes> contents;
    for (const auto& f : files) contents.push_back(zuk::read_file(f.string()));

    std::printf("%-10s %6s %12s %12s %8s\n", "file", "level", "26 KiB", "32 KiB", "cost");
    for (int level : levels) {
        std::uint64_t total[2] = {0, 0};
        std::vector<std::future<std::pair<std::size_t, std::size_t>>> sizes;
        for (const zuk::Bytes& data : contents) {
            sizes.push_back(std::async(std::launch::async, [&data, level] {
                zuk::EncoderOptions options;
                options.level = level;
                const std::size_t small = zuk::encode_segmented(data.data(), data.size(), options).size();
                options.max_distance = 32767;
                const std::size_t large = zuk::encode_segmented(data.data(), data.size(), options).size();
                return std::pair{small, large};
            }));
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto [small, large] = sizes[i].get();
            total[0] += small;
            total[1] += large;
            std::printf("%-10s %6d %12zu %12zu %7.2f%%\n", files[i].filename().c_str(), level, small, large,
                        100.0 * (double(small) / double(large) - 1));
        }
        std::printf("%-10s %6d %12llu %12llu %7.2f%%\n", "TOTAL", level, static_cast<unsigned long long>(total[0]),
                    static_cast<unsigned long long>(total[1]), 100.0 * (double(total[0]) / double(total[1]) - 1));
    }
    return 0;
}
