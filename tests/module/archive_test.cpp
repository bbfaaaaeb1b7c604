// The container: CRC-32, the locator and the header reader.
#include <cctype>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "archive/header_reader.h"
#include "tests/support/fixtures.h"
#include "tests/support/module_runner.h"

using namespace test_support;
using zuk::Bytes;

namespace {

std::uint32_t crc_bytewise(const unsigned char* p, std::size_t n) {
    std::uint32_t r = CRC_PRESET;
    for (std::size_t i = 0; i < n; ++i) r = (r >> 8) ^ crc_table[(r ^ p[i]) & 0xFF];
    return r;
}

TEST(Crc32, CheckValueAndEmptyBlock) {
    make_crc_table();
    const char* text = "123456789";
    crc_register = CRC_PRESET;
    crc_block(reinterpret_cast<const unsigned char*>(text), 9);
    EXPECT_EQ(crc_register ^ CRC_PRESET, 0xCBF43926u);
    crc_register = CRC_PRESET;
    crc_block(nullptr, 0);
    EXPECT_EQ(crc_register ^ CRC_PRESET, 0u);  // the CRC of nothing is 0
}

TEST(Crc32, GroupingNeverChangesTheResult) {
    make_crc_table();
    std::mt19937 rng(7);
    std::vector<unsigned char> data(65535);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    // 7 bytes at once, as 4 + 3, and byte by byte; then every length up to 64
    // at every alignment, and a full 16-bit count.
    for (std::size_t len : {7u, 1u, 3u, 4u, 5u, 63u, 64u, 65535u}) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            if (offset + len > data.size()) continue;
            crc_register = CRC_PRESET;
            crc_block(data.data() + offset, static_cast<std::uint16_t>(len));
            EXPECT_EQ(crc_register, crc_bytewise(data.data() + offset, len)) << len << "@" << offset;
        }
    }
    crc_register = CRC_PRESET;
    crc_block(data.data(), 4);
    crc_block(data.data() + 4, 3);
    EXPECT_EQ(crc_register, crc_bytewise(data.data(), 7));
}

std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> data(n);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    return data;
}

// The register feeds its blocks by the folding form where the processor
// has it (tests/format/crc_test.cpp holds that form to the table's).
TEST(CrcFolding, CrcBlockUsesItAndStillMatchesTheCheckValue) {
    make_crc_table();
    // A known value over a block long enough to be folded: 4096 bytes of 0.
    std::vector<unsigned char> zeros(4096, 0);
    crc_register = CRC_PRESET;
    crc_block(zeros.data(), static_cast<std::uint16_t>(zeros.size()));
    EXPECT_EQ(crc_register ^ CRC_PRESET, 0xC71C0011u);
    // Blocks in any split give the value of the whole.
    auto data = random_bytes(65535, 5);
    crc_register = CRC_PRESET;
    crc_block(data.data(), 26624);
    crc_block(data.data() + 26624, 65535 - 26624);
    EXPECT_EQ(crc_register, zuk::format::crc_update_table(CRC_PRESET, data.data(), data.size()));
}

zuk::Archive one_file_archive() {
    zuk::Archive a;
    a.main.name = "TEST.ZUK";
    a.main.timestamp = zuk::dos_timestamp(2024, 5, 6, 7, 8, 10);
    zuk::Entry e;
    e.header.name = "HELLO.TXT";
    e.content = {'h', 'i', '\n'};
    a.entries.push_back(e);
    return a;
}

// --- The locator and the header failures, end to end -------------------------

struct LocatorCase {
    const char* what;
    Bytes (*make)();
    const char* ending;  // the last line the run prints
    int exit_code;
};

Bytes pad_to(Bytes b, std::size_t size, std::uint8_t fill = 0x11) {
    b.resize(size, fill);
    return b;
}

Bytes archive_at(std::size_t position, std::size_t stub = 512) {
    Bytes file = pad_to(zuk::mz_stub(static_cast<std::uint32_t>(stub)), position);
    Bytes a = zuk::archive_bytes(one_file_archive());
    file.insert(file.end(), a.begin(), a.end());
    return file;
}

