// Files of any size through every program: a 5 GiB file packed by
// devade-pack, listed, tested and extracted by the self-extractor and by
// devade-unpack, and three files of 1.9 GB whose archive passes 4 GiB.
// Slow tests (ctest label "large"); each needs some gigabytes of disk and
// says so when the machine lacks them.  The data is generated: text that
// compresses well, with a little noise in every mebibyte, and its CRC-32
// is taken while it is written, so that outputs are compared by size and
// CRC-32 and deleted at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::RunSpec;

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint64_t GiB = 1024 * MiB;

struct Made {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Writes `size` bytes of generated data to `path`; `seed` makes files differ.
Made generate(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    std::vector<unsigned char> base;
    for (unsigned i = 0; base.size() < MiB; ++i) {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "line %06u of a generated file, mostly text that compresses\n", i);
        base.insert(base.end(), line, line + n);
    }
    base.resize(MiB);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("can't create " + path);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    std::vector<unsigned char> block = base;
    std::uint32_t crc = zuk::format::CRC_PRESET;
    for (std::uint64_t at = 0, k = 0; at < size; at += MiB, ++k) {
        block = base;
        const std::size_t noise_at = static_cast<std::size_t>((k * 7919) % (MiB - 4096));
        for (std::size_t i = 0; i < 4096; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[noise_at + i] = static_cast<unsigned char>(x);
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(MiB, size - at));
        crc = zuk::format::crc_update(crc, block.data(), n);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("can't write " + path);
    }
    ::close(fd);
    return {size, crc ^ zuk::format::CRC_PRESET};
}

// The size and CRC-32 of a file on disk.
Made measure(const std::string& path) {
    Made m;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return m;
    std::vector<unsigned char> buffer(4 * MiB);
    std::uint32_t crc = zuk::format::CRC_PRESET;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        crc = zuk::format::crc_update(crc, buffer.data(), static_cast<std::size_t>(n));
        m.size += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    m.crc = crc ^ zuk::format::CRC_PRESET;
    return m;
}

std::int64_t mtime_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::uint64_t free_bytes(const std::string& dir) {
    struct statvfs s {};
    if (::statvfs(dir.c_str(), &s) != 0) return 0;
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

struct Timed {
    RunResult result;
    double seconds = 0;
};

Timed run_timed(const std::string& program, bool module, const std::vector<std::string>& args, const std::string& cwd) {
    RunSpec spec;
    spec.program = program;
    spec.made_from_module = module;
    spec.args = args;
    spec.cwd = cwd;
    const auto start = std::chrono::steady_clock::now();
    Timed t{test_support::run(spec)};
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-14s %-28s %6.1f s\n", fs::path(program).filename().c_str(),
                args.empty() ? "" : (args[0] + (args.size() > 1 ? " " + args[1] : "")).c_str(), t.seconds);
    return t;
}

// The percentages the module printed, in order ("%4d%%" and five backspaces).
std::vector<int> percentages(const std::string& out) {
    std::vector<int> p;
    for (std::size_t at = out.find("%\b\b\b\b\b"); at != std::string::npos; at = out.find("%\b\b\b\b\b", at + 1))
        if (at >= 4) p.push_back(std::atoi(out.substr(at - 4, 4).c_str()));
    return p;
}

class LargeFiles : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("large-files"); }
    void TearDown() override { test_support::remove_tree(dir_); }
    // Skips the test when the disk can't hold `needed` bytes more.
    bool room_for(std::uint64_t needed) {
        const std::uint64_t free = free_bytes(dir_);
        if (free >= needed) return true;
        std::printf("needs %llu GiB of free disk in %s, has %llu GiB\n",
                    static_cast<unsigned long long>(needed / GiB), dir_.c_str(),
                    static_cast<unsigned long long>(free / GiB));
        return false;
    }
    std::string dir_;
};

const std::string PACK = DEVADE_PACK_BINARY;
const std::string UNPACK = DEVADE_UNPACK_BINARY;

