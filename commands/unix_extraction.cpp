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
#include "driver/run_state.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/unix_files.h"

namespace {

struct PendingDirectory {
    std::string path;
    unsigned from;
    unsigned mode;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
};

std::vector<PendingDirectory> pending_directories;

// The output paths of files that later entries name as hard links, by the
// entry's name as read.
std::map<std::string, std::string> linked_files;

unsigned depth(const std::string& path) {
    return static_cast<unsigned>(std::count_if(path.begin(), path.end(), [](char c) { return c == '\\' || c == '/'; }));
}

}  // namespace

bool entry_is_unix_link() {
    return current_unix_metadata_valid &&
           (current_unix_metadata.kind == UnixKind::symlink || current_unix_metadata.kind == UnixKind::hard_link);
}

bool prepare_unix_link(const char* path) {
    const UnixMetadata& m = current_unix_metadata;
    if (m.kind == UnixKind::symlink) return make_temp_symlink(path, m.link, output_name, PATH_SIZE);
    auto earlier = linked_files.find(m.link);
    if (earlier == linked_files.end()) return false;
    return make_temp_hard_link(path, earlier->second.c_str(), output_name, PATH_SIZE);
}

bool finish_unix_entry(const char* path, unsigned from) {
    if (!current_unix_metadata_valid) return true;
    const UnixMetadata& m = current_unix_metadata;
    switch (m.kind) {
    case UnixKind::symlink:
    case UnixKind::hard_link:
        if (!move_link_into_place(output_name, path)) {
            output_name[0] = '\0';
            con_printf("Can't open %s\n", path);
            ++error_count;
            return false;
        }
        output_name[0] = '\0';
        // A hard link's time is its file's, set with the first name.
        if (m.kind == UnixKind::symlink) set_exact_time(path, m.mtime_seconds, m.mtime_nanoseconds);
        return true;
    case UnixKind::directory:
        pending_directories.push_back({path, from, m.mode, m.mtime_seconds, m.mtime_nanoseconds});
        return true;
    case UnixKind::file:
        set_permission_bits(path, m.mode);
        set_exact_time(path, m.mtime_seconds, m.mtime_nanoseconds);
        if (m.flags & UNIX_FLAG_LINKED) linked_files[CurrentHeader.name] = path;
        return true;
    }
    return true;
}

void finish_unix_directories() {
    std::stable_sort(pending_directories.begin(), pending_directories.end(),
                     [](const PendingDirectory& a, const PendingDirectory& b) { return depth(a.path) > depth(b.path); });
    for (const PendingDirectory& d : pending_directories) {
        // A link put where a directory was, after it was extracted, is not
        // passed through.
        if (passes_through_link(d.path.c_str(), d.from)) continue;
        set_permission_bits(d.path.c_str(), d.mode);
        set_exact_time(d.path.c_str(), d.seconds, d.nanoseconds);
    }
    reset_unix_extraction();
}

void reset_unix_extraction() {
    pending_directories.clear();
    pending_directories.shrink_to_fit();
    linked_files.clear();
}
