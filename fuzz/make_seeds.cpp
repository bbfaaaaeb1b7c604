// Writes the seed corpus of the fuzz targets: self-extractors (a small MZ
// stub or an ELF header, then an archive) made with our writer, together
// covering every kind of entry the module handles: stored, compressed (one
// block and many, long codes, matches across the window), garbled stored and
// compressed data (password "PASS"), directories, text files from MS-DOS and
// from another host, comments, an options line, extended headers, slash
// paths, attributes, a secured main header, an archive sealed with the
// security envelope, and the Unix metadata extension
// (files, directories, symbolic and hard links, and extensions that must be
// ignored).
//
// Usage: make_fuzz_seeds DIRECTORY
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <cstring>

#include <sodium.h>

#include "format/security_envelope.h"
#include "format/unix_metadata.h"
#include "writer/archive_writer.h"
#include "writer/encoder.h"

namespace {

using zuk::Archive;
using zuk::Bytes;
using zuk::Entry;

constexpr const char* PASSWORD = "PASS";

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Text with repeats near and far, so the coder finds matches of every reach.
Bytes sample_text(std::size_t size) {
    static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta\r\n", "eta "};
    Bytes out;
    unsigned state = 7;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* w = words[(state >> 16) % 7];
        for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<std::uint8_t>(*p));
    }
    return out;
}

