// The walk collects every problem it meets instead of stopping at the first,
// so that one run tells the user everything to fix; nothing is written
// unless the whole list is clean.
#include "pack/source_walk.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "cli/local_time.h"
#include "pack/messages.h"
#include "pack/stored_names.h"

namespace pack {

namespace {

// Walks the arguments one after another into one list of items and one list of problems. A fault
// ends the work on that entry alone, never the walk, so the caller must look at problems() before
// it uses items(). The rules and the skip identity are held by reference and have to outlive the
// object.
class Walk {
public:
    Walk(const WalkRules& rules, const std::optional<FileIdentity>& skip)
        : rules_(rules), skip_(skip), unix_metadata_(rules.unix_metadata) {}

    void add_argument(const std::string& path) {
        FileInfo info;
        if (const int error = file_info(path, true, &info); error != 0) {
            problems_.push_back("can't pack " + path + ": " + system_error_text(error));
            return;
        }
        if (info.kind == FileKind::directory) {
            // The named directory gets no item of its own: its contents are stored from an empty
            // parent path, so "src" holding "a.c" yields "a.c", not "src\a.c". Its place has no
            // parent and takes the whole path as its name.
            auto place = std::make_shared<DirectoryPlace>();
            place->name = path;
            place->device = info.device;
            place->inode = info.inode;
            int fd = -1;
            if (const int error = open_place(*place, &fd); error != 0) {
                unreadable("can't read the directory " + path + ": " + file_error_text(error), false);
                return;
            }
            add_tree(fd, path, "", place);
            ::close(fd);
        } else if (info.kind == FileKind::regular) {
            add(path, "", base_name(path), info, true, {AT_FDCWD, path, nullptr});
        } else {
            problems_.push_back("can't pack " + path + ": not a regular file or directory");
        }
    }

    std::vector<SourceItem>& items() { return items_; }
    std::vector<std::string>& problems() { return problems_; }

private:
    // Where a name is found: in the directory `fd` (AT_FDCWD for a path of
    // the command line), which the walk listed as `place`.
    struct At {
        // Open only while its directory is being walked, so an item must not keep it; it keeps the
        // place instead.
        int fd;
        const std::string& name;
        const std::shared_ptr<const DirectoryPlace>& place;
    };

    // The contents of one directory, open as `dir_fd`, below the stored path
    // `stored`.
    void add_tree(int dir_fd, const std::string& directory, const std::string& stored,
                  const std::shared_ptr<const DirectoryPlace>& place) {
        std::vector<std::string> names;
        if (const int error = list_directory_fd(dir_fd, &names); error != 0) {
            // An empty stored path means the directory was named on the command line, where a
            // failure to read is a problem whatever the rules say.
            unreadable("can't read the directory " + directory + ": " + system_error_text(error), !stored.empty());
            return;
        }
        for (const std::string& name : names) {
            const std::string path = directory.back() == '/' ? directory + name : directory + "/" + name;
            FileInfo info;
            if (const int error = file_info_at(dir_fd, name, &info); error != 0) {
                unreadable("can't pack " + path + ": " + system_error_text(error), true);
                continue;
            }
            if (info.kind == FileKind::symlink && !unix_metadata_) {
                warn("skipping the symbolic link " + path);
                continue;
            }
            if (info.kind == FileKind::other) {
                warn("skipping " + path + ": not a regular file or directory");
                continue;
            }
            // The directory's own item goes in before the recursion, which puts it ahead of its
            // contents. An excluded directory stops here too, and its whole subtree is left out.
            if (!add(path, stored, name, info, false, {dir_fd, name, place})) continue;
            if (info.kind != FileKind::directory) continue;
            int fd = -1;
            // The directory's item is already listed: when ignore_failed_read turns this failure
            // into a warning, the item stays and nothing from below it is added.
            if (const int error = open_directory_at(dir_fd, name, info, &fd); error != 0) {
                unreadable("can't read the directory " + path + ": " + file_error_text(error), true);
                continue;
            }
            auto inner = std::make_shared<DirectoryPlace>();
            // The link to the parent place lets a file be reached again after the descriptors used
            // here are closed; shared ownership keeps the chain alive while an item refers to it.
            inner->parent = place;
            inner->name = name;
            inner->device = info.device;
            inner->inode = info.inode;
            add_tree(fd, path, join_stored(stored, name), inner);
            ::close(fd);
        }
    }

