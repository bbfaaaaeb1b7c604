// Finding the archive behind the load image, and reading its headers.
#include "archive/header_reader.h"

#include <cstring>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "archive/large_extension.h"
#include "archive/setup_extension.h"
#include "archive/unix_extension.h"
#include "format/header.h"
#include "format/stored_names.h"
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

// --- The end of the load image ----------------------------------------------

// An ELF executable (the module itself with an archive appended) ends at the
// largest end of its program headers, section contents and section header
// table.  Fields are read in the byte order the file declares.
static bool elf_big_endian;

static std::uint64_t read_elf(unsigned size) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        std::uint64_t b = read_byte();
        v = elf_big_endian ? (v << 8) | b : v | b << (8 * i);
    }
    return v;
}

static std::uint64_t elf_image_end() {
    seek_to(4);
    bool is64 = read_byte() == 2;  // EI_CLASS: 1 = 32-bit, 2 = 64-bit
    elf_big_endian = read_byte() == 2;  // EI_DATA: 2 = big-endian
    unsigned word = is64 ? 8 : 4;
    seek_to(is64 ? 32 : 28);
    std::uint64_t phoff = read_elf(word);
    std::uint64_t shoff = read_elf(word);
    read_elf(4);  // e_flags
    read_elf(2);  // e_ehsize
    std::uint64_t phentsize = read_elf(2);
    std::uint64_t phnum = read_elf(2);
    std::uint64_t shentsize = read_elf(2);
    std::uint64_t shnum = read_elf(2);

    std::uint64_t end = is64 ? 64 : 52;
    auto extend = [&end](std::uint64_t offset, std::uint64_t size) {
        std::uint64_t e = offset + size;
        if (e >= offset && e > end) end = e;  // an overflowing claim adds nothing
    };
    extend(phoff, phnum * phentsize);
    extend(shoff, shnum * shentsize);
    for (std::uint64_t i = 0; i < phnum; ++i) {
        // p_offset and p_filesz: 32-bit at 4 and 16, 64-bit at 8 and 32.
        seek_to(static_cast<std::int64_t>(phoff + i * phentsize + (is64 ? 8 : 4)));
        std::uint64_t offset = read_elf(word);
        seek_to(static_cast<std::int64_t>(phoff + i * phentsize + (is64 ? 32 : 16)));
        extend(offset, read_elf(word));
    }
    for (std::uint64_t i = 0; i < shnum; ++i) {
        // sh_type at 4; sh_offset and sh_size: 32-bit at 16 and 20, 64-bit at 24 and 32.
        seek_to(static_cast<std::int64_t>(shoff + i * shentsize + 4));
        std::uint64_t type = read_elf(4);
        seek_to(static_cast<std::int64_t>(shoff + i * shentsize + (is64 ? 24 : 16)));
        std::uint64_t offset = read_elf(word);
        std::uint64_t size = read_elf(word);
        if (type != 8) extend(offset, size);  // SHT_NOBITS occupies no file space
    }
    return end;
}

void skip_load_image() {
    seek_to(0);
    unsigned char magic[4];
    std::size_t n = stream_read(archive_file, magic, 4);
    if (n == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
        std::uint64_t end = elf_image_end();
        seek_to(end > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                             : static_cast<std::int64_t>(end));
        return;
    }
    // MZ: the word at 2 counts the bytes in the last 512-byte page, the word
    // at 4 the pages; the image ends at (pages - 1) * 512 + last, in 32 bits.
    seek_to(2);
    std::uint32_t last_page = read_word();
    std::uint32_t pages = read_word();
    seek_to((pages - 1u) * 512u + last_page);
}

// --- Scanning for the first header ------------------------------------------

static bool candidate_is_valid() {
    std::uint16_t size = read_word();
    if (size > MAX_HEADER_SIZE) return false;
    crc_register = CRC_PRESET;
    read_block_crc(header_buffer, size);
    std::uint32_t stored = read_dword();
    return stored == (crc_register ^ CRC_PRESET);
}

void find_archive_header() {
    std::int64_t pos = stream_tell(archive_file);
    if (pos >= SCAN_LIMIT) return;
    for (;;) {
        seek_to(pos);
        unsigned b = read_byte();
        // Look for the id 0x60 0xEA; b is always the byte at pos.
        bool found = false;
        while (pos < SCAN_LIMIT) {
            if (b != 0x60) {
                b = read_byte();
                ++pos;
                continue;
            }
            b = read_byte();
            if (b == 0xEA) {
                found = true;
                break;
            }
            ++pos;
        }
        if (!found) fatal_error("Bad archive header");
        if (candidate_is_valid()) {
            seek_to(pos);
            return;
        }
        // A false id: resume one byte after its 0x60.
        ++pos;
        if (pos >= SCAN_LIMIT) fatal_error("Bad archive header");
    }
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
