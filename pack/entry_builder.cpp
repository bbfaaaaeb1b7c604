// The header goes out first with its sizes and CRC still unknown, then the
// data as it is made; the header is written again in its place at the end.
// Its length doesn't depend on those fields, so nothing else moves.
//
// Compressed data can only be judged once it is complete: when it is no
// smaller than the content, the output is cut back to the data's start and
// the file is read a second time and stored.  That second reading must give
// the same bytes as the first.
#include "pack/entry_builder.h"

#include <cstring>
#include <random>
#include <vector>

#include "format/unix_metadata.h"

#include "pack/messages.h"
#include "pack/progress.h"
#include "writer/archive_writer.h"
#include "writer/encoder.h"

namespace pack {

namespace {

constexpr std::uint8_t HOST_MSDOS = 0;
constexpr std::uint8_t FLAG_GARBLED = 0x01;
constexpr std::uint8_t METHOD_STORED = 0;
constexpr std::uint8_t METHOD_COMPRESSED = 1;
constexpr std::uint8_t TYPE_BINARY = 0;
constexpr std::uint8_t TYPE_TEXT = 1;
constexpr std::uint8_t TYPE_DIRECTORY = 3;
constexpr std::uint16_t ATTR_READ_ONLY = 0x01;
constexpr std::uint16_t ATTR_DIRECTORY = 0x10;
constexpr std::uint16_t ATTR_ARCHIVE = 0x20;
constexpr std::size_t READ_PIECE = 256 * 1024;

// A fresh modifier per entry, so that two entries with the same start don't
// show the same garbled bytes.
std::uint8_t random_modifier() {
    static std::random_device device;
    return static_cast<std::uint8_t>(device());
}

// The entry's data on its way to the output: garbled, when there is a
// password, from the right password position, and counted.
class DataSink : public zuk::ByteSink {
public:
    DataSink(TempOutput& out, const std::string& password, std::uint8_t modifier)
        : out_(out), password_(password), modifier_(modifier) {}

    void write(const std::uint8_t* data, std::size_t size) override {
        if (password_.empty()) {
            out_.write(data, size);
        } else {
            scratch_.assign(data, data + size);
            zuk::garble(scratch_.data(), size, password_, modifier_, written);
            out_.write(scratch_.data(), size);
        }
        written += size;
    }

    std::uint64_t written = 0;

private:
    TempOutput& out_;
    const std::string& password_;
    std::uint8_t modifier_;
    std::vector<std::uint8_t> scratch_;
};

// What one reading of the file gave.
struct Content {
    std::uint64_t size = 0;  // after CR LF became LF
    std::uint32_t crc = 0;
    bool complete = true;    // false: the reader was told to stop
};

// Reads the file to its end, hands every piece of content to `use` (which
// returns false to stop early), and counts and checksums it; with `report`
// the progress line follows the reading.  A text file
// loses the CR of each CR LF, also when the two fall into different pieces.
template <typename Use>
Content read_content(FileReader& file, const SourceItem& item, std::vector<std::uint8_t>& buffer, bool report,
                     Use use) {
    static const std::uint8_t CR = '\r';
    Content c;
    std::uint64_t raw = 0;
    bool held_cr = false;  // a CR at the end of the last piece, not yet given out
    auto give = [&](const std::uint8_t* data, std::size_t size) {
        c.size += size;
        c.crc = zuk::crc32(data, size, c.crc ^ 0xFFFFFFFFu);
        c.complete = use(data, size);
        return c.complete;
    };
    for (;;) {
        const std::size_t n = file.read(buffer.data(), buffer.size());
        raw += n;
        if (raw > MAX_ENTRY_SIZE) throw Failure(item.disk_path + " has grown past the largest size an entry can hold");
        if (n == 0) break;
        if (report) advance_progress(raw);
        std::size_t kept = n;
        if (item.text) {
            if (held_cr && buffer[0] != '\n' && !give(&CR, 1)) return c;
            held_cr = false;
            kept = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (buffer[i] == '\r') {
                    if (i + 1 == n) {
                        held_cr = true;
                        continue;
                    }
                    if (buffer[i + 1] == '\n') continue;
                }
                buffer[kept++] = buffer[i];
            }
        }
        if (kept > 0 && !give(buffer.data(), kept)) return c;
    }
    if (held_cr) give(&CR, 1);
    return c;
}

// The item's Unix metadata extension: its kind, all of its mode, its exact
// time and for a link what it is made from.
zuk::Bytes unix_extension(const SourceItem& item) {
    UnixMetadata m;
    m.kind = item.is_directory    ? UnixKind::directory
             : item.is_symlink    ? UnixKind::symlink
             : item.is_hard_link  ? UnixKind::hard_link
                                  : UnixKind::file;
    m.flags = item.linked ? UNIX_FLAG_LINKED : 0;
    m.mode = item.info.mode;
    m.mtime_seconds = item.info.mtime;
    m.mtime_nanoseconds = item.info.mtime_nanoseconds;
    if (item.link.size() > UNIX_SYMLINK_MAX) throw Failure(item.disk_path + ": the link is too long to store");
    m.link_length = static_cast<std::uint16_t>(item.link.size());
    std::memcpy(m.link, item.link.data(), item.link.size());
    zuk::Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    if (data.empty()) throw Failure(item.disk_path + ": its Unix metadata can't be stored");
    return data;
}

// A symbolic link as a binary file holding its target, or a hard link's
// later name as an empty file: what a reader without the extension writes.
EntrySizes write_link_entry(TempOutput& out, const SourceItem& item, zuk::HeaderFields& h) {
    const zuk::Bytes data = item.is_symlink ? zuk::Bytes(item.link.begin(), item.link.end()) : zuk::Bytes{};
    h.file_type = TYPE_BINARY;
    h.method = METHOD_STORED;
    h.file_mode = ATTR_ARCHIVE;
    const auto size = static_cast<std::uint32_t>(data.size());
    const zuk::Bytes header = zuk::encode_header(h, size, size, zuk::crc32(data));
    out.write(header.data(), header.size());
    out.write(data.data(), data.size());
    EntrySizes sizes;
    sizes.original_size = size;
    sizes.stored_size = size;
    return sizes;
}

}  // namespace

