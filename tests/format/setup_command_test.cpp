// The setup command extension's layout: what the encoder writes parses back
// whole, and what a reader must refuse (paths that leave the tree, damaged or
// foreign data, sizes past the limits).  tests/module/setup_command_test.cpp
// runs installer archives through the packing tool and the module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zuk/format/crc32.h"
#include "zuk/format/setup_command.h"

namespace {

// A refused command comes back as an empty vector: the encoder returns 0 and the buffer, first
// made as large as a command may be, shrinks to that. The tests below check refusals with empty().
// The argument pointers are borrowed, so their strings must live until the call returns.
std::vector<unsigned char> encode(const std::vector<const char*>& args, const std::string& licence,
                                  std::uint8_t flags = 0) {
    std::vector<unsigned char> out(SETUP_COMMAND_MAX_SIZE);
    out.resize(encode_setup_command(args.data(), static_cast<unsigned>(args.size()), licence.data(), licence.size(),
                                    flags, out.data(), out.size()));
    return out;
}

bool parses(const std::vector<unsigned char>& data, SetupCommand* out) {
    // The same fresh CRC-32 is passed as the trailer and as the data's own, so a changed byte
    // never fails on the CRC. A refusal through this helper comes from the size or the fields.
    return parse_setup_command(data.data(), data.size(), zuk::format::crc32(data.data(), data.size()),
                               zuk::format::crc32(data.data(), data.size()), out);
}

TEST(SetupCommandLayout, RoundTripKeepsArgumentsLicenceAndPlace) {
    const std::vector<unsigned char> data = encode({"./setup.sh", "--quiet", "", "two words"}, "Accept\n", 1);
    // Each argument is stored with its NUL (10 + 1, 7 + 1, 0 + 1, 9 + 1), the licence as its 7
    // characters alone. The running sums give the offsets 11, 19 and 20 read below.
    ASSERT_EQ(data.size(), SETUP_COMMAND_FIXED_SIZE + 11 + 8 + 1 + 10 + 7);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 8), "DEVADESC");
    SetupCommand s;
    ASSERT_TRUE(parses(data, &s));
    EXPECT_EQ(s.argument_count, 4u);
    EXPECT_TRUE(s.run_in_target());
    EXPECT_STREQ(s.arguments, "./setup.sh");
    EXPECT_STREQ(s.arguments + 11, "--quiet");
    EXPECT_STREQ(s.arguments + 19, "");
    EXPECT_STREQ(s.arguments + 20, "two words");
    EXPECT_EQ(std::string(s.licence, s.licence_length), "Accept\n");
    EXPECT_STREQ(setup_program_path(s.arguments), "setup.sh");
}

TEST(SetupCommandLayout, ProgramPathsThatLeaveTheTreeAreRefused) {
    struct Case {
        const char* path;
        bool sound;
    };
    // Leading "./" parts are dropped before the check, so ".//./x" is judged as "x" and "./" as an
    // empty path. The same parts further in, as in "a//b" or "a/./b", are refused.
    const Case cases[] = {
        {"setup.sh", true}, {"./bin/install", true}, {".//./x", true}, {"", false}, {"./", false},
        {"/bin/sh", false}, {"../setup.sh", false}, {"a/../../b", false}, {"a//b", false}, {"a/./b", false},
        {"dir/", false}, {"a\\b", false}, {"..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(setup_program_path_is_sound(setup_program_path(c.path)), c.sound);
        EXPECT_EQ(encode({c.path}, "").empty(), !c.sound);
    }
}

TEST(SetupCommandLayout, DamagedOrForeignDataIsNotTaken) {
    const std::vector<unsigned char> good = encode({"setup.sh", "a"}, "L");
    SetupCommand s;
    ASSERT_TRUE(parses(good, &s));
    struct Case {
        const char* what;
        std::size_t offset;
        unsigned char value;
    };
    // The offsets follow from the layout: signature 0 to 7, version 8, flags 9, argument count 10,
    // argument bytes from 11, licence length from 13, arguments from 15. "setup.sh" and "a" take
    // 11 bytes with their NULs, which puts the licence's one byte at 26.
    const Case cases[] = {
        {"signature", 7, 'X'},         {"version 2", 8, 2},            {"unknown flag", 9, 0x02},
        {"one argument more", 10, 3},  {"argument bytes + 1", 11, 12}, {"licence length + 1", 13, 2},
        {"argument's NUL", 23, 'x'},   {"NUL in the licence", 26, 0},  {"program becomes ../", 15, '/'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bad = good;
        ASSERT_LT(c.offset, bad.size());
        bad[c.offset] = c.value;
        SetupCommand untouched;
        EXPECT_FALSE(parses(bad, &untouched));
        EXPECT_EQ(untouched.arguments, nullptr);
    }
    // A trailer that is not the data's CRC-32, and data cut short.
    EXPECT_FALSE(parse_setup_command(good.data(), good.size(), 0, zuk::format::crc32(good.data(), good.size()), &s));
    EXPECT_FALSE(parses(std::vector<unsigned char>(good.begin(), good.end() - 1), &s));
    // One byte less than the 15 that stand before the first argument.
    EXPECT_FALSE(parses(std::vector<unsigned char>(good.begin(), good.begin() + 14), &s));
}

TEST(SetupCommandLayout, LimitsAreKept) {
    // The count is stored in one byte, so 256 would wrap to 0.
    std::vector<std::string> many(256, "a");
    many[0] = "setup.sh";
    std::vector<const char*> p;
    for (const std::string& s : many) p.push_back(s.c_str());
    EXPECT_TRUE(encode(p, "").empty());  // 256 arguments
    p.pop_back();
    EXPECT_FALSE(encode(p, "").empty());  // 255
    const std::string long_arg(SETUP_ARGUMENTS_MAX, 'x');
    EXPECT_TRUE(encode({"setup.sh", long_arg.c_str()}, "").empty());
    // The 9 is "setup.sh" and its NUL: this licence fills the command to exactly its largest size,
    // and one more character passes it.
    const std::string licence(SETUP_COMMAND_MAX_SIZE - SETUP_COMMAND_FIXED_SIZE - 9, 'L');
    EXPECT_FALSE(encode({"setup.sh"}, licence).empty());
    EXPECT_TRUE(encode({"setup.sh"}, licence + "L").empty());
    // The explicit length keeps the NUL inside the string; built from the literal alone it would
    // be just "a".
    EXPECT_TRUE(encode({"setup.sh"}, std::string("a\0b", 3)).empty());
}

}  // namespace
