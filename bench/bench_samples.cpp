/*
 * Loads the benchmark inputs into memory: corpus files whole and one by one, then two samples
 * joined from system files. Paths are sorted before reading, so unchanged directories give the
 * same bytes on every run. A directory that can't be listed ends its loop through the `error_code`
 * instead of throwing.
 */
#include "bench/bench_samples.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> slurp(const fs::path& p) {
    // A file that can't be opened yields no bytes and so adds nothing.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Regular files under `root` (recursively when asked) whose names pass
// `wanted`, in path order, concatenated up to `cap` bytes.
template <typename Wanted>
std::vector<std::uint8_t> gather(const fs::path& root, bool recursive, std::size_t cap, Wanted wanted) {
    std::vector<fs::path> paths;
    std::error_code ec;
    auto visit = [&](const fs::directory_entry& e) {
        // `is_regular_file` follows links, so links are turned away separately; otherwise an
        // aliased program would be counted again.
        if (e.is_regular_file(ec) && !e.is_symlink(ec) && wanted(e.path())) paths.push_back(e.path());
    };
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            visit(*it);
    } else {
        for (auto it = fs::directory_iterator(root, ec); it != fs::directory_iterator(); it.increment(ec)) visit(*it);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::uint8_t> out;
    for (const auto& p : paths) {
        auto bytes = slurp(p);
        out.insert(out.end(), bytes.begin(), bytes.end());
        // The file that crosses the cap is added whole and cut below: 7 MiB plus a 3 MiB file
        // makes 10, trimmed to a cap of 8.
        if (out.size() >= cap) break;
    }
    if (out.size() > cap) out.resize(cap);
    return out;
}

}  // namespace

std::vector<Sample> load_samples(const std::string& corpus_dir, std::size_t cap) {
    std::vector<Sample> samples;
    const char* env = std::getenv("DEVADE_CORPUS_DIR");
    // A variable set to nothing counts as unset.
    fs::path dir = env != nullptr && *env != '\0' ? fs::path(env) : fs::path(corpus_dir);
    std::vector<fs::path> corpus;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() != ".zip") corpus.push_back(it->path());
    std::sort(corpus.begin(), corpus.end());
    for (const auto& p : corpus) samples.push_back({p.filename().string(), slurp(p), true});

    samples.push_back({"binaries", gather("/usr/bin", false, cap, [](const fs::path&) { return true; }), false});
    // Names without an extension let in C++ standard headers such as `vector`.
    samples.push_back({"sources", gather("/usr/include", true, cap, [](const fs::path& p) {
                           auto ext = p.extension().string();
                           return ext == ".h" || ext == ".hpp" || ext == ".tcc" || p.extension().empty();
                       })});
    // `remove_if` keeps the order, so corpus samples stay in front, where the benchmark counts
    // them for its totals.
    samples.erase(std::remove_if(samples.begin(), samples.end(), [](const Sample& s) { return s.data.empty(); }),
                  samples.end());
    return samples;
}