    // One entry; false when it was refused (a directory's contents are then
    // not walked: their names would carry the same fault).
    bool add(const std::string& path, const std::string& parent, const std::string& name, const FileInfo& info,
             bool follow, const At& at) {
        // Compares device and inode, not paths, so the output file is recognised under whatever
        // name the walk meets it.
        if (skip_ && info.kind == FileKind::regular && info.device == skip_->device &&
            info.inode == skip_->inode) {
            warn("skipping " + path + ": it is the output file");
            return false;
        }
        const std::string stored = join_stored(parent, name);
        // Tried before the name, size and readability checks, so excluding a file that can't be
        // packed lets the run succeed. No message is given.
        if (matches(rules_.exclude_globs, stored)) return false;
        // Has to look at the bare name: once joined, a "\" inside it can't be told from a
        // separator.
        if (const std::string problem = component_problem(name); !problem.empty()) {
            problems_.push_back("can't pack " + path + ": " + problem);
            return false;
        }
        if (const std::string problem = stored_path_problem(stored); !problem.empty()) {
            problems_.push_back("can't pack " + path + ": " + problem);
            return false;
        }
        // size() counts bytes, separators included: 511 still passes, 512 is refused.
        if (stored.size() > MAX_STORED_NAME) {
            problems_.push_back("can't pack " + path + ": its stored path has " +
                                std::to_string(stored.size()) + " characters, more than the " +
                                std::to_string(MAX_STORED_NAME) + " the self-extractor can hold");
            return false;
        }
        // Only regular files are tested here; a directory that can't be read shows when it is
        // opened or listed.
        if (info.kind == FileKind::regular && !is_readable_at(at.fd, at.name)) {
            unreadable("can't pack " + path + ": " + system_error_text(EACCES), !follow);
            return false;
        }
        if (info.kind == FileKind::regular && info.size > MAX_ENTRY_SIZE) {
            problems_.push_back("can't pack " + path + ": " + std::to_string(info.size) +
                                " bytes, more than the " + std::to_string(MAX_ENTRY_SIZE) +
                                " an entry can hold");
            return false;
        }

        std::string target;
        if (info.kind == FileKind::symlink) {
            // Not routed through unreadable(), so a link whose target can't be read stays a
            // problem even with ignore_failed_read.
            if (const int error = link_target_at(at.fd, at.name, &target); error != 0) {
                problems_.push_back("can't pack the symbolic link " + path + ": " + system_error_text(error));
                return false;
            }
        }

        SourceItem item;
        item.is_symlink = info.kind == FileKind::symlink;
        item.link = std::move(target);
        item.disk_path = path;
        item.stored_name = stored;
        item.is_directory = info.kind == FileKind::directory;
        item.follow = follow;
        item.info = info;
        if (at.place) {
            item.directory = at.place;
            item.name = at.name;
        }
        item.text = !item.is_directory && !item.is_symlink && matches(rules_.text_globs, stored);
        const cli::LocalDosStamp stamp = cli::local_dos_stamp(info.mtime);
        item.timestamp = stamp.value;
        // The Unix metadata keeps any time exactly; only the DOS stamp is held.
        if (stamp.fit != zuk::format::DosTimeFit::exact && !unix_metadata_) {
            warn(path + ": modification time " +
                 (stamp.fit == zuk::format::DosTimeFit::before_1980 ? "before 1980" : "after 2107") +
                 ", stored as " + cli::dos_stamp_text(stamp.value));
        }
        items_.push_back(std::move(item));
        return true;
    }

    static bool matches(const std::vector<std::string>& globs, const std::string& stored) {
        if (globs.empty()) return false;
        const std::string path = host_form(stored);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (const std::string& glob : globs) {
            const bool whole = glob.find('/') != std::string::npos;
            const int flags = FNM_CASEFOLD | (whole ? FNM_PATHNAME : 0);
            if (::fnmatch(glob.c_str(), whole ? path.c_str() : name.c_str(), flags) == 0) return true;
        }
        return false;
    }

    // Something that can't be read: inside a tree, with --ignore-failed-read,
    // only a warning.
    void unreadable(const std::string& text, bool inside_tree) {
        if (inside_tree && rules_.ignore_failed_read) warn(text);
        else problems_.push_back(text);
    }

    const WalkRules& rules_;
    const std::optional<FileIdentity>& skip_;
    const bool unix_metadata_;
    std::vector<SourceItem> items_;
    std::vector<std::string> problems_;
};

// The first name of a file with several names in the archive keeps its data;
// each later one becomes a hard link to it and stores nothing.
void mark_hard_links(std::vector<SourceItem>& items) {
    // Keyed by device and inode together, since an inode number is unique only within its device.
    // The value is the index of the first item seen.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first_names;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SourceItem& item = items[i];
        if (item.is_directory || item.is_symlink || item.info.links < 2) continue;
        const auto [first, added] = first_names.try_emplace({item.info.device, item.info.inode}, i);
        if (added) continue;
        // With items 0 "a", 1 "b" and 2 "c" on one inode, the map holds 0 throughout, so "b" and
        // "c" both get the link "a" and never point at each other.
        items[first->second].linked = true;
        item.is_hard_link = true;
        item.link = items[first->second].stored_name;
        item.text = false;
        // Zeroed because this entry carries no data; the size stays with the first name.
        item.info.size = 0;
    }
}

}  // namespace

std::vector<SourceItem> collect_sources(const std::vector<std::string>& inputs, const WalkRules& rules,
                                        const std::optional<FileIdentity>& skip) {
    Walk walk(rules, skip);
    for (const std::string& input : inputs) walk.add_argument(input);

    std::vector<SourceItem>& items = walk.items();
    // Built in step with items, so the indexes check_duplicates returns are valid for both
    // vectors.
    std::vector<NamedSource> named;
    named.reserve(items.size());
    for (const SourceItem& item : items) named.push_back({item.stored_name, item.disk_path, item.is_directory});
    // Runs even after the walk found problems, so that name clashes are reported in the same run.
    const std::vector<std::size_t> dropped = check_duplicates(named, &walk.problems());

    if (!walk.problems().empty()) {
        for (const std::string& problem : walk.problems()) say(problem);
        const std::size_t n = walk.problems().size();
        throw Failure("nothing written: " + std::to_string(n) + (n == 1 ? " problem" : " problems") +
                      " with the files to pack");
    }
    std::vector<SourceItem> kept;
    kept.reserve(items.size() - dropped.size());
    // The dropped indexes ascend, so one cursor is enough: with {2, 5} it waits until i reaches 2,
    // skips that item, then waits for 5.
    std::size_t next_drop = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (next_drop < dropped.size() && dropped[next_drop] == i) {
            ++next_drop;
            continue;
        }
        kept.push_back(std::move(items[i]));
    }
    if (rules.unix_metadata) mark_hard_links(kept);
    // May be empty without a failure, for instance when the patterns exclude everything.
    return kept;
}

}  // namespace pack
