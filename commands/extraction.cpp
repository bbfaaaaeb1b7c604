// The e and x commands: one selected entry written to disk.
//
// The output path is the target directory followed by the stored path (x) or
// by the file name alone (e), joined without a separator.  Before anything is
// asked or made, an entry is refused when its output would land outside the
// target directory (an absolute name, a drive, a ".." component), when the
// joined path is too long to be held whole, or when it leads through a
// symbolic link inside the target.  Then come the rules for files that
// already exist, the directories that are missing, and the data itself.
#include "commands/extraction.h"

#include <cerrno>
#include <cstring>

#include "archive/format.h"
#include "archive/header.h"
#include "commands/prompts.h"
#include "commands/unix_extraction.h"
#include "decode/data_path.h"
#include "zuk/format/stored_names.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "state/options.h"
#include "state/run_state.h"

namespace {

// Only these DOS attribute bits are given to an extracted file.
constexpr unsigned KEPT_ATTRIBUTES = ATTR_ARCHIVE | ATTR_SYSTEM | ATTR_HIDDEN | ATTR_READ_ONLY;

// Refusal of an entry before anything was asked or made for it: the reason,
// then "Skipped %s\n", and one more error.
int refuse_entry(const char* reason) {
    con_printf("%-12s %s, ", CurrentHeader.name, reason);
    report_skipped();
    ++error_count;
    return 0;
}

// Whether the existing file counts as the same as or newer than the entry:
// stamps compare as unsigned 32-bit numbers.
bool entry_not_newer(std::uint32_t existing) { return CurrentHeader.timestamp <= existing; }

// The length of the output path's leading part that names the directory
// extraction starts from: the target directory the user gave, taken as it
// is, links and all.  Everything after it is looked up without following a
// link.  A target directory from the archive's options line is part of what
// the archive says and is looked up the same way as the stored names.
unsigned start_length = 0;

// Whether the directory entry being extracted found or made a directory under
// its own name: then the stamp and attributes by name, which do nothing to a
// directory, are not tried.
bool directory_in_place = false;

// Whether the directory entry being extracted was not looked for: with -y
// and nothing to judge, what stands under its name changes nothing, so its
// directory is made straight away and a name found taken stands for it.
bool name_unprobed = false;

}  // namespace

// A stored path may only name places inside the target directory: it must
// not start at a root, carry a drive, or climb with "..".  The rule is the
// format's own (zuk/format/stored_names.h), shared with the tools.
bool leaves_target(const char* path) { return zuk::format::path_fault(path) != zuk::format::PathFault::none; }

int file_exists(const char* path) { return path_exists(path, start_length) ? 1 : 0; }

std::uint32_t get_file_stamp(const char* path) {
    std::uint32_t stamp = 0;
    return get_stamp(path, start_length, &stamp) ? stamp : 0;
}

int set_file_stamp(const char* path, std::uint32_t stamp) { return set_stamp(path, start_length, stamp) ? 0 : -1; }

void set_file_attributes(const char* path, unsigned attributes) {
    set_attributes(path, start_length, attributes & KEPT_ATTRIBUTES);
}

unsigned skip_path_prefix(const char* path) {
    unsigned p = 0;
    if (path[0] != '\0' && path[1] == ':') p = 2;
    if (path[p] == '.' && path[p + 1] == '\\') {
        p += 2;
    } else if (path[p] == '.' && path[p + 1] == '.' && path[p + 2] == '\\') {
        p += 3;
    }
    if (path[p] == '\\') ++p;
    return p;
}

int next_separator(const char* path, unsigned position, unsigned file_type) {
    unsigned length = static_cast<unsigned>(std::strlen(path));
    if (position >= length) return -1;
    const char* found = std::strchr(path + position, '\\');
    if (found != nullptr) return static_cast<int>(found - path);
    // A directory entry names a directory in its last component too.
    return file_type == TYPE_DIRECTORY ? static_cast<int>(length) : -1;
}