// A 5 GiB file through devade-pack, the self-extractor and devade-unpack:
// its listed size, the percentages to the end, size, CRC-32 and time of
// each extracted copy; then the same archive read without the extension.
TEST_F(LargeFiles, FiveGiBRoundTrip) {
    const std::uint64_t size = 5 * GiB;
    // The file, its archive and one extracted copy at a time.
    if (!room_for(2 * size + size / 4)) GTEST_SKIP() << "too little free disk for a 5 GiB file and its copy";
    const std::string input = dir_ + "/big.dat";
    const Made made = generate(input, size, 1);
    const std::int64_t time = mtime_ns(input);
    const std::string sfx = dir_ + "/big.sfx";

    Timed t = run_timed(PACK, false, {"-o", sfx, input}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out << t.result.err;
    ASSERT_EQ(::unlink(input.c_str()), 0);  // compared by size and CRC-32 from here on

    t = run_timed(sfx, true, {"-l"}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out;
    EXPECT_NE(t.result.out.find("big.dat      5368709120 "), std::string::npos) << t.result.out;
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, " %08X ", made.crc);
    EXPECT_NE(t.result.out.find(crc_text), std::string::npos) << t.result.out;
    EXPECT_NE(t.result.out.find("     1 files 5368709120 "), std::string::npos) << t.result.out;

    t = run_timed(sfx, true, {"-t"}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out.substr(0, 2000);
    EXPECT_NE(t.result.out.find("5368709120 bytes, "), std::string::npos);
    EXPECT_NE(t.result.out.find("OK   \n"), std::string::npos);
    // The percentages climb to 100 and never go back; every step of 1 % shows.
    const std::vector<int> p = percentages(t.result.out);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), 0);
    EXPECT_EQ(p.back(), 100);
    bool climbing = true;
    for (std::size_t i = 1; i < p.size(); ++i) climbing = climbing && p[i] >= p[i - 1] && p[i] <= p[i - 1] + 1;
    EXPECT_TRUE(climbing);

    t = run_timed(sfx, true, {"-x", "-y", "-i", "m/"}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out;
    Made got = measure(dir_ + "/m/big.dat");
    EXPECT_EQ(got.size, made.size);
    EXPECT_EQ(got.crc, made.crc);
    EXPECT_EQ(mtime_ns(dir_ + "/m/big.dat"), time);
    fs::remove_all(dir_ + "/m");

    t = run_timed(UNPACK, false, {"-t", sfx}, dir_);
    EXPECT_EQ(t.result.exit_code, 0) << t.result.out << t.result.err;
    t = run_timed(UNPACK, false, {"-l", sfx}, dir_);
    EXPECT_NE(t.result.out.find("5368709120 "), std::string::npos) << t.result.out;
    t = run_timed(UNPACK, false, {"-C", dir_ + "/u", sfx}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out << t.result.err;
    got = measure(dir_ + "/u/big.dat");
    EXPECT_EQ(got.size, made.size);
    EXPECT_EQ(got.crc, made.crc);
    EXPECT_EQ(mtime_ns(dir_ + "/u/big.dat"), time);
    fs::remove_all(dir_ + "/u");

    // The extension's signature spoilt: the module reads the entry by its
    // basic header alone, finds no data and a CRC nothing matches, says so,
    // and ends at the data where it looks for the next header.
    {
        // The extended header: its size 29 and the signature.  The module in
        // front of the archive holds the signature too, never after that size.
        const std::string mark = std::string("\x1d\x00", 2) + "DEVADELS";
        const int fd = ::open(sfx.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<char> bytes(4 * MiB);
        std::size_t at = std::string::npos;
        off_t base = 0;
        for (int i = 0; i < 16 && at == std::string::npos; ++i, base += static_cast<off_t>(bytes.size() - mark.size())) {
            const ssize_t m = ::pread(fd, bytes.data(), bytes.size(), base);
            ASSERT_GT(m, 0);
            at = std::string(bytes.data(), static_cast<std::size_t>(m)).find(mark);
            if (at != std::string::npos) break;
        }
        ASSERT_NE(at, std::string::npos) << "no large-size extension in the first 64 MiB";
        const char spoilt = 'X';
        ASSERT_EQ(::pwrite(fd, &spoilt, 1, base + static_cast<off_t>(at + 2)), 1);
        ::close(fd);
    }
    // The envelope would refuse the changed file whole: -s skips it, as for
    // an archive a reader of the format alone reads.
    t = run_timed(sfx, true, {"-x", "-y", "-i", "-s", "old/"}, dir_);
    EXPECT_EQ(t.result.exit_code, 1);
    EXPECT_NE(t.result.out.find("         0 bytes, Data error!\n"), std::string::npos) << t.result.out;
    EXPECT_EQ(t.result.out.find("OK   "), std::string::npos) << t.result.out;
    EXPECT_NE(t.result.out.find("Bad archive header"), std::string::npos) << t.result.out;
    EXPECT_EQ(measure(dir_ + "/old/big.dat").size, 0u);
}

// A stored file just past 2 GiB: the extension's compressed size is the
// data the readers copy, and the entry after it is found behind it.
TEST_F(LargeFiles, StoredEntryPast2GiB) {
    const std::uint64_t size = 2 * GiB + MiB + 17;
    if (!room_for(2 * size + GiB)) GTEST_SKIP() << "too little free disk for a 2 GiB file and its copy";
    const std::string input = dir_ + "/stored.dat";
    const Made made = generate(input, size, 5);
    const std::string after = dir_ + "/after.txt";
    {
        std::FILE* f = std::fopen(after.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("the entry after\n", f);
        std::fclose(f);
    }
    const std::string sfx = dir_ + "/stored.sfx";
    // The read-back check covers the whole entry: a bit flipped past 2 GiB
    // of stored data, or in the compressed data of the same file (offsets in
    // the bare archive), fails the run and leaves nothing.
    struct Fault {
        const char* level;
        const char* at;
        const char* says;
    };
    for (const Fault& f : {Fault{"-0", "2147487744", "stored.dat: its stored bytes don't match the header's CRC-32"},
                           Fault{"-6", "10000000", "stored.dat: its data "}}) {
        ::setenv("DEVADE_PACK_FAULT_AT", f.at, 1);
        const Timed faulty = run_timed(DEVADE_PACK_FAULTY_BINARY, false, {f.level, "--format=bare", "-o", sfx, input, after}, dir_);
        ::unsetenv("DEVADE_PACK_FAULT_AT");
        EXPECT_EQ(faulty.result.exit_code, 1) << f.level;
        EXPECT_NE(faulty.result.err.find(std::string("the archive read back is not what was written: ") + f.says),
                  std::string::npos)
            << faulty.result.err;
        EXPECT_FALSE(fs::exists(sfx)) << f.level;
    }
    Timed t = run_timed(PACK, false, {"-0", "-o", sfx, input, after}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out << t.result.err;
    ASSERT_EQ(::unlink(input.c_str()), 0);

    t = run_timed(sfx, true, {"-l"}, dir_);
    EXPECT_NE(t.result.out.find("stored.dat   2148532241 2148532241 1.000 "), std::string::npos) << t.result.out;
    t = run_timed(UNPACK, false, {"-t", sfx}, dir_);
    EXPECT_EQ(t.result.exit_code, 0) << t.result.out << t.result.err;
    t = run_timed(sfx, true, {"-x", "-y", "-i", "m/"}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out;
    EXPECT_NE(t.result.out.find("Unstoring     2148532241 bytes, OK   \n"), std::string::npos) << t.result.out;
    const Made got = measure(dir_ + "/m/stored.dat");
    EXPECT_EQ(got.size, made.size);
    EXPECT_EQ(got.crc, made.crc);
    EXPECT_EQ(measure(dir_ + "/m/after.txt").size, 16u);
}

// Three files of 1.9 GB: an archive of more than 4 GiB made of entries that
// need no extension.  Packed, listed with the true total, tested and
// extracted by the self-extractor.
TEST_F(LargeFiles, ArchiveBeyond4GiBOfSmallerFiles) {
    const std::uint64_t size = 1900000000;
    if (!room_for(6 * size + GiB)) GTEST_SKIP() << "too little free disk for three 1.9 GB files and their copies";
    std::vector<Made> made;
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(dir_ + "/part" + std::to_string(i) + ".dat");
        made.push_back(generate(inputs.back(), size, 10 + i));
    }
    const std::string sfx = dir_ + "/parts.sfx";
    // Stored, so that the archive itself passes 4 GiB.
    Timed t = run_timed(PACK, false, {"-0", "-o", sfx, inputs[0], inputs[1], inputs[2]}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out << t.result.err;
    for (const std::string& input : inputs) ::unlink(input.c_str());
    EXPECT_GT(fs::file_size(sfx), 4 * GiB);

    t = run_timed(sfx, true, {"-l"}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out;
    EXPECT_NE(t.result.out.find("     3 files 5700000000 "), std::string::npos) << t.result.out;
    t = run_timed(sfx, true, {"-t", "-i"}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out;
    t = run_timed(sfx, true, {"-x", "-y", "-i", "m/"}, dir_);
    ASSERT_EQ(t.result.exit_code, 0) << t.result.out;
    for (int i = 0; i < 3; ++i) {
        const Made got = measure(dir_ + "/m/part" + std::to_string(i) + ".dat");
        EXPECT_EQ(got.size, made[static_cast<std::size_t>(i)].size) << i;
        EXPECT_EQ(got.crc, made[static_cast<std::size_t>(i)].crc) << i;
    }
}

}  // namespace
