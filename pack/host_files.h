// The file system as the packing tool sees it: what a path is, what a
// directory holds, and a file's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pack {

using Bytes = std::vector<std::uint8_t>;

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;       // seconds since the epoch
    std::uint32_t mtime_nanoseconds = 0;
    std::uint16_t mode = 0;       // permission bits, setuid, setgid and sticky (07777)
    std::uint64_t links = 1;      // the number of names the file has
    bool owner_writable = true;   // false: the file counts as read-only
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The path's kind and times; a symbolic link is followed when `follow` is set.
// Returns 0 or the errno of the failure.
int file_info(const std::string& path, bool follow, FileInfo* info);

// Inside a tree everything is found again from its directory's descriptor,
// name by name, never by a path from the top: a directory swapped for a
// link to somewhere else while the tool runs can't lead there.  The calls
// below that take `dir_fd` and `name` treat the name as openat does
// (AT_FDCWD with a path: the command line's).

// The tool's own failure beside the errno values: what was opened is not
// what was listed (a directory or file replaced, or turned into a link).
constexpr int ERR_REPLACED = -1;

// The text of an errno value or of ERR_REPLACED.
std::string file_error_text(int error);

// A directory of the walk as it was listed: the one that listed it (null
// for a directory named on the command line, whose `name` is then its path,
// links followed) and its name there, with its device and inode.
struct DirectoryPlace {
    std::shared_ptr<const DirectoryPlace> parent;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Opens the directory again from the top, each level with O_DIRECTORY |
// O_NOFOLLOW from the one above, and checks each is the one listed.
// Returns 0 with the descriptor (the caller's to close), an errno or
// ERR_REPLACED.
int open_place(const DirectoryPlace& place, int* fd);

// Opens `name` in `dir_fd` as a directory, without following a link, and
// checks that it is the directory `listed` describes.  Returns 0, an errno
// or ERR_REPLACED.
int open_directory_at(int dir_fd, const std::string& name, const FileInfo& listed, int* fd);

// What `name` in `dir_fd` is, a link not followed.  Returns 0 or an errno.
int file_info_at(int dir_fd, const std::string& name, FileInfo* info);

// The target of a symbolic link, as the link holds it.  Returns 0 or the
// errno of the failure (ENAMETOOLONG for a target of 4096 bytes or more).
int link_target_at(int dir_fd, const std::string& name, std::string* target);

// Whether this process may read the file (as access() tells).
bool is_readable_at(int dir_fd, const std::string& name);

// The names in an open directory (the descriptor stays the caller's),
// without "." and "..", sorted bytewise.  Returns 0 or the errno of the
// failure.
int list_directory_fd(int dir_fd, std::vector<std::string>* names);

// The bytes of a regular file.  A symbolic link is only followed when
// `follow` is set (the path was named on the command line); something that
// is not a regular file by now is refused rather than read, so a FIFO
// swapped in after the walk can't hang the run.  Throws Failure.
Bytes read_regular_file(const std::string& path, bool follow, std::uint64_t limit);

// A regular file read in pieces from start to end, with the same checks as
// read_regular_file when it is opened.  Throws Failure.
class FileReader {
public:
    FileReader(const std::string& path, bool follow);
    // A file of a tree: `name` in the directory `directory`, opened from it
    // without following a link, and refused (a read failure) unless it is
    // the file `listed` describes, found through the directories listed.
    // `path` names it in messages.
    FileReader(const std::string& path, const std::shared_ptr<const DirectoryPlace>& directory,
               const std::string& name, const FileInfo& listed);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Up to `size` bytes; 0 at the end of the file.
    std::size_t read(std::uint8_t* buffer, std::size_t size);
    // Up to `size` bytes from `offset`, fewer only at the end of the file;
    // any thread may call it, also while another reads.
    std::size_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const;
    // Back to the first byte, for a second reading.
    void rewind();
    std::uint64_t size_at_open() const { return size_; }
    // Whether the file's size or modification or change time is no longer
    // what it was when it was opened: it was written to meanwhile.
    bool changed() const;

private:
    void check_opened(const FileInfo* listed);

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t mtime_ns_ = 0;
    std::int64_t ctime_ns_ = 0;
};

// Closes the directory that this thread keeps open after opening a file of
// a tree (for the next file, which mostly lies in the same directory).
void close_kept_directory();

// The bytes of a small input file (comment, password), "-" for standard
// input, at most `limit` bytes.  Throws Failure naming `what`.
Bytes read_input_file(const std::string& path, const std::string& what, std::size_t limit);

// The running program's own executable, from /proc/self/exe; empty when unknown.
std::string own_executable();

// The file name after the last "/" (trailing "/" ignored).
std::string base_name(const std::string& path);

// The directory part of a path, "." when it has none.
std::string directory_name(const std::string& path);

}  // namespace pack
