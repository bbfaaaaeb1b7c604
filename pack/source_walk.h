// From the command line's files and directories to the list of entries to
// pack, in archive order, every name checked before anything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/large_size.h"
#include "pack/host_files.h"

namespace pack {

// The largest size an entry can hold: 2^31 bytes and more go in the
// large-size extension (format/large_size.h), which holds 63 bits.
inline constexpr std::uint64_t MAX_ENTRY_SIZE = LARGE_SIZE_MAX;

struct SourceItem {
    std::string disk_path;
    std::string stored_name;   // "\\"-separated, relative
    bool is_directory = false;
    bool follow = false;       // named on the command line: a link to it counts as it
    bool text = false;
    FileInfo info;
    // Inside a tree: the directory that listed it and its name there, from
    // which its file is opened again (null for what the command line names).
    std::shared_ptr<const DirectoryPlace> directory;
    std::string name;
    std::uint32_t timestamp = 0;  // DOS stamp of info.mtime
    // Kept only with the Unix metadata: a symbolic link inside a tree, and a
    // file's later names, each of which stores no data of its own.
    bool is_symlink = false;
    bool is_hard_link = false;
    bool linked = false;   // a later item is a hard link to this file
    std::string link;      // the symbolic link's target, or the hard link's first stored name
};

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// How the walk treats what it finds.  A pattern with a "/" is matched
// against the whole stored path, any other against the file name; letters
// match in either case, as names do on MS-DOS.
struct WalkRules {
    std::vector<std::string> text_globs;     // files matching one are text
    std::vector<std::string> exclude_globs;  // files and directories matching one are left out
    bool ignore_failed_read = false;         // unreadable inside a tree: a warning, not a problem
    bool unix_metadata = false;              // links kept as link items (see collect_sources)
};

// Walks the inputs: a directory with everything below it (paths relative to
// it, a directory entry before its contents, names in byte order), a file by
// its name alone.  Inside a tree each directory is opened from the one that
// listed it, without following a link, and must be what was listed; one
// replaced meanwhile is a directory that can't be read.  Special files inside a tree are skipped with a warning;
// so are symbolic links, unless `rules.unix_metadata` is set: then they
// become link items, the second and later names of a file become hard link
// items, and a time outside the DOS stamp's range is not warned about (it is
// kept).  `skip` (the existing output file) is passed over.  Every problem is
// reported; if there was any, throws Failure and nothing is packed.
std::vector<SourceItem> collect_sources(const std::vector<std::string>& inputs, const WalkRules& rules,
                                        const std::optional<FileIdentity>& skip);

}  // namespace pack