// A 32-bit big-endian ELF image of 900 bytes: one program header up to 768,
// a section up to 900 and a section that takes no room (SHT_NOBITS) up to
// 50000; inside the image, from 200 on, a whole archive of two files that
// the scan must not see.  The section header table begins at `shoff`.
Bytes small_elf(std::uint32_t shoff = 84) {
    Bytes f(900, 0x11);
    auto put = [&](std::size_t at, std::uint32_t v, unsigned size) {
        for (unsigned i = 0; i < size; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * (size - 1 - i)));
    };
    const Bytes ident = {0x7F, 'E', 'L', 'F', 1, 2, 1};  // ELFCLASS32, ELFDATA2MSB
    std::copy(ident.begin(), ident.end(), f.begin());
    put(28, 52, 4);     // e_phoff
    put(32, shoff, 4);  // e_shoff
    put(42, 32, 2);     // e_phentsize
    put(44, 1, 2);      // e_phnum
    put(46, 40, 2);     // e_shentsize
    put(48, 2, 2);      // e_shnum
    put(52 + 4, 0x100, 4), put(52 + 16, 0x200, 4);       // p_offset, p_filesz
    put(84 + 4, 1, 4), put(84 + 16, 0, 4), put(84 + 20, 900, 4);
    put(124 + 4, 8, 4), put(124 + 16, 0, 4), put(124 + 20, 50000, 4);
    zuk::Archive decoy = one_file_archive();
    decoy.entries.push_back(decoy.entries[0]);
    decoy.entries[1].header.name = "OTHER.TXT";
    const Bytes d = zuk::archive_bytes(decoy);
    std::copy(d.begin(), d.end(), f.begin() + 200);
    return f;
}

Bytes behind(Bytes image, const Bytes& tail) {
    image.insert(image.end(), tail.begin(), tail.end());
    return image;
}

