// Writing beneath one directory and nowhere else.
//
// Every path is resolved from a descriptor of the output directory (the one
// the user chose, which may itself be a link), never by name from the root.
// The entries' directories are opened one component at a time with
// O_NOFOLLOW | O_DIRECTORY, each relative to the one above; the directories
// of the last entry's path stay open, so a new path costs a call only for
// the components that changed.  A directory opened again later (a hard
// link's source, the directory times at the end) is opened with openat2,
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, where the kernel has it, otherwise
// component by component.  A link anywhere below the output directory, also
// one swapped in while the tool runs, makes the open fail instead of
// leading elsewhere.  A file that is not there yet is made without a name
// (O_TMPFILE) and linked to its name when its data is right, which fails if
// the name appeared meanwhile; a file that replaces one is made with O_CREAT
// | O_EXCL under a temporary name in its directory and renamed over the
// final name.  Both get their mode and time through the descriptor first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace unpack {

using Parts = std::vector<std::string>;

// errno-style results: 0 or the error number.  Two of the tool's own:
constexpr int ERR_LINK_IN_PATH = -1;   // a symbolic link below the output directory
constexpr int ERR_NOT_DIRECTORY = -2;  // a file stands where a directory is needed

std::string output_error_text(int error);

// An open directory that outlives the tree's cache while a file in it is
// still being written (on another thread).
struct DirectoryHandle {
    explicit DirectoryHandle(int descriptor) : fd(descriptor) {}
    ~DirectoryHandle();
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int fd;
};
using SharedDirectory = std::shared_ptr<DirectoryHandle>;

class OutputTree {
public:
    OutputTree() = default;
    ~OutputTree();
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;

    // Opens (with `create`, first makes, as mkdir -p would) the output
    // directory; "" is the current directory.
    int open(const std::string& directory, bool create);

    // A descriptor of the directory `parts` (relative to the output
    // directory), made when missing if `create` (`fresh`: most likely
    // missing, mkdir first); kept until a call for another path.
    int directory(const Parts& parts, bool create, int& fd, bool fresh = false);

    // The directory the last call of directory() gave.
    SharedDirectory cached_directory() const { return cached_; }
    // Whether this run made that directory (it was empty then).
    bool cached_made() const { return cached_made_; }

    // The names this run gave below the output directory (directories it
    // made, entries it wrote), as a filter of fixed size: false means
    // `parts` surely has not been given; true that it may have been.  A
    // name in a directory this run made that has surely not been given
    // cannot be there, and is not looked for.  Letters count without their
    // case, as a file system that ignores case sees them.
    bool maybe_given(const Parts& parts) const;
    void note_given(const Parts& parts);

    // The same without the cache: the descriptor is the caller's to close.
    int open_directory(const Parts& parts, int& fd);

    // Makes the directory `parts` (and what is missing above it); an
    // existing directory is fine.
    int make_directory(const Parts& parts);

    // What stands at `parts` now, without following a link: 0 with `st`
    // filled, ENOENT, or an error.
    int inspect(const Parts& parts, struct stat& st);

    // Whether the directory `st` describes is one this tree made (below the
    // output directory, for an entry or as a parent), rather than one that
    // was there before.
    bool made(const struct stat& st) const { return made_.count({st.st_dev, st.st_ino}) != 0; }

private:
    int open_beneath(const std::string& path, int& fd);
    int walk(const Parts& parts, std::size_t count, bool create, int& fd);

    int base_ = -1;
    SharedDirectory base_handle_;       // owns base_
    Parts cached_parts_;
    std::vector<SharedDirectory> chain_;  // chain_[i]: the directory of cached_parts_[0..i]
    SharedDirectory cached_;            // the last one, or the base
    std::vector<bool> chain_made_;      // chain_made_[i]: this run made chain_[i]
    bool cached_made_ = false;
    bool base_made_ = false;
    std::set<std::pair<dev_t, ino_t>> made_;
    std::vector<std::uint64_t> given_;  // the filter's bits
};

// A file being written: a temporary name in its directory until commit().
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file in `dir_fd` (which must stay open); with
    // `unnamed`, for a name that is not there, without a name where the
    // file system can.
    int create(int dir_fd, const std::string& final_name, bool unnamed = false);
    // A symbolic link with `target` under the temporary name.
    int create_symlink(int dir_fd, const std::string& final_name, const std::string& target);
    // A hard link to `from_dir_fd`/`from_name` under the temporary name.
    int create_hard_link(int dir_fd, const std::string& final_name, int from_dir_fd, const std::string& from_name);

    int fd() const { return fd_; }
    bool write(const unsigned char* data, std::size_t size);
    int write_error() const { return write_error_; }

    // Mode and time through the descriptor (nothing for links), then the
    // rename.  `replace`: over an existing file; otherwise an existing name
    // makes it fail with EEXIST.
    struct Finish {
        bool set_mode = true;
        mode_t mode = 0644;
        bool set_time = true;
        timespec mtime{};
        bool replace = true;
    };
    int commit(const Finish& finish);

    // Removes the temporary file (also on every early ending).
    void discard();

private:
    int begin(int dir_fd, const std::string& final_name);
    int flush();
    int link_unnamed();

    int dir_fd_ = -1;
    int fd_ = -1;
    bool is_link_ = false;       // a symbolic or a hard link: no data of its own
    bool is_hard_link_ = false;  // a second name of an existing file
    bool unnamed_ = false;  // O_TMPFILE: linked to its name at commit
    int signal_slot_ = -1;
    std::string temp_name_;
    std::string final_name_;
    std::vector<unsigned char> buffer_;
    std::size_t buffered_ = 0;
    int write_error_ = 0;
};

// Called from the signal handlers: removes the temporary files being written.
void remove_pending_on_signal();

}  // namespace unpack
