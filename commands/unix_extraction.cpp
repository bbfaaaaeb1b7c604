// Set-user-ID, set-group-ID and sticky bits are stored but never applied: a
// self-extractor must not hand out privileges that the user running it did
// not mean to give.
#include "commands/unix_extraction.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/header.h"
#include "archive/unix_extension.h"
#include "platform/output_file.h"
#include "platform/unix_files.h"

namespace {

// An output path and the length of its start directory's part.
struct Written {
    std::string path;
    unsigned start;
};

struct PendingDirectory {
    Written where;
    unsigned mode;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
};

std::vector<PendingDirectory> pending_directories;

// The files that later entries name as hard links, by the entry's name as read.
std::map<std::string, Written> linked_files;

unsigned depth(const std::string& path) {
    return static_cast<unsigned>(std::count_if(path.begin(), path.end(), [](char c) { return c == '\\' || c == '/'; }));
}

}  // namespace

bool entry_is_unix_link() {
    return current_unix_metadata_valid &&
           (current_unix_metadata.kind == UnixKind::symlink || current_unix_metadata.kind == UnixKind::hard_link);
}

OutputFile* open_unix_link(const char* path, unsigned start) {
    const UnixMetadata& m = current_unix_metadata;
    if (m.kind == UnixKind::symlink) return open_symlink_beneath(path, start, m.link);
    auto earlier = linked_files.find(m.link);
    if (earlier == linked_files.end()) return nullptr;
    return open_hard_link_beneath(path, start, earlier->second.path.c_str(), earlier->second.start);
}

void describe_unix_output(OutputFile* f) {
    if (f == nullptr || !current_unix_metadata_valid) return;
    const UnixMetadata& m = current_unix_metadata;
    // A hard link's time and bits are its file's, given with the first name.
    if (m.kind == UnixKind::hard_link) return;
    set_output_exact_time(f, m.mtime_seconds, m.mtime_nanoseconds);
    if (m.kind == UnixKind::file) set_output_permissions(f, m.mode);
}

void note_unix_entry(const char* path, unsigned start) {
    if (!current_unix_metadata_valid) return;
    const UnixMetadata& m = current_unix_metadata;
    if (m.kind == UnixKind::directory)
        pending_directories.push_back({{path, start}, m.mode, m.mtime_seconds, m.mtime_nanoseconds});
    if (m.kind == UnixKind::file && (m.flags & UNIX_FLAG_LINKED)) linked_files[CurrentHeader.name] = {path, start};
}

void finish_unix_directories() {
    std::stable_sort(pending_directories.begin(), pending_directories.end(),
                     [](const PendingDirectory& a, const PendingDirectory& b) {
                         return depth(a.where.path) > depth(b.where.path);
                     });
    for (const PendingDirectory& d : pending_directories)
        set_directory_metadata(d.where.path.c_str(), d.where.start, d.mode, d.seconds, d.nanoseconds);
    reset_unix_extraction();
}

void reset_unix_extraction() {
    pending_directories.clear();
    pending_directories.shrink_to_fit();
    linked_files.clear();
}