const LocatorCase locator_cases[] = {
    {"archive right behind the image", [] { return archive_at(512); }, " 1 file(s)", 0},
    {"bytes between image and archive", [] { return archive_at(4000); }, " 1 file(s)", 0},
    {"id at 29999 is still found", [] { return archive_at(29999); }, " 1 file(s)", 0},
    {"id at 30000 is not", [] { return archive_at(30000); }, "Bad archive header", 1},
    {"image end at the limit is read directly",
     [] { return archive_at(30000, 30000); }, " 1 file(s)", 0},
    {"image end at the limit with a gap",
     [] { return archive_at(30010, 30000); }, "Bad archive header", 1},
    {"a false id with an oversized header is passed over",
     [] {
         Bytes f = pad_to(zuk::mz_stub(512), 600);
         Bytes fake = {0x60, 0x60, 0xEA, 0x29, 0x0A};  // 0x0A29 = 2601
         f.insert(f.end(), fake.begin(), fake.end());
         f = pad_to(f, 700);
         Bytes a = zuk::archive_bytes(one_file_archive());
         f.insert(f.end(), a.begin(), a.end());
         return f;
     },
     " 1 file(s)", 0},
    {"a false id with a bad CRC is passed over",
     [] {
         Bytes f = pad_to(zuk::mz_stub(512), 600);
         Bytes fake = {0x60, 0xEA, 0x02, 0x00, 0x01, 0x02, 0xDE, 0xAD, 0xBE, 0xEF};
         f.insert(f.end(), fake.begin(), fake.end());
         Bytes a = zuk::archive_bytes(one_file_archive());
         f.insert(f.end(), a.begin(), a.end());
         return f;
     },
     " 1 file(s)", 0},
    {"a zero-size candidate is taken, then read as the end marker",
     [] {
         Bytes f = zuk::mz_stub(512);
         Bytes fake = {0x60, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
         f.insert(f.end(), fake.begin(), fake.end());
         return f;
     },
     "Bad archive header", 1},
    {"no header before the end of the file",
     [] { return pad_to(zuk::mz_stub(512), 2000); }, "Can't read file!  Damaged file?", 1},
    {"a file header with a wrong CRC",
     [] {
         zuk::Archive a = one_file_archive();
         a.entries[0].header.header_crc = 0x12345678;
         Bytes f = zuk::mz_stub(512);
         Bytes b = zuk::archive_bytes(a);
         f.insert(f.end(), b.begin(), b.end());
         return f;
     },
     "Header data error", 1},
    {"a file header of 2601 bytes",
     [] {
         zuk::Archive a = one_file_archive();
         a.entries[0].header.basic_header_size = 2601;
         Bytes f = zuk::mz_stub(512);
         Bytes b = zuk::archive_bytes(a);
         f.insert(f.end(), b.begin(), b.end());
         return f;
     },
     "Bad archive header", 1},
    {"a file header of exactly 2600 bytes",
     [] {
         zuk::Archive a = one_file_archive();
         // 30 fixed + "HELLO.TXT" NUL (10) + comment NUL: 2600 in all.
         a.entries[0].header.comment = std::string(2600 - 30 - 10 - 1, 'c');
         Bytes f = zuk::mz_stub(512);
         Bytes b = zuk::archive_bytes(a);
         f.insert(f.end(), b.begin(), b.end());
         return f;
     },
     " 1 file(s)", 0},
    {"an archive cut inside a file header",
     [] {
         Bytes f = archive_at(512);
         f.resize(512 + 40 + 30);
         return f;
     },
     "Can't read file!  Damaged file?", 1},
    {"an archive without end marker",
     [] {
         Bytes f = archive_at(512);
         f.resize(f.size() - 4);
         return f;
     },
     "Can't read file!  Damaged file?", 1},
    // The module's own file is always an executable: what does not begin
    // with the ELF magic is MZ, a file that is a bare archive included.
    // Its words at 2 and 4 (the header size, then 30 + 256 * the archiver
    // version) put the image's end far behind the file.
    {"a bare archive is read as an MZ image",
     [] { return zuk::archive_bytes(one_file_archive()); }, "Can't read file!  Damaged file?", 1},
    {"a file too short for the MZ words", [] { return Bytes{'M', 'Z', 0, 0, 1}; },
     "Can't read file!  Damaged file?", 1},
    {"an empty file", [] { return Bytes{}; }, "Can't read file!  Damaged file?", 1},
    // A candidate whose header runs past the end is the end of the file,
    // though the scan could still go on below the limit.
    {"a candidate running past the end below the limit",
     [] {
         Bytes f = pad_to(zuk::mz_stub(512), 29990);
         const Bytes fake = {0x60, 0xEA, 0x64, 0x00};  // 100 bytes, 16 there
         f.insert(f.end(), fake.begin(), fake.end());
         return pad_to(f, 30010);
     },
     "Can't read file!  Damaged file?", 1},
    // Behind an image that ends at the limit nothing is checked before the
    // main header read, which tells what is wrong there.
    {"image end at the limit, a damaged main header there",
     [] {
         Bytes f = archive_at(30000, 30000);
         f[30000 + 4 + 10] ^= 0x01;
         return f;
     },
     "Header data error", 1},
    {"image end at the limit, the file ends there",
     [] { return zuk::mz_stub(30000); }, "Can't read file!  Damaged file?", 1},
    {"a big-endian 32-bit ELF image, the archive right behind it",
     [] { return behind(small_elf(), zuk::archive_bytes(one_file_archive())); }, " 1 file(s)", 0},
    {"an ELF image whose section table lies past the end",
     [] { return behind(small_elf(100000), zuk::archive_bytes(one_file_archive())); },
     "Can't read file!  Damaged file?", 1},
    {"a fixed part shorter than its fields",
     [] {
         zuk::Archive a = one_file_archive();
         a.entries[0].header.first_header_size = 20;
         Bytes f = zuk::mz_stub(512);
         Bytes b = zuk::archive_bytes(a);
         f.insert(f.end(), b.begin(), b.end());
         return f;
     },
     "Bad archive header", 1},
};

class Locator : public testing::TestWithParam<LocatorCase> {};

TEST_P(Locator, EndsAsSpecified) {
    const LocatorCase& c = GetParam();
    std::string dir = make_temp_dir("locator");
    std::string sfx = dir + "/SETUP.EXE";
    zuk::write_file(sfx, c.make());
    RunResult r = run_sfx(sfx, {"-t"}, dir);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.out;
    // A fatal message stands between line feeds; the summary follows the last entry.
    std::string tail = (c.exit_code ? std::string("\n") : std::string()) + c.ending + "\n";
    EXPECT_TRUE(r.out.size() >= tail.size() &&
                r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
        << c.what << "\n" << r.out;
    remove_tree(dir);
}

// Named by what each case shows, so that the names stay the same from build
// to build (the default prints the case's bytes, pointers included).
std::string locator_case_name(const testing::TestParamInfo<LocatorCase>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Locator, testing::ValuesIn(locator_cases), locator_case_name);

TEST(Locator, FatalErrorShowsTheBannerFirst) {
    std::string dir = make_temp_dir("locator");
    std::string sfx = dir + "/SETUP.EXE";
    zuk::write_file(sfx, pad_to(zuk::mz_stub(512), 30100));
    RunResult r = run_sfx(sfx, {"-t"}, dir);
    EXPECT_EQ(r.out, banner("SETUP.EXE") + "Processing archive: " + sfx + "\n\nBad archive header\n");
    EXPECT_EQ(r.exit_code, 1);
    remove_tree(dir);
}

TEST(Locator, MissingOwnFile) {
    RunSpec spec;
    spec.argv0 = "/nonexistent/dir/SETUP.EXE";
    spec.args = {"-t"};
    RunResult r = run(spec);
    EXPECT_EQ(r.out, banner("SETUP.EXE") + "Processing archive: /nonexistent/dir/SETUP.EXE\n\n"
                     "Can't open /nonexistent/dir/SETUP.EXE\n");
    EXPECT_EQ(r.exit_code, 1);
}

// Started under a path that names a directory: on Linux a directory opens,
// but it is no file the module can read.
TEST(Locator, OwnPathNamingADirectoryCantBeOpened) {
    std::string dir = make_temp_dir("own-dir");
    ASSERT_EQ(::mkdir((dir + "/SUB").c_str(), 0755), 0);
    RunSpec spec;
    spec.argv0 = "./SUB";
    spec.args = {"-l"};
    spec.cwd = dir;
    RunResult r = run(spec);
    EXPECT_EQ(r.out, banner("SUB") + "Processing archive: ./SUB\n\nCan't open ./SUB\n");
    EXPECT_EQ(r.exit_code, 1);
    remove_tree(dir);
}

TEST(Locator, ElfSelfExtractorFindsItsArchive) {
    std::string dir = make_temp_dir("elf");
    Bytes file = zuk::read_file(module_binary());
    Bytes a = zuk::archive_bytes(one_file_archive());
    file.insert(file.end(), a.begin(), a.end());
    std::string sfx = dir + "/setup";
    zuk::write_file(sfx, file, true);
    RunSpec spec;
    spec.program = sfx;
    spec.made_from_module = true;
    spec.argv0 = "./setup";
    spec.args = {"-t"};
    spec.cwd = dir;
    RunResult r = run(spec);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Processing archive: ./setup\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Archive date      : 2024-05-06 07:08:10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 1 file(s)\n"), std::string::npos) << r.out;
    remove_tree(dir);
}

// --- Decoding headers, in process ---------------------------------------------

class HeaderReader : public testing::Test {
protected:
    void SetUp() override {
        make_crc_table();
        dir_ = make_temp_dir("header");
    }
    void TearDown() override {
        close_input(archive_file);
        remove_tree(dir_);
    }
    // Opens an archive (no stub) and reads its main header.
    void open(const Bytes& archive) {
        std::string path = dir_ + "/a.zuk";
        zuk::write_file(path, archive);
        ASSERT_TRUE(open_input(archive_file, path.c_str(), archive_buffer, ARCHIVE_BUFFER_SIZE));
        ASSERT_EQ(read_header(1), 1);
    }
    std::string dir_;
};

TEST_F(HeaderReader, LongNameIsCutAndTheCommentStillFound) {
    zuk::Archive a;
    zuk::Entry e;
    e.header.name = std::string(600, 'N');
    e.header.comment = "after the name";
    a.entries.push_back(e);
    open(zuk::archive_bytes(a));
    ASSERT_EQ(read_header(0), 1);
    EXPECT_EQ(std::strlen(CurrentHeader.name), 511u);
    EXPECT_STREQ(CurrentHeader.comment, "after the name");
}

TEST_F(HeaderReader, LongCommentIsCut) {
    zuk::Archive a;
    a.main.comment = std::string(2100, 'c');
    open(zuk::archive_bytes(a));
    EXPECT_EQ(std::strlen(CurrentHeader.comment), 2047u);
    EXPECT_EQ(read_header(0), 0);
}

TEST_F(HeaderReader, OtherHostsLoseBit7AndSlashesBecomeSeparators) {
    zuk::Archive a;
    zuk::Entry unix_entry;
    unix_entry.header.host_os = 2;
    unix_entry.header.name = "DIR/\xC1.TXT";
    unix_entry.header.comment = "\xE8i";
    unix_entry.header.flags = 0x10;
    unix_entry.header.file_spec_position = 4;
    zuk::Entry dos_entry;
    dos_entry.header.name = "DIR/\xC1.TXT";
    a.entries = {unix_entry, dos_entry};
    open(zuk::archive_bytes(a));
    ASSERT_EQ(read_header(0), 1);
    EXPECT_STREQ(CurrentHeader.name, "DIR\\A.TXT");
    EXPECT_STREQ(CurrentHeader.name_part, "A.TXT");
    EXPECT_STREQ(CurrentHeader.comment, "hi");
    ASSERT_EQ(read_header(0), 1);
    EXPECT_STREQ(CurrentHeader.name, "DIR/\xC1.TXT");  // MS-DOS, no slash flag: unchanged
}

TEST_F(HeaderReader, SecuredFlagCountsOnlyOnTheMainHeader) {
    archive_secured = 0;
    envelope_position = 0;
    zuk::Archive a;
    zuk::Entry e;
    e.header.name = "F";
    e.header.flags = 0x40;
    e.header.file_crc = 0x99;
    a.entries.push_back(e);
    open(zuk::archive_bytes(a));
    EXPECT_EQ(archive_secured, 0);
    ASSERT_EQ(read_header(0), 1);
    EXPECT_EQ(archive_secured, 0);

    close_input(archive_file);
    a.main.flags = 0x40;
    a.main.file_crc = 0x1234;
    open(zuk::archive_bytes(a));
    EXPECT_EQ(archive_secured, 1);
    EXPECT_EQ(envelope_position, 0x1234u);
}

TEST_F(HeaderReader, ExtendedHeadersMoveTheDataStart) {
    zuk::Archive a;
    zuk::Entry plain, extended;
    plain.header.name = "P";
    plain.content = {1, 2, 3};
    extended.header.name = "E";
    extended.header.extended_headers = {Bytes(5, 0xEE)};
    extended.content = {4, 5};
    a.entries = {plain, extended};
    Bytes bytes = zuk::archive_bytes(a);
    open(bytes);
    std::int64_t main_end = stream_tell(archive_file);
    ASSERT_EQ(read_header(0), 1);
    // id 2 + size 2 + basic (30 + "P\0" + "\0") + CRC 4, then the closing 0.
    std::int64_t header_end = main_end + 4 + 33 + 4;
    EXPECT_EQ(stream_tell(archive_file), header_end + 2);
    skip_entry_data();
    std::int64_t second = stream_tell(archive_file);
    ASSERT_EQ(read_header(0), 1);
    EXPECT_EQ(stream_tell(archive_file), second + 4 + 33 + 4 + 2 + 5 + 4 + 2);
    EXPECT_EQ(read_byte(), 4u);
}

TEST_F(HeaderReader, NamePartPositionsOutsideTheName) {
    zuk::Archive a;
    zuk::Entry beyond, far;
    beyond.header.name = "SHORT";
    beyond.header.file_spec_position = 100;
    far.header.name = "SHORT";
    far.header.file_spec_position = 0xFFFF;
    a.entries = {beyond, far};
    open(zuk::archive_bytes(a));
    ASSERT_EQ(read_header(0), 1);
    EXPECT_STREQ(CurrentHeader.name_part, "");
    ASSERT_EQ(read_header(0), 1);
    EXPECT_STREQ(CurrentHeader.name_part, "");
    EXPECT_EQ(CurrentHeader.file_spec_position, 0xFFFF);
}

TEST_F(HeaderReader, EndMarkerKeepsTheLastEntry) {
    zuk::Archive a = one_file_archive();
    open(zuk::archive_bytes(a));
    ASSERT_EQ(read_header(0), 1);
    skip_entry_data();
    EXPECT_EQ(read_header(0), 0);
    EXPECT_STREQ(CurrentHeader.name, "HELLO.TXT");
}

}  // namespace
