// Reading a file's content for its entry, and the entry's data on its way to
// the output: shared by stored and compressed entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/host_files.h"
#include "pack/messages.h"
#include "pack/output_file.h"
#include "pack/progress.h"
#include "pack/source_walk.h"
#include "writer/archive_writer.h"
#include "writer/encoder.h"
#include "zuk/format/garble.h"

namespace pack {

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
            zuk::format::garble(scratch_.data(), size, password_, modifier_, written);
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
    std::uint32_t crc = 0;   // when asked for
};

// Reads the file to its end and hands every piece of content to `use`; with
// `report` the progress line follows the reading, with `checksum` the
// content's CRC-32 is taken.  A text file loses the CR of each CR LF, also
// when the two fall into different pieces.
template <typename Use>
Content read_content(FileReader& file, const SourceItem& item, std::vector<std::uint8_t>& buffer, bool report,
                     bool checksum, Use use) {
    static const std::uint8_t CR = '\r';
    Content c;
    std::uint64_t raw = 0;
    bool held_cr = false;  // a CR at the end of the last piece, not yet given out
    auto give = [&](const std::uint8_t* data, std::size_t size) {
        c.size += size;
        if (checksum) c.crc = zuk::crc32(data, size, c.crc ^ 0xFFFFFFFFu);
        use(data, size);
    };
    for (;;) {
        const std::size_t n = file.read(buffer.data(), buffer.size());
        raw += n;
        if (raw > MAX_ENTRY_SIZE) throw Failure(item.disk_path + " has grown past the largest size an entry can hold");
        if (n == 0) break;
        if (report) advance_progress(raw);
        std::size_t kept = n;
        if (item.text) {
            if (held_cr && buffer[0] != '\n') give(&CR, 1);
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
        if (kept > 0) give(buffer.data(), kept);
    }
    if (held_cr) give(&CR, 1);
    return c;
}

}  // namespace pack
