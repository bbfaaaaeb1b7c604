// Decoding and CRC speed of the module next to libdeflate and zlib.
//
// decode/<who>/<sample>: each decoder on the same content, compressed by its
// own compressor at level 6 (ours: the packing tool's encoder; the peers: raw
// deflate).  "ours" is `decode_entry` reading the entry's bytes from memory,
// into the test command's sink, which only feeds the CRC; "ours_file" reads
// them from a file through the archive's 64 KiB stream buffer, as a run does.
// The peers decode into one buffer of the whole size; "libdeflate_crc" adds
// libdeflate's CRC of the result, the work our sink does.
//
// crc/<who>: CRC-32 of 1 MiB of random bytes.  "ours" feeds it with
// `crc_block` in the sink's blocks of 26624 bytes; "ours_table" is the
// portable table form alone.
//
// After the runs a summary gives each figure as a ratio to the peers.
// Environment: DEVADE_CORPUS_DIR replaces the unpacked corpus directory.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "bench/bench_samples.h"
#include "decode/data_path.h"
#include "decode/window_decoder.h"
#include "state/options.h"
#include "state/run_state.h"
#include "tests/support/archive_builder.h"
#include "writer/encoder.h"

namespace {

constexpr int LEVEL = 6;

struct Prepared {
    std::string name;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> ours, libdeflate, zlib;
    std::uint32_t crc = 0;
    std::string ours_path;  // `ours` as a file, for ours_file
};

std::vector<std::uint8_t> libdeflate_compress(const std::vector<std::uint8_t>& in) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(LEVEL);
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& in) {
    z_stream s{};
    deflateInit2(&s, LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&s, in.size()));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The state that the data path reads besides the entry itself, as the test
// command leaves it: no output file, no progress display, no password.
void reset_module_state() {
    Options = OptionsRecord{};
    Options.password = "";
    Options.target_dir = "";
    Options.command = 'T';
    Options.no_indicator = 1;
    output_file = nullptr;
    make_crc_table();
}

void describe_entry(const Prepared& p) {
    CurrentHeader = HeaderRecord{};
    CurrentHeader.method = 1;
    CurrentHeader.compressed_size = static_cast<std::int32_t>(p.ours.size());
    CurrentHeader.original_size = static_cast<std::int32_t>(p.data.size());
    CurrentHeader.file_crc = p.crc;
    password_cursor = "";
    progress_total = CurrentHeader.original_size;
    crc_register = CRC_PRESET;
}

bool entry_ok(const Prepared& p) {
    return (crc_register ^ CRC_PRESET) == p.crc && CurrentHeader.compressed_size == 0;
}

void decode_ours(benchmark::State& st, const Prepared* p) {
    for (auto _ : st) {
        // The whole entry stands in the stream's buffer; with no file behind
        // it, the stream never refills.
        archive_file = InputStream{};
        archive_file.buffer = const_cast<unsigned char*>(p->ours.data());
        archive_file.capacity = p->ours.size();
        archive_file.next = archive_file.buffer;
        archive_file.end = archive_file.buffer + p->ours.size();
        describe_entry(*p);
        decode_entry();
        if (!entry_ok(*p)) {
            st.SkipWithError("wrong result");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * p->data.size()));
}

void decode_ours_file(benchmark::State& st, const Prepared* p) {
    for (auto _ : st) {
        if (!open_input(archive_file, p->ours_path.c_str(), archive_buffer, ARCHIVE_BUFFER_SIZE)) {
            st.SkipWithError("can't open the entry file");
            break;
        }
        describe_entry(*p);
        decode_entry();
        close_input(archive_file);
        if (!entry_ok(*p)) {
            st.SkipWithError("wrong result");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * p->data.size()));
}

void decode_libdeflate(benchmark::State& st, const Prepared* p, bool with_crc) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> out(p->data.size());
    for (auto _ : st) {
        std::size_t got = 0;
        if (libdeflate_deflate_decompress(d, p->libdeflate.data(), p->libdeflate.size(), out.data(), out.size(),
                                          &got) != LIBDEFLATE_SUCCESS ||
            got != out.size()) {
            st.SkipWithError("libdeflate failed");
            break;
        }
        if (with_crc && libdeflate_crc32(0, out.data(), out.size()) != p->crc) {
            st.SkipWithError("wrong result");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * p->data.size()));
}