EntrySizes write_entry(TempOutput& out, const SourceItem& item, const EntrySettings& settings) {
    zuk::HeaderFields h;
    h.host_os = HOST_MSDOS;
    h.timestamp = item.timestamp;
    h.name = item.stored_name;
    if (settings.unix_metadata) h.extended_headers.push_back(unix_extension(item));
    if (item.is_symlink || item.is_hard_link) return write_link_entry(out, item, h);
    EntrySizes sizes;

    if (item.is_directory) {
        // No data and no password: a directory can always be made.
        h.file_type = TYPE_DIRECTORY;
        h.file_mode = ATTR_DIRECTORY;
        const zuk::Bytes header = zuk::encode_header(h, 0, 0, zuk::crc32(nullptr, 0));
        out.write(header.data(), header.size());
        return sizes;
    }

    FileReader file(item.disk_path, item.follow);
    h.file_type = item.text ? TYPE_TEXT : TYPE_BINARY;
    // Read-only is the one attribute a Linux file carries over; directories
    // never get it (it would mean nothing to MS-DOS).
    h.file_mode = ATTR_ARCHIVE | (item.info.owner_writable ? 0 : ATTR_READ_ONLY);
    if (!settings.password.empty()) {
        h.flags |= FLAG_GARBLED;
        h.garble_modifier = random_modifier();
    }

    const std::uint64_t header_at = out.size();
    const zuk::Bytes placeholder = zuk::encode_header(h, 0, 0, 0);
    out.write(placeholder.data(), placeholder.size());
    const std::uint64_t data_at = out.size();
    std::vector<std::uint8_t> buffer(READ_PIECE);

    Content content;
    bool compressed = false;
    if (settings.level > 0) {
        DataSink sink(out, settings.password, h.garble_modifier);
        zuk::EncoderOptions options;
        options.level = settings.level;
        zuk::Encoder encoder(sink, options);
        // Compressed data as long as the file was when opened can't be
        // smaller than the content: stop there.
        const std::uint64_t bound = file.size_at_open();
        content = read_content(file, item, buffer, true, [&](const std::uint8_t* data, std::size_t size) {
            encoder.feed(data, size);
            return sink.written < bound;
        });
        if (content.complete && content.size > 0) {
            encoder.finish();
            compressed = sink.written < content.size;
        }
    }
    if (!compressed) {
        const Content first = content;
        if (settings.level > 0) {
            out.cut(data_at);
            file.rewind();
        }
        DataSink sink(out, settings.password, h.garble_modifier);
        content = read_content(file, item, buffer, settings.level == 0,
                               [&](const std::uint8_t* data, std::size_t size) {
            sink.write(data, size);
            return true;
        });
        if (settings.level > 0 && first.complete && (first.size != content.size || first.crc != content.crc))
            throw Failure(item.disk_path + " changed while it was being packed");
    }
    if (file.changed()) throw Failure(item.disk_path + " changed while it was being packed");

    h.method = compressed ? METHOD_COMPRESSED : METHOD_STORED;
    sizes.original_size = static_cast<std::uint32_t>(content.size);
    sizes.stored_size = out.size() - data_at;
    const zuk::Bytes header = zuk::encode_header(h, static_cast<std::uint32_t>(sizes.stored_size),
                                                 sizes.original_size, content.crc);
    out.write_at(header_at, header.data(), header.size());
    return sizes;
}

}  // namespace pack