Bytes binary_bytes(std::size_t size) {
    Bytes out(size);
    unsigned state = 99;
    for (auto& b : out) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

Entry entry(const std::string& name, Bytes content, std::uint8_t method = 0) {
    Entry e;
    e.header.name = name;
    e.header.method = method;
    e.header.timestamp = zuk::dos_timestamp(2024, 5, 17, 13, 45, 30);
    e.content = std::move(content);
    return e;
}

Entry directory(const std::string& name) {
    Entry e = entry(name, {});
    e.header.file_type = 3;
    e.header.file_mode = 0x10;
    return e;
}

Archive archive(std::vector<Entry> entries, const std::string& comment = "") {
    Archive a;
    a.main.name = "SEED.ZUK";
    a.main.comment = comment;
    a.main.timestamp = zuk::dos_timestamp(2025, 1, 2, 3, 4, 6);
    a.entries = std::move(entries);
    return a;
}

// A minimal 64-bit ELF header with no program or section headers: its image
// ends at byte 64, where the archive begins.
Bytes elf_stub() {
    Bytes h(64, 0);
    h[0] = 0x7F;
    h[1] = 'E';
    h[2] = 'L';
    h[3] = 'F';
    h[4] = 2;   // 64-bit
    h[5] = 1;   // little-endian
    h[6] = 1;   // version
    h[52] = 64;  // e_ehsize
    return h;
}

Bytes unix_extension(UnixKind kind, unsigned mode, const std::string& link = "", std::uint8_t flags = 0) {
    UnixMetadata m;
    m.kind = kind;
    m.flags = flags;
    m.mode = static_cast<std::uint16_t>(mode);
    m.mtime_seconds = 1700000000;
    m.mtime_nanoseconds = 5;
    m.link_length = static_cast<std::uint16_t>(link.size());
    std::memcpy(m.link, link.data(), link.size());
    Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    return data;
}

Entry with_unix(Entry e, Bytes extension) {
    e.header.extended_headers.push_back(std::move(extension));
    return e;
}

void write_seed(const std::string& dir, const std::string& name, const Bytes& stub, const Archive& a) {
    Bytes file = stub;
    Bytes body = zuk::archive_bytes(a);
    file.insert(file.end(), body.begin(), body.end());
    zuk::write_file(dir + "/" + name, file);
}

void write_seed(const std::string& dir, const std::string& name, const Archive& a) {
    write_seed(dir, name, zuk::mz_stub(64), a);
}

// The envelope's digest of a file without one: the SHA-256 tree over all of
// its bytes.
void tree_digest(const Bytes& file, unsigned char* out) {
    using namespace zuk::format;
    unsigned char header[ENVELOPE_TREE_HEADER_SIZE];
    crypto_hash_sha256_state top;
    crypto_hash_sha256_init(&top);
    crypto_hash_sha256_update(&top, header, tree_header(file.size(), header));
    for (std::uint64_t at = 0; at < file.size(); at += ENVELOPE_LEAF_SIZE) {
        const std::uint64_t n = std::min<std::uint64_t>(ENVELOPE_LEAF_SIZE, file.size() - at);
        unsigned char leaf[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(leaf, file.data() + at, n);
        crypto_hash_sha256_update(&top, leaf, sizeof leaf);
    }
    crypto_hash_sha256_final(&top, out);
}

// The archive behind a 64-byte MZ stub, sealed with DEVADE's envelope (its
// digest only) as devade-pack seals it.
void write_sealed_seed(const std::string& dir, const std::string& name, Archive a) {
    const Bytes stub = zuk::mz_stub(64);
    const std::size_t position = stub.size() + zuk::archive_bytes(a).size();
    a.main.flags |= 0x40;
    a.main.file_crc = static_cast<std::uint32_t>(position);
    Bytes file = stub;
    const Bytes body = zuk::archive_bytes(a);
    file.insert(file.end(), body.begin(), body.end());
    zuk::format::SecurityEnvelope e;
    tree_digest(file, e.digest);
    Bytes envelope(zuk::format::ENVELOPE_MAX_SIZE);
    envelope.resize(zuk::format::encode_envelope(e, envelope.data()));
    file.insert(file.end(), envelope.begin(), envelope.end());
    zuk::write_file(dir + "/" + name, file);
}

}  // namespace

// Seeds of the decoder target: three bytes of original size, a byte of
// entry flags (bit 0 garbled; the modifier in bits 2-7), the compressed bytes.
void write_decoder_seed(const std::string& dir, const std::string& name, const Bytes& content,
                        const zuk::EncoderOptions& options, bool garbled = false) {
    Bytes seed = {static_cast<std::uint8_t>(content.size()), static_cast<std::uint8_t>(content.size() >> 8),
                  static_cast<std::uint8_t>(content.size() >> 16), static_cast<std::uint8_t>(garbled ? 0x5 : 0)};
    Bytes data = zuk::encode(content, options);
    if (garbled) zuk::garble(data, "Pw7", 0x01);
    seed.insert(seed.end(), data.begin(), data.end());
    zuk::write_file(dir + "/" + name, seed);
}

void write_decoder_seeds(const std::string& dir) {
    write_decoder_seed(dir, "text", sample_text(5000), {});
    write_decoder_seed(dir, "window", sample_text(30000), {.block_symbols = 900});
    write_decoder_seed(dir, "skewed", sample_text(3000), {.skewed_codes = true});
    write_decoder_seed(dir, "literals", binary_bytes(400), {.literals_only = true});
    write_decoder_seed(dir, "garbled", sample_text(2000), {}, true);
    write_decoder_seed(dir, "zeros", Bytes(70000, 0), {});
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "--decoder") {
        write_decoder_seeds(argv[1]);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [--decoder]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    write_seed(dir, "empty", archive({}));
    write_seed(dir, "stored", archive({entry("README.TXT", bytes_of("Hello, world.\n"))}));
    write_seed(dir, "compressed", archive({entry("WORDS.TXT", sample_text(3000), 1)}));

    // Longer than the window, in many small blocks, and with long codes.
    Entry wide = entry("WIDE.DAT", sample_text(40000), 1);
    wide.encoder.block_symbols = 700;
    Entry skewed = entry("SKEWED.DAT", sample_text(2000), 1);
    skewed.encoder.skewed_codes = true;
    Entry literal = entry("LITERAL.BIN", binary_bytes(300), 1);
    literal.encoder.literals_only = true;
    write_seed(dir, "coding", archive({wide, skewed, literal}));

    Entry garbled_stored = entry("SECRET.TXT", bytes_of("for your eyes only\n"));
    garbled_stored.password = PASSWORD;
    garbled_stored.header.garble_modifier = 0x5A;
    Entry garbled_packed = entry("SECRET.DAT", sample_text(1500), 1);
    garbled_packed.password = PASSWORD;
    garbled_packed.header.garble_modifier = 0xC3;
    write_seed(dir, "garbled", archive({garbled_stored, garbled_packed}));

    // Directories, paths with either separator, a read-only MS-DOS file.
    Entry slashed = entry("DIR/SUB/NOTE.TXT", bytes_of("deep\n"));
    slashed.header.flags = 0x10;
    Entry backslashed = entry("DIR\\FILE.TXT", bytes_of("in DIR\n"));
    Entry read_only = entry("DIR\\RO.DAT", binary_bytes(40));
    read_only.header.file_mode = 0x21;
    write_seed(dir, "directories", archive({directory("DIR"), directory("DIR\\SUB"), slashed, backslashed, read_only}));

    // Text files: from MS-DOS (bit 7 kept, line feeds widened) and from UNIX
    // (bit 7 cleared); a binary file from another host.
    Entry dos_text = entry("DOS.TXT", bytes_of("line one\nline two \xE9\n"));
    dos_text.header.file_type = 1;
    Entry unix_text = entry("UNIX.TXT", bytes_of("caf\xC3\xA9\nend\n"), 1);
    unix_text.header.file_type = 1;
    unix_text.header.host_os = 2;
    Entry amiga_binary = entry("AMIGA.BIN", binary_bytes(64));
    amiga_binary.header.host_os = 3;
    write_seed(dir, "text", archive({dos_text, unix_text, amiga_binary}));

    // Comments: on the archive (with an escape byte) and on entries; an
    // options line ahead of the archive comment.
    Entry commented = entry("NOTES.TXT", bytes_of("notes\n"), 1);
    commented.header.comment = "An entry comment.\n";
    write_seed(dir, "comments", archive({commented}, "Archive comment \x1b[1mbold\x1b[0m\r\n"));
    write_seed(dir, "options_line", archive({entry("A.TXT", bytes_of("a\n")), entry("B.TXT", bytes_of("b\n"), 1)},
                                            "}}-x -y -gPASS *.TXT\nShown after the options.\n"));
    write_seed(dir, "options_list", archive({entry("C.TXT", bytes_of("c\n"))}, "}}-v\n"));

    // Extended headers on the main header and on an entry; a secured main
    // header; a header with a longer fixed part.
    Archive extended = archive({entry("EXT.TXT", bytes_of("extended\n"), 1)});
    extended.main.extended_headers = {bytes_of("MAINEXT")};
    extended.main.flags = 0x40;
    extended.main.file_crc = 0x1234;
    extended.entries[0].header.extended_headers = {bytes_of("one"), bytes_of("second extension")};
    extended.entries[0].header.first_header_size = 34;
    extended.entries[0].header.host_data = {1, 2, 3, 4, 5, 6};
    write_seed(dir, "extended", extended);
    write_sealed_seed(dir, "sealed", archive({entry("SEALED.TXT", bytes_of("sealed\n"), 1)}));

    // The Unix metadata: a directory without write permission and its
    // contents, a linked file and its hard link (also one to a file never
    // extracted), symbolic links inside and outside, one that later entries
    // try to pass through or replace, and extensions that must be ignored.
    Bytes version2 = unix_extension(UnixKind::file, 0700);
    version2[8] = 2;
    Entry unix_link = with_unix(entry("BIN\\LINK", bytes_of("tool")), unix_extension(UnixKind::symlink, 0777, "tool"));
    Entry outside = with_unix(entry("OUT", bytes_of("/tmp")), unix_extension(UnixKind::symlink, 0777, "/tmp"));
    Entry dir_entry = with_unix(directory("BIN"), unix_extension(UnixKind::directory, 0500));
    write_seed(dir, "unix", archive({dir_entry, with_unix(entry("BIN\\tool", sample_text(500), 1),
                                                  unix_extension(UnixKind::file, 04755, "", UNIX_FLAG_LINKED)),
                                      unix_link, with_unix(entry("HARD", {}), unix_extension(UnixKind::hard_link, 0755, "BIN\\tool")),
                                      with_unix(entry("LOST", {}), unix_extension(UnixKind::hard_link, 0644, "NOWHERE")),
                                      outside, entry("OUT\\INTO.TXT", bytes_of("into\n")), entry("OUT", bytes_of("over\n")),
                                      with_unix(entry("V2.TXT", bytes_of("v2\n")), version2),
                                      with_unix(entry("MISFIT", bytes_of("data")), unix_extension(UnixKind::symlink, 0777, "else"))}));

    // Names that must not be extracted: outside the target directory, a
    // path longer than any that fits, and one through the symbolic link the
    // harness keeps in the run's directory.
    Entry up = entry("..\\UP.TXT", bytes_of("up\n"));
    Entry absolute = entry("\\ROOT.TXT", bytes_of("root\n"));
    Entry drive = entry("C:DRIVE.TXT", bytes_of("drive\n"));
    Entry climbing = entry("DIR/../CLIMB.TXT", bytes_of("climb\n"));
    climbing.header.flags = 0x10;
    Entry long_name = entry(std::string(250, 'L') + "\\" + std::string(250, 'M') + ".TXT", bytes_of("long\n"));
    Entry linked = entry("LINK\\THROUGH.TXT", bytes_of("through\n"));
    write_seed(dir, "unsafe", archive({up, absolute, drive, climbing, long_name, linked, entry("SAFE.TXT", bytes_of("ok\n"))}));

    // Options lines that ask for the install directory, quiet mode, ANSI
    // comments and the existing-file rules.
    write_seed(dir, "options_install", archive({entry("I.TXT", bytes_of("i\n"))}, "}}-y -b\n"));
    write_seed(dir, "options_quiet", archive({entry("Q.TXT", bytes_of("q\n"))}, "}}-x -y -* -a\n\x1b[0m"));
    write_seed(dir, "options_rules", archive({entry("R.TXT", bytes_of("r\n"))}, "}}-x -f -n -u -c -m -o -w\n"));

    // The same archive behind an ELF image, and behind an image followed by
    // bytes the scan has to pass over.
    Archive mixed = archive({directory("PKG"), entry("PKG\\SETUP.INI", bytes_of("[setup]\nx=1\n")),
                             entry("PKG\\DATA.BIN", binary_bytes(500), 1), garbled_stored},
                            "Mixed archive.\n");
    write_seed(dir, "elf", elf_stub(), mixed);
    Bytes junk = zuk::mz_stub(64);
    Bytes filler = bytes_of("junk \x60 before \x60\xEA the archive");
    junk.insert(junk.end(), filler.begin(), filler.end());
    write_seed(dir, "scan", junk, mixed);
    return 0;
}