void decode_zlib(benchmark::State& st, const Prepared* p) {
    z_stream s{};
    inflateInit2(&s, -15);
    std::vector<std::uint8_t> out(p->data.size());
    for (auto _ : st) {
        inflateReset(&s);
        s.next_in = const_cast<Bytef*>(p->zlib.data());
        s.avail_in = static_cast<uInt>(p->zlib.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        if (inflate(&s, Z_FINISH) != Z_STREAM_END || s.total_out != out.size()) {
            st.SkipWithError("zlib failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&s);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * p->data.size()));
}

constexpr std::size_t CRC_BYTES = 1u << 20;

const std::vector<std::uint8_t>& crc_input() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(CRC_BYTES);
        std::mt19937 rng(1);
        for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        return d;
    }();
    return data;
}

void crc_ours(benchmark::State& st) {
    const auto& d = crc_input();
    for (auto _ : st) {
        crc_register = CRC_PRESET;
        for (std::size_t at = 0; at < d.size(); at += WINDOW_SIZE) {
            std::size_t n = d.size() - at < WINDOW_SIZE ? d.size() - at : WINDOW_SIZE;
            crc_block(d.data() + at, static_cast<std::uint16_t>(n));
        }
        benchmark::DoNotOptimize(crc_register);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
}

void crc_ours_table(benchmark::State& st) {
    const auto& d = crc_input();
    for (auto _ : st) benchmark::DoNotOptimize(zuk::format::crc_update_table(CRC_PRESET, d.data(), d.size()));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
}

void crc_libdeflate(benchmark::State& st) {
    const auto& d = crc_input();
    for (auto _ : st) benchmark::DoNotOptimize(libdeflate_crc32(0, d.data(), d.size()));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
}

void crc_zlib(benchmark::State& st) {
    const auto& d = crc_input();
    for (auto _ : st) benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size())));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
}

// Keeps each benchmark's throughput for the summary: the best of its runs
// when they are repeated, since on a shared machine every disturbance only
// ever slows a run down.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;  // bytes per second by name

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Single runs, or the "max" row of repeated ones (with only the
            // aggregates reported, that is all there is).
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "max")) continue;
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            double& best = rate[r.run_name.str()];
            if (it->second.value > best) best = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// With repetitions, a "max" row beside the mean and median: for the
