// Set-user-ID and set-group-ID bits are never applied to a file, nor sticky:
// a self-extractor must not hand out privileges that the user running it did
// not mean to give.  A directory keeps sticky and set-group-ID, which give
// nothing to anyone (a shared directory such as /tmp needs the first).  For
// a user other than root the bits are applied less the umask, as tar does.
//
// A directory's bits and time go only to a directory this run made, whether
// for its own entry or as the parent of an earlier one: a directory that was
// there before (a home's ".ssh") keeps its mode, owner and time under every
// rule for existing files.
//
// The run remembers three things, held in plain heap arrays so that the
// module needs no container library: the directories it made, the
// directories to finish at the end, and the files that later entries link
// to, found by name through a hash table of their places in the list (an
// archive may hold many thousands of links).  When memory runs out, what is
// not remembered is not done: a directory keeps the bits and time it has, a
// hard link can't be made.
#include "commands/unix_extraction.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/header.h"
#include "archive/unix_extension.h"
#include "platform/output_file.h"
#include "platform/place.h"
#include "platform/unix_files.h"

namespace {

struct Remembered {
    char* name;  // a linked file's entry name as read; nullptr for a directory
    char* path;
    unsigned start;
    DirectoryIdentity identity;  // of a directory
    unsigned mode;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
};

struct List {
    Remembered* items = nullptr;
    unsigned count = 0;
    unsigned room = 0;
};

List pending_directories;
List linked_files;

// The directories this run made, by identity: an open-addressed table whose
// size is a power of two, at most half full.
struct MadeDirectories {
    DirectoryIdentity* slots = nullptr;  // inode 0 with device 0: free
    unsigned count = 0;
    unsigned size = 0;
};

MadeDirectories made_directories;

// The directory made last and its identity: a directory entry that made its
// own directory finds it here rather than by another lookup.
char last_made_path[HOST_PATH_SIZE];
unsigned last_made_start = 0;
DirectoryIdentity last_made;

bool is_free(const DirectoryIdentity& slot) { return slot.device == 0 && slot.inode == 0; }

bool same(const DirectoryIdentity& a, const DirectoryIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

unsigned slot_of(const DirectoryIdentity& id, unsigned size) {
    std::uint64_t h = (id.inode ^ (id.device << 32 | id.device >> 32)) * 0x9E3779B97F4A7C15ull;
    return static_cast<unsigned>(h >> 32) & (size - 1);
}

DirectoryIdentity* find_slot(DirectoryIdentity* slots, unsigned size, const DirectoryIdentity& id) {
    for (unsigned i = slot_of(id, size);; i = (i + 1) & (size - 1))
        if (is_free(slots[i]) || same(slots[i], id)) return &slots[i];
}

void add_made(const DirectoryIdentity& id) {
    MadeDirectories& t = made_directories;
    if (is_free(id)) return;  // can't be told from a free slot; such a directory stays as it is
    if ((t.count + 1) * 2 > t.size) {
        unsigned size = t.size == 0 ? 64 : t.size * 2;
        auto* slots = static_cast<DirectoryIdentity*>(std::calloc(size, sizeof(DirectoryIdentity)));
        if (slots == nullptr) return;
        for (unsigned i = 0; i < t.size; ++i)
            if (!is_free(t.slots[i])) *find_slot(slots, size, t.slots[i]) = t.slots[i];
        std::free(t.slots);
        t.slots = slots;
        t.size = size;
    }
    DirectoryIdentity* slot = find_slot(t.slots, t.size, id);
    if (is_free(*slot)) {
        *slot = id;
        ++t.count;
    }
}

bool was_made(const DirectoryIdentity& id) {
    const MadeDirectories& t = made_directories;
    return t.size != 0 && !is_free(id) && same(*find_slot(t.slots, t.size, id), id);
}

char* copy_of(const char* text) {
    std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void remember(List& list, const char* name, const char* path, unsigned start,
              const DirectoryIdentity& identity = DirectoryIdentity{}) {
    if (list.count == list.room) {
        unsigned room = list.room == 0 ? 16 : list.room * 2;
        void* grown = std::realloc(list.items, room * sizeof(Remembered));
        if (grown == nullptr) return;
        list.items = static_cast<Remembered*>(grown);
        list.room = room;
    }
    Remembered r{};
    r.path = copy_of(path);
    r.name = name != nullptr ? copy_of(name) : nullptr;
    if (r.path == nullptr || (name != nullptr && r.name == nullptr)) {
        std::free(r.path);
        std::free(r.name);
        return;
    }
    const UnixMetadata& m = current_unix_metadata;
    r.start = start;
    r.identity = identity;
    r.mode = m.mode;
    r.seconds = m.mtime_seconds;
    r.nanoseconds = m.mtime_nanoseconds;
    list.items[list.count++] = r;
}

void forget(List& list) {
    for (unsigned i = 0; i < list.count; ++i) {
        std::free(list.items[i].name);
        std::free(list.items[i].path);
    }
    std::free(list.items);
    list = List{};
}

// Open addressing over a power-of-two array of list places plus one (0 is a
// free slot), at most half full.  A name met again takes over its slot, so
// that a lookup finds the latest file of that name.
struct NameIndex {
    unsigned* slots = nullptr;
    unsigned size = 0;
    unsigned used = 0;
};

NameIndex linked_index;

std::uint32_t name_hash(const char* name) {
    std::uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

// The slot that holds `name`, or the free slot where it would go.
unsigned* index_slot(const NameIndex& index, const char* name) {
    const unsigned mask = index.size - 1;
    for (unsigned at = name_hash(name) & mask;; at = (at + 1) & mask) {
        unsigned* slot = &index.slots[at];
        if (*slot == 0 || std::strcmp(linked_files.items[*slot - 1].name, name) == 0) return slot;
    }
}

void index_latest_linked_file() {
    if ((linked_index.used + 1) * 2 > linked_index.size) {
        const unsigned size = linked_index.size == 0 ? 64 : linked_index.size * 2;
        auto* slots = static_cast<unsigned*>(std::calloc(size, sizeof(unsigned)));
        if (slots == nullptr) {
            // Without an index the file can't be found: it is forgotten, and
            // its links can't be made.
            std::free(linked_files.items[--linked_files.count].name);
            std::free(linked_files.items[linked_files.count].path);
            return;
        }
        NameIndex grown{slots, size, 0};
        for (unsigned i = 0; i < linked_index.size; ++i) {
            const unsigned place = linked_index.slots[i];
            if (place == 0) continue;
            *index_slot(grown, linked_files.items[place - 1].name) = place;
            ++grown.used;
        }
        std::free(linked_index.slots);
        linked_index = grown;
    }
    unsigned* slot = index_slot(linked_index, linked_files.items[linked_files.count - 1].name);
    if (*slot == 0) ++linked_index.used;
    *slot = linked_files.count;
}

// The file this run extracted under `name`, the latest one when there were
// several; nullptr when there is none.
const Remembered* linked_file(const char* name) {
    if (linked_index.size == 0) return nullptr;
    const unsigned place = *index_slot(linked_index, name);
    return place != 0 ? &linked_files.items[place - 1] : nullptr;
}

}  // namespace

bool entry_is_unix_link() {
    return current_unix_metadata_valid &&
           (current_unix_metadata.kind == UnixKind::symlink || current_unix_metadata.kind == UnixKind::hard_link);
}

OutputFile* open_unix_link(const char* path, unsigned start) {
    const UnixMetadata& m = current_unix_metadata;
    if (m.kind == UnixKind::symlink) return open_symlink_beneath(path, start, m.link);
    const Remembered* earlier = linked_file(m.link);
    if (earlier == nullptr) return nullptr;
    return open_hard_link_beneath(path, start, earlier->path, earlier->start);
}

unsigned unix_creation_mode() {
    if (!current_unix_metadata_valid || current_unix_metadata.kind != UnixKind::file) return 0666;
    return file_mode_to_apply(current_unix_metadata.mode);
}

void describe_unix_output(OutputFile* f) {
    if (f == nullptr || !current_unix_metadata_valid) return;
    const UnixMetadata& m = current_unix_metadata;
    // A hard link's time and bits are its file's, given with the first name.
    if (m.kind == UnixKind::hard_link) return;
    set_output_exact_time(f, m.mtime_seconds, m.mtime_nanoseconds);
    if (m.kind == UnixKind::file) set_output_permissions(f, file_mode_to_apply(m.mode));
}

void note_unix_entry(const char* path, unsigned start) {
    const bool made_here = !is_free(last_made) && last_made_start == start && std::strcmp(last_made_path, path) == 0;
    DirectoryIdentity identity = last_made;
    last_made = DirectoryIdentity{};
    if (!current_unix_metadata_valid) return;
    const UnixMetadata& m = current_unix_metadata;
    if (m.kind == UnixKind::directory && (made_here || directory_identity(path, start, &identity)) &&
        was_made(identity))
        remember(pending_directories, nullptr, path, start, identity);
    if (m.kind == UnixKind::file && (m.flags & UNIX_FLAG_LINKED)) {
        const unsigned before = linked_files.count;
        remember(linked_files, CurrentHeader.name, path, start);
        if (linked_files.count != before) index_latest_linked_file();
    }
}

namespace {

// Directories in the order they are finished: by start, then by path from
// the last to the first, with a separator below every other character, so
// that a directory comes after everything below it and each directory's
// subtree is one run (the walk from the kept directories serves it).
int finishing_order(const void* a, const void* b) {
    const Remembered& x = *static_cast<const Remembered*>(a);
    const Remembered& y = *static_cast<const Remembered*>(b);
    if (x.start != y.start) return x.start < y.start ? -1 : 1;
    auto rank = [](char c) {
        return c == '\\' || c == '/' ? 1u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1u;
    };
    for (const char *p = x.path, *q = y.path;; ++p, ++q) {
        const unsigned cp = *p == '\0' ? 0u : rank(*p);
        const unsigned cq = *q == '\0' ? 0u : rank(*q);
        if (cp != cq) return cp > cq ? -1 : 1;
        if (cp == 0) return 0;
    }
}

}  // namespace

void finish_unix_directories() {
    // The lookups of the whole pass share what the first found out about
    // the start directory; reset_unix_extraction ends that.
    hold_lookups(true);
    if (pending_directories.count > 1)
        std::qsort(pending_directories.items, pending_directories.count, sizeof(Remembered), finishing_order);
    for (unsigned i = 0; i < pending_directories.count; ++i) {
        const Remembered& d = pending_directories.items[i];
        set_directory_metadata(d.path, d.start, d.identity, directory_mode_to_apply(d.mode), d.seconds,
                               d.nanoseconds);
    }
    reset_unix_extraction();
}

void note_made_directory(const char* path, unsigned start) {
    DirectoryIdentity identity;
    last_made = DirectoryIdentity{};
    if (!directory_identity(path, start, &identity)) return;
    add_made(identity);
    if (std::strlen(path) < sizeof last_made_path) {
        std::strcpy(last_made_path, path);
        last_made_start = start;
        last_made = identity;
    }
}

void reset_unix_extraction() {
    forget(pending_directories);
    forget(linked_files);
    std::free(made_directories.slots);
    made_directories = MadeDirectories{};
    last_made = DirectoryIdentity{};
    std::free(linked_index.slots);
    linked_index = NameIndex{};
    forget_kept_directory();
}
