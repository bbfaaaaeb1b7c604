// Files written on several threads (-T): a run shows and leaves the same as
// on one thread, also with damaged entries, links, directories and entries
// whose data depends on the entries before them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"
#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using test_support::Piece;
using test_support::StreamBuilder;

using UnpackThreads = ScratchTest;

constexpr unsigned WINDOW = 26624;

std::string sample(std::size_t size, unsigned seed, bool text) {
    std::string s;
    unsigned x = seed;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        if (text)
            s += "w" + std::to_string((x >> 16) % 300) + ((x & 0x100) ? " " : "\n");
        else
            s += static_cast<char>(x >> 24);
    }
    s.resize(size);
    return s;
}

void put_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Everything about a tree that extraction sets: kind, mode, size, time,
// link count, link target, content.
std::string describe(const std::string& root) {
    std::string d;
    for (const std::string& rel : tree_of(root)) {
        std::string path = root + "/" + rel;
        if (!rel.empty() && rel.back() == '/') path.pop_back();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return "lstat failed: " + path;
        d += rel + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
        if (S_ISLNK(st.st_mode)) {
            char target[512];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            d += "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            d += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                 std::to_string(std::hash<std::string>{}(read_file(path)));
        }
        d += "\n";
    }
    return d;
}

// The same run with one thread and with eight: the same output, messages,
// exit status and tree.
void expect_same_runs(const std::string& dir, const std::string& archive, const std::vector<std::string>& extra) {
    RunResult runs[2];
    std::string trees[2];
    const char* counts[2] = {"-T1", "-T8"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = dir + "/out" + counts[i];
        std::vector<std::string> args = {counts[i], "-v", "-C", out};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(archive);
        runs[i] = unpack(args);
        trees[i] = describe(out);
    }
    EXPECT_EQ(runs[0].exit_code, runs[1].exit_code);
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_EQ(trees[0], trees[1]);
}

// -t with one thread and with eight: the same lines in the same order and
// the same exit status.
void expect_same_tests(const std::string& archive) {
    RunResult runs[2];
    const char* counts[2] = {"-T1", "-T8"};
    for (int i = 0; i < 2; ++i) runs[i] = unpack({counts[i], "-v", "-t", archive});
    EXPECT_EQ(runs[0].exit_code, runs[1].exit_code);
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
}

// A tree made by the packing tool, with some entries' data damaged.
TEST_F(UnpackThreads, OneAndEightThreadsGiveTheSameRunOnAMixedTreeWithDamage) {
    const std::string src = dir_ + "/src";
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    std::vector<std::string> damaged;
    for (int d = 0; d < 6; ++d) {
        const std::string sub = src + "/d" + std::to_string(d);
        ASSERT_EQ(::mkdir(sub.c_str(), 0700 + d), 0);
        ASSERT_EQ(::mkdir((sub + "/inner").c_str(), 0755), 0);
        for (int f = 0; f < 12; ++f) {
            const std::size_t size = f == 0 ? 0 : f == 5 ? 3 * WINDOW + 17 : static_cast<std::size_t>(f) * 911;
            const std::string name = (f % 3 ? "/f" : "/inner/g") + std::to_string(f) + ".dat";
            put_file(sub + name, sample(size, 10 * d + f, f % 2 == 0));
            ::chmod((sub + name).c_str(), f % 4 ? 0644 : 0751);
            if (f == 5 || f == 8) damaged.push_back("d" + std::to_string(d) + name);
        }
        if (d < 2) {
            // Files of many write buffers; d1's damaged.
            put_file(sub + "/big.dat", sample(5 << 20, d, true));
            if (d == 1) damaged.push_back("d1/big.dat");
        }
        ASSERT_EQ(::symlink("inner/g3.dat", (sub + "/to-g3").c_str()), 0);
        ASSERT_EQ(::link((sub + "/f4.dat").c_str(), (sub + "/f4-again.dat").c_str()), 0);
    }
    ASSERT_EQ(::mkdir((src + "/empty").c_str(), 0750), 0);
    const std::string archive = dir_ + "/tree.zuk";
    test_support::RunSpec pack;
    pack.program = DEVADE_PACK_BINARY;
    pack.args = {"--format=bare", "--no-envelope", "-q", "-o", archive, src};  // damaged below, entry by entry
    const RunResult packed = test_support::run(pack);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;

    // Damage in the middle of some files' data: the name stands in the
    // header, the data a little behind it.
    std::string bytes = read_file(archive);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        std::string stored = damaged[i];
        for (char& ch : stored)
            if (ch == '/') ch = '\\';
        std::size_t at = bytes.find(damaged[i]);
        if (at == std::string::npos) at = bytes.find(stored);
        ASSERT_NE(at, std::string::npos) << damaged[i];
        const std::size_t hit = at + 400 + 37 * i;
        ASSERT_LT(hit, bytes.size());
        bytes[hit] = static_cast<char>(bytes[hit] ^ (i % 2 ? 0x5A : 0xFF));
    }
    write_bytes(archive, zuk::Bytes(bytes.begin(), bytes.end()));

    expect_same_runs(dir_, archive, {});
    expect_same_tests(archive);
    const RunResult tested = unpack({"-T8", "-t", archive});
    EXPECT_EQ(tested.exit_code, 1);
    EXPECT_NE(tested.err.find("damaged data"), std::string::npos) << tested.err;
    const RunResult once = unpack({"-T8", "-C", dir_ + "/again", archive});
    EXPECT_EQ(once.exit_code, 1);
    EXPECT_NE(once.err.find("damaged data"), std::string::npos) << once.err;
    EXPECT_NE(once.err.find("d1/big.dat: damaged data"), std::string::npos) << once.err;
    EXPECT_EQ(read_file(dir_ + "/again/d0/big.dat"), sample(5 << 20, 0, true));
    // Over the tree already there: every file is replaced.
    expect_same_runs(dir_, archive, {"--overwrite=always"});

    // Cut inside an entry's data: the entries before it, then the one
    // message for the end of the input.
    const std::string cut = dir_ + "/cut.zuk";
    const std::size_t at = bytes.find("d3/f5.dat") + 1000;
    write_bytes(cut, zuk::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)));
    expect_same_tests(cut);
    expect_same_runs(dir_ + "/cut", cut, {});
    const RunResult short_test = unpack({"-T8", "-t", cut});
    EXPECT_EQ(short_test.exit_code, 1);
}

