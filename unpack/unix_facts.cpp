#include "unpack/unix_facts.h"

#include "format/unix_metadata.h"
#include "format/crc32.h"

namespace unpack {

bool unix_extension_candidate(const ZukHeader&, const unsigned char* data, std::size_t size, std::uint32_t trailer) {
    UnixMetadata m;
    return parse_unix_metadata(data, size, trailer, crc32(data, size), &m);
}

// The first extended header that is a valid extension counts; it is used
// only when it agrees with the entry's own header (a directory only on a
// directory entry, a link's text being the entry's data, ...).  Anything
// else leaves the entry to its MS-DOS fields.
UnixFacts unix_facts_of(const EntryRecord& entry) {
    if (const auto& c = entry.extension) {
        UnixMetadata m;
        if (!parse_unix_metadata(c->data.data(), c->data.size(), c->trailer, crc32(c->data.data(), c->data.size()),
                                 &m))
            return {};
        const ZukHeader& h = entry.header;
        // A large entry's size beyond 32 bits is no link's length.
        const std::uint32_t size =
            h.original_size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(h.original_size);
        const UnixEntryFacts facts{h.file_type, size, h.file_crc};
        const auto* link = reinterpret_cast<const unsigned char*>(m.link);
        if (!unix_metadata_fits_entry(m, facts, crc32(link, m.link_length))) return {};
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
