// Finding the archive behind the load image, and reading its headers.
#include "archive/header_reader.h"

#include <cstring>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "archive/large_extension.h"
#include "archive/setup_extension.h"
#include "archive/unix_extension.h"
#include "zuk/format/container.h"
#include "zuk/format/header.h"
#include "zuk/format/stored_names.h"
#include "state/run_state.h"

unsigned char header_buffer[MAX_HEADER_SIZE];

static void seek_to(std::int64_t position) {
    // A position past the end is allowed: the next read then reports the
    // damaged file.
    if (!stream_seek(archive_file, position, SeekFrom::start))
        fatal_error("Can't read file!  Damaged file?");
}

static void seek_forward(std::uint64_t distance) {
    std::int64_t here = stream_tell(archive_file);
    std::uint64_t target = static_cast<std::uint64_t>(here) + distance;
    if (target > static_cast<std::uint64_t>(INT64_MAX)) target = INT64_MAX;
    seek_to(static_cast<std::int64_t>(target));
}

// --- Finding the archive ------------------------------------------------------

// The module's own file, as the format's search reads it: through the one
// stream and its buffer, so that the search costs the reads the stream would
// make anyway, and a file that ends early or fails is told apart from one
// without a header only by the search's result.
static bool read_own_file(void*, std::uint64_t position, unsigned char* out, std::size_t size) {
    return position <= static_cast<std::uint64_t>(INT64_MAX) &&
           stream_seek(archive_file, static_cast<std::int64_t>(position), SeekFrom::start) &&
           stream_read(archive_file, out, size) == size;
}

constexpr auto OWN_RULES = zuk::format::LocateRules::own_executable;

void skip_load_image() {
    const zuk::format::ArchiveLocation image = zuk::format::find_image_end({read_own_file, nullptr}, OWN_RULES);
    if (image.stop != zuk::format::LocateStop::found) fatal_error("Can't read file!  Damaged file?");
    // An ELF image may claim to end beyond any file; the header read there
    // then meets the end of the file.
    const std::uint64_t end = image.image_end;
    seek_to(end > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(end));
}

void find_archive_header() {
    const std::int64_t here = stream_tell(archive_file);
    const zuk::format::ArchiveLocation at =
        zuk::format::find_main_header({read_own_file, nullptr}, static_cast<std::uint64_t>(here), OWN_RULES);
    if (at.stop == zuk::format::LocateStop::scan_short) fatal_error("Can't read file!  Damaged file?");
    if (at.stop != zuk::format::LocateStop::found) fatal_error("Bad archive header");
    seek_to(static_cast<std::int64_t>(at.archive_start));
}

// --- Reading a header ---------------------------------------------------------

// Copies a text of the basic header into a buffer of `size` bytes: cut to
// size - 1 characters, the rest of the buffer NUL.
static void copy_text(char* dst, unsigned size, std::string_view src) {
    std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    std::memset(dst + n, 0, size - n);
}

int read_header(int is_main) {
    if (read_word() != HEADER_ID) fatal_error("Bad archive header");
    std::uint16_t size = read_word();
    if (size == 0) return 0;  // the end marker: no CRC, no extended headers
    if (size > MAX_HEADER_SIZE) fatal_error("Bad archive header");

    crc_register = CRC_PRESET;
    std::uint16_t got = read_block_crc(header_buffer, size);
    std::uint32_t stored = read_dword();  // meets the end of file after a short read
    if (got != size || stored != (crc_register ^ CRC_PRESET)) fatal_error("Header data error");

    // Geometry that can't be right is a bad header, as a damaged one is.
    const zuk::format::BasicHeaderResult parsed = zuk::format::parse_basic_header({header_buffer, size});
    if (parsed.fault != zuk::format::HeaderFault::none) fatal_error("Bad archive header");
    const zuk::format::Header& p = parsed.header;
    // The main header must say it is one.  When it is damaged, the scan
    // passes over it and stops at the first file header; taken for the main
    // header, that entry would be left out of the run without a word.
    if (is_main && p.file_type != TYPE_MAIN_HEADER) fatal_error("Bad archive header");

    HeaderRecord& c = CurrentHeader;
    c.first_header_size = p.first_header_size;
    c.archiver_version = p.archiver_version;
    c.min_version = p.min_version;
    c.host_os = p.host_os;
    c.flags = p.flags;
    c.method = p.method;
    c.file_type = p.file_type;
    c.garble_modifier = p.garble_modifier;
    c.timestamp = p.timestamp;
    c.compressed_size = static_cast<std::int32_t>(p.compressed_size);
    c.original_size = static_cast<std::int32_t>(p.original_size);
    c.file_crc = p.file_crc;
    c.file_spec_position = p.file_spec_position;
    c.file_mode = p.file_mode;

    copy_text(c.name, NAME_SIZE, p.name);
    // Extraction must know: a file made under the cut name would be another file.
    c.name_cut = p.name.size() > NAME_SIZE - 1 ? 1 : 0;
    // Bit 7 for another host, then "/" as "\\" with the slash-paths flag.
    zuk::format::read_name_in_place(c.name, std::strlen(c.name), c.host_os, c.flags);
    // A position past the name points at its NUL padding: an empty name part.
    unsigned part = c.file_spec_position < NAME_SIZE ? c.file_spec_position : NAME_SIZE - 1;
    c.name_part = c.name + part;
    c.garbled = (c.flags & FLAG_GARBLED) ? 1 : 0;

    // The comment follows the full stored name, however much of it was kept.
    copy_text(c.comment, COMMENT_SIZE, p.comment);
    zuk::format::read_text_in_place(c.comment, std::strlen(c.comment), c.host_os);

    if (is_main && (c.flags & FLAG_SECURED)) {
        archive_secured = 1;
        envelope_position = c.file_crc;
    }

    // Extended headers: size, data, 4-byte trailer.  Our own Unix metadata
    // of a file header with its large-size extension, and the setup command
    // of the main header, are taken apart; every other one is passed over
    // unread.  A large entry's true sizes replace the base fields before the
    // Unix metadata is settled with them.
    forget_unix_metadata();
    forget_large_size();
    if (is_main) forget_setup_command();
    for (std::uint16_t ext = read_word(); ext != 0; ext = read_word())
        if (!(is_main ? take_setup_command(ext) : take_extended_header(ext)))
            seek_forward(static_cast<std::uint64_t>(ext) + 4);
    settle_large_size();
    settle_unix_metadata();
    return 1;
}

void skip_entry_data() {
    // A base size of 2^31 or more reads as negative; it is taken as the
    // unsigned count the header stores, so the skip always goes forward and
    // can never bring an earlier header round again.  A large entry's size
    // is never negative.
    const std::int64_t size = CurrentHeader.compressed_size;
    seek_forward(size < 0 ? static_cast<std::uint32_t>(size) : static_cast<std::uint64_t>(size));
}
