#include "pack/archive_output.h"

#include "format/layout.h"
#include "pack/messages.h"
#include "pack/stored_names.h"

namespace pack {

namespace {

using zuk::format::HEADER_ID_FIRST_BYTE;
using zuk::format::HEADER_ID_SECOND_BYTE;
using zuk::format::MAX_HEADER_SIZE;
using zuk::format::TYPE_MAIN_HEADER;
constexpr std::size_t FIXED_PART = zuk::format::STANDARD_FIRST_HEADER_SIZE;

void put(TempOutput& out, const zuk::Bytes& bytes) { out.write(bytes.data(), bytes.size()); }

}  // namespace

zuk::Bytes main_header(const ArchiveInfo& info) {
    // The basic header holds the fixed part and both texts with their NULs.
    if (FIXED_PART + info.name.size() + 1 + info.comment.size() + 1 > MAX_HEADER_SIZE)
        throw Failure("the archive's name and comment are too long for its header");
    zuk::HeaderFields h;
    h.file_type = TYPE_MAIN_HEADER;
    h.timestamp = info.timestamp;
    h.name = info.name;
    h.comment = info.comment;
    h.file_mode = 0;
    if (!info.setup.empty()) h.extended_headers.push_back(info.setup);
    if (info.secured) h.flags |= zuk::format::FLAG_SECURED;
    // Offset 12 of a main header is its second date-time stamp, offset 20
    // the envelope's position.
    return zuk::encode_header(h, info.timestamp, 0, info.envelope_position);
}

PackStats write_archive(TempOutput& out, const zuk::Bytes& front, const ArchiveInfo& info,
                        const std::vector<SourceItem>& items, const EntrySettings& settings,
                        std::vector<CheckedData>& checked) {
    PackStats stats;
    put(out, front);
    put(out, main_header(info));
    out.start_writeback();  // the module, most of a small archive
    std::uint64_t walked = 0;  // sizes as the walk saw them, which the progress total counts
    EntryWriter entries(out, settings);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const SourceItem& item = items[i];
        const std::uint64_t size = item.is_directory ? 0 : item.info.size;
        show_progress(i, host_form(item.stored_name), walked, size);
        walked += size;
        entries.add(item, [&stats, &item](const EntrySizes& entry) {
            if (item.is_directory) {
                ++stats.directories;
            } else {
                ++stats.files;
                stats.bytes_in += entry.original_size;
                stats.bytes_out += entry.stored_size;
            }
        });
    }
    entries.finish();
    checked = entries.checked();
    put(out, zuk::Bytes{HEADER_ID_FIRST_BYTE, HEADER_ID_SECOND_BYTE, 0x00, 0x00});  // the end marker: an id with a size of 0
    clear_progress_line();
    stats.output_size = out.size();
    return stats;
}

}  // namespace pack
