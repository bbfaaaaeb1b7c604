// Writes a large archive for whole-program timing, and the same content as
// one plain file for the peers:
//
//     devade_bench_archive ARCHIVE CONTENT MIB
//
// The entries are the benchmark samples in turn (corpus files, then this
// machine's executables and headers), over and over, each compressed at
// level 6, the last one cut so that the content is exactly MIB MiB.  The
// module's executable followed by ARCHIVE is a self-extractor.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench/bench_samples.h"
#include "tests/support/archive_builder.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE CONTENT MIB\n", argv[0]);
        return 2;
    }
    std::size_t target = std::strtoull(argv[3], nullptr, 10) << 20;
    std::vector<Sample> samples = load_samples(DEVADE_BENCH_CORPUS);
    if (samples.empty() || target == 0) {
        std::fprintf(stderr, "nothing to pack\n");
        return 1;
    }

    zuk::Archive archive;
    archive.main.name = "BENCH.ZUK";
    archive.main.timestamp = zuk::dos_timestamp(2024, 1, 1, 12, 0, 0);
    std::ofstream content(argv[2], std::ios::binary);
    std::size_t total = 0;
    for (std::size_t i = 0; total < target; ++i) {
        const Sample& s = samples[i % samples.size()];
        std::size_t take = std::min(s.data.size(), target - total);
        zuk::Entry e;
        e.header.method = 1;
        e.header.timestamp = archive.main.timestamp;
        e.header.name = s.name + "." + std::to_string(i / samples.size() + 1);
        e.content.assign(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(take));
        e.encoder.level = 6;
        content.write(reinterpret_cast<const char*>(e.content.data()), static_cast<std::streamsize>(take));
        archive.entries.push_back(std::move(e));
        total += take;
    }
    content.close();

    // Encoding is the slow part: the entries are encoded in parallel and then
    // written with those bytes as their data.
    std::vector<std::thread> workers;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (std::size_t i = t; i < archive.entries.size(); i += threads)
                archive.entries[i].raw_data = zuk::entry_data(archive.entries[i]);
        });
    for (auto& w : workers) w.join();
    zuk::write_file(argv[1], zuk::archive_bytes(archive));
    std::printf("%zu entries, %zu bytes of content\n", archive.entries.size(), total);
    return 0;
}