// The ring the decoder keeps between entries: each entry writes it from
// position 0 on, and a match before an entry's first byte reads it as the
// entries before left it.
struct Ring {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(WINDOW, 0);
    std::string entry(const std::vector<Piece>& pieces) {
        std::string out;
        std::size_t pos = 0;
        auto put = [&](unsigned char c) {
            out += static_cast<char>(c);
            bytes[pos++ % WINDOW] = c;
        };
        for (const Piece& p : pieces) {
            if (p.length == 0) {
                put(static_cast<unsigned char>(p.value));
                continue;
            }
            for (unsigned i = 0; i < p.length; ++i) put(bytes[(pos + WINDOW - p.value - 1) % WINDOW]);
        }
        return out;
    }
    void plain(const std::string& content) {
        for (std::size_t i = 0; i < content.size(); ++i) bytes[i % WINDOW] = static_cast<unsigned char>(content[i]);
    }
};

zuk::Bytes stream_of(const std::vector<Piece>& pieces) {
    StreamBuilder sb;
    sb.block(static_cast<std::uint16_t>(pieces.size()));
    for (const Piece& p : pieces) p.length ? sb.match(p.length, p.value) : sb.literal(p.value);
    return sb.finish();
}

// A damaged entry whose matches reach back before its first byte: decoded
// in order, it reads what the entries before it left, on any number of
// threads; its CRC-32 is made to fit that, so a decoder with any other
// window fails it.
TEST_F(UnpackThreads, AnEntryThatReachesBackReadsWhatTheEntriesBeforeItLeft) {
    Ring ring;
    std::vector<zuk::Entry> entries;
    auto compressed = [&](const std::string& name, const std::string& content) {
        zuk::Entry e = file_entry(name, content);
        e.header.method = 1;
        entries.push_back(e);
        ring.plain(content);
    };
    auto reaching = [&](const std::string& name, const std::vector<Piece>& pieces, bool right_crc) {
        const std::string content = ring.entry(pieces);
        zuk::Entry e = file_entry(name, right_crc ? content : content + "x");
        e.header.method = 1;
        e.header.original_size = static_cast<std::uint32_t>(content.size());
        e.raw_data = stream_of(pieces);
        entries.push_back(e);
        return content;
    };
    const std::vector<Piece> back = {{0, 'r'}, {10, 20}, {40, 300}, {30, WINDOW - 40}, {3, WINDOW - 1}, {0, '!'}};
    compressed("A", sample(1000, 1, true));
    compressed("B", sample(5000, 2, false));  // a short entry: the ring keeps some of A
    const std::string c = reaching("C", back, true);
    compressed("D", sample(3 * WINDOW + 500, 3, true));
    entries.push_back(file_entry("E", sample(700, 4, false)));  // stored: the ring stays
    const std::string f = reaching("F", back, true);
    reaching("G", back, false);
    compressed("H", sample(2000, 5, true));
    const std::string archive = dir_ + "/back.zuk";
    write_bytes(archive, archive_of(entries));

    expect_same_runs(dir_, archive, {});
    expect_same_tests(archive);
    const RunResult t = unpack({"-T8", "-v", "-t", archive});
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_NE(t.out.find("C: OK\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("F: OK\n"), std::string::npos) << t.out;
    EXPECT_NE(t.err.find("G: damaged data (CRC-32 mismatch)"), std::string::npos) << t.err;
    const RunResult r = unpack({"-T8", "-C", dir_ + "/eight", archive});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(dir_ + "/eight/C"), c);
    EXPECT_EQ(read_file(dir_ + "/eight/F"), f);
    EXPECT_FALSE(exists(dir_ + "/eight/G"));
    EXPECT_NE(r.err.find("G: damaged data (CRC-32 mismatch)"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir_ + "/eight/H"), sample(2000, 5, true));
}

// Entries that stand on each other's path wait for them: the same name
// twice (the later one replaces or keeps the earlier as the policy says), a
// file below a name that is a file, a directory where a file went.
TEST_F(UnpackThreads, EntriesOnTheSamePathComeOutAsInArchiveOrder) {
    std::vector<zuk::Entry> entries;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 8; ++i) {
            const std::string n = "N" + std::to_string(i);
            entries.push_back(file_entry(n, sample(300 + 97 * i, round * 10 + i, true)));
            if (round == 1) entries.back().header.method = 1;
        }
        entries.push_back(file_entry("F" + std::to_string(round), "a file"));
        entries.push_back(file_entry("F" + std::to_string(round) + "\\BELOW", "not below a file"));
        entries.push_back(file_entry("G" + std::to_string(round), "a file"));
        entries.push_back(directory_entry("G" + std::to_string(round)));
    }
    const std::string archive = dir_ + "/same.zuk";
    write_bytes(archive, archive_of(entries));
    for (const char* policy : {"--overwrite=always", "--overwrite=never", "--overwrite=older"})
        expect_same_runs(dir_ + "/" + policy, archive, {policy});
    const RunResult r = unpack({"-T8", "--overwrite=always", "-C", dir_ + "/last", archive});
    EXPECT_EQ(read_file(dir_ + "/last/N5"), sample(300 + 97 * 5, 25, true));
}