// throughput, the best run, the figure the summary and the chart use.
void with_best(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

double mbs(double bytes_per_second) { return bytes_per_second / 1e6; }

void print_summary(const CollectingReporter& rep, const std::vector<Prepared>& prepared, std::size_t corpus_count) {
    auto get = [&](const std::string& name) {
        auto it = rep.rate.find(name);
        return it == rep.rate.end() ? 0.0 : it->second;
    };
    const char* who[] = {"ours", "ours_file", "libdeflate", "libdeflate_crc", "zlib"};
    std::printf("\nDecoding, MB/s (10^6 bytes of output per second), and ratios of ours\n");
    std::printf("%-10s %9s %9s %9s %9s %9s %8s %8s %8s\n", "sample", "ours", "ours_file", "libdefl", "libdefl+c",
                "zlib", "/libdefl", "/ld+crc", "/zlib");
    // Totals: all bytes over all the time, for the corpus and for everything;
    // a decoder with a sample missing (filtered out, or failed) has none.
    std::map<std::string, double> corpus_time, all_time;
    double corpus_bytes = 0, all_bytes = 0;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const auto& p = prepared[i];
        double r[5];
        for (int k = 0; k < 5; ++k) {
            r[k] = get("decode/" + std::string(who[k]) + "/" + p.name);
            double t = r[k] > 0 ? p.data.size() / r[k] : -1e30;
            all_time[who[k]] += t;
            if (i < corpus_count) corpus_time[who[k]] += t;
        }
        all_bytes += p.data.size();
        if (i < corpus_count) corpus_bytes += p.data.size();
        std::printf("%-10s %9.0f %9.0f %9.0f %9.0f %9.0f %8.2f %8.2f %8.2f\n", p.name.c_str(), mbs(r[0]),
                    mbs(r[1]), mbs(r[2]), mbs(r[3]), mbs(r[4]), r[2] > 0 ? r[0] / r[2] : 0,
                    r[3] > 0 ? r[0] / r[3] : 0, r[4] > 0 ? r[0] / r[4] : 0);
    }
    auto total = [&](const char* label, std::map<std::string, double>& time, double bytes) {
        double r[5];
        for (int k = 0; k < 5; ++k) r[k] = time[who[k]] > 0 ? bytes / time[who[k]] : 0;
        if (r[0] == 0 && r[2] == 0 && r[4] == 0) return;
        std::printf("%-10s %9.0f %9.0f %9.0f %9.0f %9.0f %8.2f %8.2f %8.2f\n", label, mbs(r[0]), mbs(r[1]),
                    mbs(r[2]), mbs(r[3]), mbs(r[4]), r[2] > 0 ? r[0] / r[2] : 0, r[3] > 0 ? r[0] / r[3] : 0,
                    r[4] > 0 ? r[0] / r[4] : 0);
    };
    if (corpus_count > 0) total("corpus", corpus_time, corpus_bytes);
    total("all", all_time, all_bytes);

    double ours = get("crc/ours"), table = get("crc/ours_table"), ld = get("crc/libdeflate"), z = get("crc/zlib");
    std::printf("\nCRC-32 of 1 MiB, MB/s: ours %.0f (table form %.0f), libdeflate %.0f, zlib %.0f\n", mbs(ours),
                mbs(table), mbs(ld), mbs(z));
    std::printf("ratios of ours: /libdeflate %.2f, /zlib %.2f\n", ld > 0 ? ours / ld : 0, z > 0 ? ours / z : 0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    reset_module_state();

    std::vector<Sample> samples = load_samples(DEVADE_BENCH_CORPUS);
    std::size_t corpus_count = 0;  // the corpus comes first
    while (corpus_count < samples.size() && samples[corpus_count].from_corpus) ++corpus_count;
    std::vector<Prepared> prepared(samples.size());
    {
        // Compressing is slow next to decoding; each sample gets a thread.
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < samples.size(); ++i)
            workers.emplace_back([&, i] {
                Prepared& p = prepared[i];
                p.name = samples[i].name;
                p.data = std::move(samples[i].data);
                zuk::EncoderOptions options;
                options.level = LEVEL;
                p.ours = zuk::encode(p.data, options);
                p.libdeflate = libdeflate_compress(p.data);
                p.zlib = zlib_compress(p.data);
                p.crc = zuk::crc32(p.data);
            });
        for (auto& w : workers) w.join();
    }
    char dir_template[] = "/tmp/devade-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return 1;
    std::printf("%-10s %10s %10s %10s %10s\n", "sample", "bytes", "ours", "libdeflate", "zlib");
    for (auto& p : prepared) {
        p.ours_path = std::string(dir) + "/" + p.name + ".zuk";
        zuk::write_file(p.ours_path, p.ours);
        std::printf("%-10s %10zu %10zu %10zu %10zu\n", p.name.c_str(), p.data.size(), p.ours.size(),
                    p.libdeflate.size(), p.zlib.size());
    }

    for (const auto& p : prepared) {
        with_best(benchmark::RegisterBenchmark(("decode/ours/" + p.name).c_str(), decode_ours, &p));
        with_best(benchmark::RegisterBenchmark(("decode/ours_file/" + p.name).c_str(), decode_ours_file, &p));
        with_best(benchmark::RegisterBenchmark(("decode/libdeflate/" + p.name).c_str(), decode_libdeflate, &p, false));
        with_best(benchmark::RegisterBenchmark(("decode/libdeflate_crc/" + p.name).c_str(), decode_libdeflate, &p, true));
        with_best(benchmark::RegisterBenchmark(("decode/zlib/" + p.name).c_str(), decode_zlib, &p));
    }
    with_best(benchmark::RegisterBenchmark("crc/ours", crc_ours));
    with_best(benchmark::RegisterBenchmark("crc/ours_table", crc_ours_table));
    with_best(benchmark::RegisterBenchmark("crc/libdeflate", crc_libdeflate));
    with_best(benchmark::RegisterBenchmark("crc/zlib", crc_zlib));

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, prepared, corpus_count);

    for (const auto& p : prepared) unlink(p.ours_path.c_str());
    rmdir(dir);
    benchmark::Shutdown();
    return 0;
}
