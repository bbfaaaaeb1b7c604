#include "unpack/unix_facts.h"

#include "format/unix_metadata.h"
#include "format/stored_names.h"

namespace unpack {

namespace {

// What the extension is judged against: the entry's sizes and CRC-32 (a
// large entry's true ones once its large-size extension is read; a size
// beyond 32 bits is no link's length).
UnixEntryFacts facts_of(const ZukHeader& h) {
    const std::uint32_t size = h.original_size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(h.original_size);
    return UnixEntryFacts{h.file_type, size, h.file_crc};
}

}  // namespace

// The full check of an extended header against the entry it belongs to:
// the reader keeps the first candidate that passes it (one only, so memory
// stays flat however many extended headers follow).
bool unix_extension_candidate(const ZukHeader& h, const unsigned char* data, std::size_t size, std::uint32_t trailer) {
    UnixMetadata m;
    return unix_metadata_for_entry(data, size, trailer, facts_of(h), &m);
}

// The first extended header that is a valid extension and agrees with the
// entry's own header (a directory only on a directory entry, a link's text
// being the entry's data, ...) counts; the later ones are passed over.  An
// entry without one is left to its MS-DOS fields.
UnixFacts unix_facts_of(const EntryRecord& entry) {
    // Judged again with the entry's final sizes: a large-size extension
    // after the candidate may have changed them.
    const ZukHeader& h = entry.header;
    const UnixEntryFacts facts = facts_of(h);
    if (const auto& c = entry.extension) {
        UnixMetadata m;
        if (!unix_metadata_for_entry(c->data.data(), c->data.size(), c->trailer, facts, &m)) return {};
        // A hard link names its earlier entry as that header stored it: it
        // is read with this entry's host and flags, as a name is.
        if (m.kind == UnixKind::hard_link) read_name_in_place(m.link, m.link_length, h.host_os, h.flags);
        UnixFacts f;
        f.present = true;
        switch (m.kind) {
        case UnixKind::file: f.kind = EntryKind::file; break;
        case UnixKind::directory: f.kind = EntryKind::directory; break;
        case UnixKind::symlink: f.kind = EntryKind::symlink; break;
        case UnixKind::hard_link: f.kind = EntryKind::hard_link; break;
        }
        f.mode = m.mode;
        f.mtime_seconds = m.mtime_seconds;
        f.mtime_nanoseconds = m.mtime_nanoseconds;
        f.link.assign(m.link, m.link_length);
        f.linked = m.flags & UNIX_FLAG_LINKED;
        return f;
    }
    return {};
}

}  // namespace unpack
