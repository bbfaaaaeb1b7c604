// Compressed entries through devade-unpack: the format core's decoder
// behind the tool's data path, on streams our encoder writes, intact,
// garbled and damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;

using UnpackCompressed = ScratchTest;

// Text that compresses, long enough for several windows and blocks.
std::string sample(std::size_t size, unsigned seed) {
    std::string s;
    unsigned x = seed;
    while (s.size() < size) {
        // Unsigned arithmetic wraps, so a seed gives the same text on every call. The garbled test
        // below needs this: it calls sample(100000, 3) once to pack and again to compare.
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 500) + ((x & 0x100) ? " " : "\n");
    }
    // The last word can run past the wanted size, so the text is cut to exactly size characters.
    s.resize(size);
    return s;
}

// The content is handed over as plain text. Only the method in the header changes, and the packing
// itself is left to archive_of.
zuk::Entry compressed(const std::string& name, const std::string& content) {
    zuk::Entry e = file_entry(name, content);
    e.header.method = 1;
    return e;
}

TEST_F(UnpackCompressed, EveryContainerAndStandardInputDecodeToTheSameFiles) {
    const std::string a = sample(300000, 1), b = sample(70000, 2);
    const zuk::Bytes archive = archive_of({compressed("A.TXT", a), directory_entry("D"), compressed("D\\B.TXT", b),
                                           compressed("EMPTY", "")});
    int n = 0;
    // n numbers the containers, and the letter f or p tells a file from standard input. The six
    // runs thus go to out0f, out0p, out1f and so on, and none can pass on files left by another.
    for (const zuk::Bytes& bytes : {elf_sfx(archive), mz_sfx(archive), archive}) {
        const std::string file = dir_ + "/in" + std::to_string(n);
        write_bytes(file, bytes);
        for (bool via_stdin : {false, true}) {
            const std::string out = dir_ + "/out" + std::to_string(n) + (via_stdin ? "p" : "f");
            // The string is built from a pair of iterators, not from a C string, because archive
            // bytes can be zero and must still reach standard input.
            const RunResult r = unpack({"-C", out, via_stdin ? "-" : file}, "",
                                       via_stdin ? std::string(bytes.begin(), bytes.end()) : "");
            ASSERT_EQ(r.exit_code, 0) << n << r.err;
            EXPECT_EQ(read_file(out + "/A.TXT"), a);
            EXPECT_EQ(read_file(out + "/D/B.TXT"), b);
            EXPECT_EQ(read_file(out + "/EMPTY"), "");
        }
        ++n;
    }
}

TEST_F(UnpackCompressed, GarbledWithTheRightPasswordAndAWrongOneLeavesNothing) {
    zuk::Entry e = compressed("SECRET.TXT", sample(100000, 3));
    e.password = "pass";
    e.header.garble_modifier = 0x33;
    const std::string sfx = dir_ + "/setup";
    write_bytes(sfx, elf_sfx(archive_of({e, compressed("PLAIN.TXT", "plain plain plain plain")})));
    write_bytes(dir_ + "/right", bytes_of("pass\n"));
    // Only the case of the last letter differs from the right password.
    write_bytes(dir_ + "/wrong", bytes_of("pasS\n"));
    RunResult r = unpack({"--password-file=" + dir_ + "/right", "-C", dir_ + "/good", sfx});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir_ + "/good/SECRET.TXT"), sample(100000, 3));
    r = unpack({"--password-file=" + dir_ + "/wrong", "-C", dir_ + "/bad", sfx});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("SECRET.TXT: wrong password or damaged data"), std::string::npos) << r.err;
    // The whole tree is compared, so neither a partly decoded SECRET.TXT nor a temporary file may
    // remain, while the entry without a password must be there.
    EXPECT_EQ(tree_of(dir_ + "/bad"), Strings{"PLAIN.TXT"});
}

TEST_F(UnpackCompressed, DamagedAndTruncatedDataFailTheEntryAndTheRunGoesOn) {
    const std::string content = sample(200000, 4);
    zuk::Bytes archive = archive_of({compressed("FIRST.TXT", content), compressed("SECOND.TXT", "second")});
    zuk::Bytes damaged = archive;
    // XOR with a nonzero value changes each of the 60 bytes but not the length, so the second
    // entry still stands where the reader expects it.
    for (std::size_t i = 200; i < 260; ++i) damaged[i] ^= 0xA5;  // inside the first entry's data
    write_bytes(dir_ + "/damaged", damaged);
    RunResult r = unpack({"-C", dir_ + "/out", dir_ + "/damaged"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("FIRST.TXT: damaged data"), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(dir_ + "/out"), Strings{"SECOND.TXT"});

    // SECOND.TXT holds only six bytes of content, so half of the archive ends inside the data of
    // FIRST.TXT.
    const zuk::Bytes truncated(archive.begin(), archive.begin() + archive.size() / 2);
    write_bytes(dir_ + "/truncated", truncated);
    for (bool via_stdin : {false, true}) {
        r = unpack({"-t", via_stdin ? "-" : dir_ + "/truncated"}, "",
                   via_stdin ? std::string(truncated.begin(), truncated.end()) : "");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("FIRST.TXT: the archive ends inside this entry's data\n"), std::string::npos) << r.err;
    }
}

TEST_F(UnpackCompressed, WhatThePackingToolWritesComesBackByteForByte) {
    const std::string tree = dir_ + "/tree";
    ASSERT_EQ(::system(("mkdir -p " + tree + "/sub").c_str()), 0);
    write_bytes(tree + "/big.txt", bytes_of(sample(1 << 20, 5)));
    write_bytes(tree + "/sub/small.txt", bytes_of("small\n"));
    // The slash after the tree's name matters: names are stored from below the tree, as big.txt
    // and not tree/big.txt, and both the diff and the pattern below rely on that.
    ASSERT_EQ(::system((DEVADE_PACK_BINARY " -q -9 -o " + dir_ + "/setup " + tree + "/").c_str()), 0);
    const RunResult r = unpack({"-C", dir_ + "/out", dir_ + "/setup"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(::system(("diff -r " + tree + " " + dir_ + "/out").c_str()), 0);
    const RunResult l = unpack({"-l", dir_ + "/setup", "big.txt"});
    EXPECT_NE(l.out.find("      1 file      big.txt\n"), std::string::npos) << l.out;
}

}  // namespace