void make_directories(const char* path, unsigned file_type) {
    char prefix[PATH_SIZE];
    unsigned length = static_cast<unsigned>(std::strlen(path));
    if (length >= sizeof prefix) return;
    // Most entries go where the ones before them went: when the directories
    // on the way are all there, none is looked at one by one, and a
    // directory entry looks only at its own name.
    unsigned position = skip_path_prefix(path);
    if (directories_exist(path, start_length)) {
        if (file_type != TYPE_DIRECTORY) return;
        const char* last = std::strrchr(path, '\\');
        if (last != nullptr && static_cast<unsigned>(last - path) + 1 > position)
            position = static_cast<unsigned>(last - path) + 1;
    }
    bool answered = Options.assume_yes || Options.make_dirs;
    for (;;) {
        int end = next_separator(path, position, file_type);
        if (end < 0) return;
        std::memcpy(prefix, path, static_cast<unsigned>(end));
        prefix[end] = '\0';
        if (name_unprobed && static_cast<unsigned>(end) >= length) {
            if (make_directory(prefix, start_length)) {
                note_made_directory(prefix, start_length);
                directory_in_place = true;
            } else if (errno != EEXIST) {
                con_printf("Can't make directory %s\n", prefix);
            }
            return;
        }
        unsigned attributes = 0;
        if (find_first(prefix, start_length, &attributes)) {
            if ((attributes & ATTR_DIRECTORY) == 0) {
                con_printf("Can't make directory %s\n", path);
                return;
            }
            if (static_cast<unsigned>(end) >= length) directory_in_place = true;
        } else {
            // One question per entry, naming the whole path, before the
            // first directory that is missing.
            if (!answered) {
                con_printf("%s, Create this directory? ", path);
                if (!ask_yes_no_quit()) return;
                answered = true;
            }
            if (!make_directory(prefix, start_length)) {
                con_printf("Can't make directory %s\n", prefix);
                return;
            }
            note_made_directory(prefix, start_length);
            if (static_cast<unsigned>(end) >= length) directory_in_place = true;
        }
        if (static_cast<unsigned>(end) >= length) return;
        position = static_cast<unsigned>(end) + 1;
    }
}

int check_existing(const char* path) {
    const bool judged_by_time = !Options.skip_time_check && (Options.freshen || Options.update);
    const bool replaced_unasked = Options.assume_yes || Options.overwrite;
    name_unprobed = CurrentHeader.file_type == TYPE_DIRECTORY && Options.assume_yes && !Options.freshen &&
                    !Options.only_new && !judged_by_time;
    if (name_unprobed) {
        make_directories(path, CurrentHeader.file_type);
        name_unprobed = false;
        return 0;
    }
    if (!file_exists(path)) {
        // Freshening only replaces files that are there already.
        if (Options.freshen) {
            con_printf("%-12s does not exist, ", path);
            return 1;
        }
        make_directories(path, CurrentHeader.file_type);
        return 0;
    }
    if (Options.only_new) {
        con_printf("%-12s exists, ", path);
        return 1;
    }
    // The existing file's stamp is read only where it decides or is shown.
    if (!judged_by_time && replaced_unasked) return 0;
    std::uint32_t existing = get_file_stamp(path);
    if (judged_by_time && entry_not_newer(existing)) {
        con_printf("%-12s is same or newer, ", path);
        return 1;
    }
    if (replaced_unasked) return 0;
    con_printf(entry_not_newer(existing) ? "%-12s is same or newer, " : "%-12s exists, ", path);
    con_printf("Overwrite? ");
    return ask_yes_no_quit() ? 0 : -1;
}

namespace {

int extract_held_entry();

}  // namespace

int extract_entry() {
    // The lookups of this entry share what the first of them found out about
    // the start directory and the directory found last, and so do the
    // entries of the run after it.
    hold_lookups_for_run();
    hold_lookups(true);
    const int extracted = extract_held_entry();
    hold_lookups(false);
    return extracted;
}

