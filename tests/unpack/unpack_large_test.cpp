// devade-unpack on entries that carry the large-size extension: small ones
// here (a reader takes it at any size), so that the path of a large entry
// runs in a moment; tests/large/ has the real thing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuk/format/large_size.h"
#include "zuk/format/unix_metadata.h"
#include "tests/unpack/unpack_fixtures.h"
#include "tests/support/archive_builder.h"

namespace {

using namespace unpack_test;
using zuk::large_extension;

// An entry as a writer of large entries makes it; `damage` spoils the
// extension's signature, so that the entry is read by its basic header.
zuk::Entry large_entry(const std::string& name, const std::string& text, unsigned method, bool damage = false) {
    zuk::Entry e = file_entry(name, text);
    e.header.method = static_cast<std::uint8_t>(method);
    const zuk::Bytes data = zuk::entry_data(e);
    zuk::Bytes ext = large_extension(e.content.size(), data.size(), zuk::crc32(e.content));
    if (damage) ext[0] = 'X';
    e.header.original_size = LARGE_BASE_ORIGINAL_SIZE;
    e.header.compressed_size = LARGE_BASE_COMPRESSED_SIZE;
    e.header.file_crc = LARGE_BASE_FILE_CRC;
    // Unix metadata first: both kinds are found, whichever comes first.
    UnixMetadata m;
    m.mode = 0640;
    m.mtime_seconds = 1234567890;
    zuk::Bytes unix_ext(UNIX_METADATA_MAX_SIZE);
    unix_ext.resize(encode_unix_metadata(m, unix_ext.data()));
    e.header.extended_headers = {unix_ext, ext};
    return e;
}

std::string text_of_size(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += "row " + std::to_string(i % 89) + " of the large file\n";
    s.resize(n);
    return s;
}

class UnpackLarge : public ScratchTest {};

TEST_F(UnpackLarge, TrueSizesAreListedTestedAndExtracted) {
    const std::string big = text_of_size(70000);
    for (unsigned method : {0u, 1u}) {
        SCOPED_TRACE(method);
        const std::string path = dir_ + "/large" + std::to_string(method) + ".zuk";
        write_bytes(path, archive_of({large_entry("big.txt", big, method), file_entry("after.txt", "after")}));
        const RunResult l = unpack({"-l", path});
        ASSERT_EQ(l.exit_code, 0) << l.out << l.err;
        EXPECT_NE(l.out.find("     70000 "), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("     70005 "), std::string::npos) << l.out;  // the total
        const RunResult t = unpack({"-t", path});
        EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
        const std::string out = dir_ + "/out" + std::to_string(method);
        const RunResult x = unpack({"-C", out, path});
        ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
        EXPECT_EQ(read_file(out + "/big.txt"), big);
        EXPECT_EQ(read_file(out + "/after.txt"), "after");
        struct stat st {};
        ASSERT_EQ(::stat((out + "/big.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

// Read by its basic header alone, the entry has no data and a CRC nothing
// matches: it is damaged, never OK, and what follows is no header.
TEST_F(UnpackLarge, ReadByTheBasicHeaderAloneItFailsSafe) {
    const std::string path = dir_ + "/old.zuk";
    write_bytes(path, archive_of({large_entry("big.txt", text_of_size(40000), 1, true), file_entry("after.txt", "x")}));
    const RunResult t = unpack({"-t", path});
    EXPECT_NE(t.exit_code, 0);
    EXPECT_NE(t.err.find("CRC-32 mismatch"), std::string::npos) << t.out << t.err;
    const RunResult x = unpack({"-C", dir_ + "/out", path});
    EXPECT_NE(x.exit_code, 0);
    EXPECT_FALSE(exists(dir_ + "/out/after.txt"));
    EXPECT_FALSE(exists(dir_ + "/out/big.txt") && read_file(dir_ + "/out/big.txt").size() != 0);
}

}  // namespace
