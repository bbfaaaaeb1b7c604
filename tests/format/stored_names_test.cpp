// The format's rules for stored names, which the module, the packing tool and
// the Linux reader all apply: how a name is read (bit 7, separators) and
// which stored paths lead outside the directory they are extracted to.
#include <gtest/gtest.h>

#include <string>

#include "zuk/format/stored_names.h"

namespace {

using namespace zuk::format;

TEST(StoredNameRules, UnsafePathsAreTheModulesOwn) {
    const struct {
        std::string path;
        PathFault fault;
    } cases[] = {
        {"README.TXT", PathFault::none},
        {"A\\B\\C.TXT", PathFault::none},
        {"a/b", PathFault::none},
        {"", PathFault::none},
        {"a..b\\..c\\...", PathFault::none},
        // Only the start of a path can name a drive.
        {"a\\B::Hooks::EndOfScope.3pm.gz", PathFault::none},
        {"ab:c", PathFault::none},
        {"x\\y:z", PathFault::none},
        {"C:\\X", PathFault::drive},
        {"c:", PathFault::drive},
        {"1:x", PathFault::drive},
        {"::", PathFault::drive},
        {"\xE9:x", PathFault::drive},
        {"\\X", PathFault::absolute},
        {"/X", PathFault::absolute},
        {"..", PathFault::parent},
        {"..\\X", PathFault::parent},
        {"A/../../X", PathFault::parent},
        {"A\\..", PathFault::parent},
        {"A/..\\B", PathFault::parent},
    };
    for (const auto& c : cases) EXPECT_EQ(path_fault(c.path), c.fault) << c.path;
}

TEST(StoredNameRules, NamesAreReadWithTheirHeadersHostAndFlags) {
    const struct {
        std::string stored;
        std::uint8_t host_os;
        std::uint8_t flags;
        std::string read;
    } cases[] = {
        {"A/B\\C", HOST_MSDOS, 0, "A/B\\C"},
        {"A/B\\C", HOST_MSDOS, FLAG_SLASH_PATHS, "A\\B\\C"},
        {"caf\xC3\xA9", HOST_MSDOS, 0, "caf\xC3\xA9"},
        {"caf\xC3\xA9", HOST_UNIX, 0, "caf\x43\x29"},
        // Bit 7 first: for another host 0xAF is "/", and a separator with the flag.
        {"A\xAF" "B", HOST_UNIX, 0, "A/B"},
        {"A\xAF" "B", HOST_UNIX, FLAG_SLASH_PATHS, "A\\B"},
        {"A\xAF" "B", HOST_MSDOS, FLAG_SLASH_PATHS, "A\xAF" "B"},
    };
    for (const auto& c : cases) {
        std::string name = c.stored;
        read_name_in_place(name.data(), name.size(), c.host_os, c.flags);
        EXPECT_EQ(name, c.read) << c.stored << " host " << int(c.host_os) << " flags " << int(c.flags);
    }
    std::string comment = "x/\xC1";
    read_text_in_place(comment.data(), comment.size(), HOST_AMIGA);
    EXPECT_EQ(comment, "x/A");  // a text is not a path: "/" stays
    EXPECT_TRUE(is_stored_separator('\\', 0));
    EXPECT_FALSE(is_stored_separator('/', 0));
    EXPECT_TRUE(is_stored_separator('/', FLAG_SLASH_PATHS));
    EXPECT_TRUE(is_path_separator('/'));
}

}  // namespace