namespace {

int extract_held_entry() {
    const HeaderRecord& h = CurrentHeader;
    const char* stored = Options.with_paths ? h.name : h.name_part;
    directory_in_place = false;
    // An unsafe name is refused before anything else, a password included:
    // such an archive is reported as faulty whatever else it holds.  The
    // name part is checked too, since its start is a field of its own.
    if (leaves_target(h.name) || leaves_target(stored)) {
        return refuse_entry("leads outside the target directory");
    }
    if (refuse_if_encrypted()) return 0;

    const char* target = Options.target_dir != nullptr ? Options.target_dir : "";
    std::size_t target_length = std::strlen(target);
    start_length = Options.target_from_archive ? 0 : static_cast<unsigned>(target_length);
    // A path that does not fit is refused rather than cut: a shortened name
    // would be some other file.  So is a stored name that the header reader
    // had to cut, with or without its directories.
    if (h.name_cut) return refuse_entry("has a stored name of more than 511 characters");
    if (target_length + std::strlen(stored) >= PATH_SIZE) {
        return refuse_entry("makes an output path of more than 511 characters");
    }
    char path[PATH_SIZE];
    std::memcpy(path, target, target_length);
    std::strcpy(path + target_length, stored);
    if (passes_through_link(path, start_length)) {
        return refuse_entry("leads through a symbolic link");
    }

    if (check_existing(path) != 0) {
        report_skipped();
        return 0;
    }

    bool is_directory = h.file_type == TYPE_DIRECTORY;
    if (!is_directory) {
        // The file is written under a temporary name, which an early end of
        // the run removes; it takes its name, its stamp and its attributes
        // when the data path has finished it.  A directory entry writes
        // nothing and records nothing: what stands under its name was not
        // made by this entry and must survive a break.
        std::strcpy(output_name, path);
        if (entry_is_unix_link()) {
            // A link takes the place of the file, with neither stamp nor
            // attributes: they would be its target's.
            output_file = open_unix_link(path, start_length);
        } else {
            // Odd file types other than a directory are text.
            OutputMode mode = (h.file_type & 1) != 0 ? OutputMode::text : OutputMode::binary;
            output_file = open_output_beneath(path, start_length, mode, unix_creation_mode());
            if (output_file != nullptr) {
                set_output_stamp(output_file, h.timestamp);
                if (h.host_os == HOST_MSDOS) set_output_attributes(output_file, h.file_mode & KEPT_ATTRIBUTES);
            }
        }
        describe_unix_output(output_file);
        if (output_file == nullptr) {
            output_name[0] = '\0';
            con_printf("Can't open %s\n", path);
            report_skipped();
            ++error_count;
            return 0;
        }
    }

    if (std::strcmp(path, h.name) != 0) {
        con_printf("Extracting %-12s to %s", h.name, path);
    } else {
        con_printf("Extracting %s", h.name);
    }
    if (h.host_os != HOST_MSDOS && h.file_type == TYPE_BINARY) {
        con_printf(", Binary file from another OS!\n");
    } else {
        con_printf("\n");
    }
    con_printf(h.method != METHOD_STORED ? "Uncompressing " : "Unstoring     ");

    const std::int32_t errors_before = error_count;
    process_entry_data();
    const bool data_whole = error_count == errors_before;

    if (!is_directory) {
        // The data path has finished the file before its verdict, stamp and
        // attributes included; a failure left for this point is a lost file
        // all the same.
        OutputFile* file = output_file;
        output_file = nullptr;
        if (!close_output(file)) fatal_error("Can't write file!  Disk full?");
    } else {
        // What stands under a directory entry's name (a directory, or with
        // -y a file) is given the stamp and attributes by name; for a
        // directory neither has an effect, and one found or made under the
        // name just now is left alone.
        if (!directory_in_place) {
            set_file_stamp(path, h.timestamp);
            if (h.host_os == HOST_MSDOS) set_file_attributes(path, h.file_mode);
        }
    }

    // A file whose data failed its check stays on disk, but later names of
    // it are not linked to it: they would be names of damaged data.
    if (is_directory || data_whole) note_unix_entry(path, start_length);

    output_file = nullptr;
    output_name[0] = '\0';
    return 1;
}

}  // namespace