// Names this run already gave are looked for again, in a directory it made
// as in one that was there: a directory made for an entry or on the way to
// one stands where a later file must go; a file given twice is replaced.
TEST_F(UnpackThreads, NamesGivenEarlierInTheRunAreFoundAgain) {
    const std::vector<zuk::Entry> entries = {
        directory_entry("J"),          file_entry("J", "a file where a directory is"),
        file_entry("H\\inner\\f", "deep"), file_entry("H\\inner", "a file where a directory was made"),
        file_entry("K", "first"),      file_entry("K", "second"),
    };
    const std::string archive = dir_ + "/given.zuk";
    write_bytes(archive, archive_of(entries));
    for (const char* threads : {"-T1", "-T8"}) {
        for (const bool made : {true, false}) {
            const std::string out = dir_ + "/" + threads + (made ? "made" : "there");
            if (!made) {
                ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
            }
            const RunResult r = unpack({threads, "--overwrite=always", "-C", out, archive});
            SCOPED_TRACE(out);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("J: a directory stands where the file must go"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("H/inner: a directory stands where the file must go"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(out + "/K"), "second");
        }
    }
}

// -T takes a count of one or more.
TEST_F(UnpackThreads, ThreadsAreANumberFromOne) {
    for (const char* bad : {"-T0", "--threads=", "--threads=x", "-T99999"}) {
        const RunResult r = unpack({bad, "a.zuk"});
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_NE(r.err.find("--threads takes a number"), std::string::npos) << bad << r.err;
    }
}

}  // namespace
