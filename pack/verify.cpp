// The archive is walked as a reader walks it: the main header, then entry
// after entry up to the end marker, which must be the file's last bytes.
// Stored data is ungarbled and summed; compressed data goes through
// zuk::format::Decoder, fed from the file in pieces through its refill hook,
// into a sink that sums what comes out.
#include "pack/verify.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "format/crc32.h"
#include "format/decoder.h"
#include "format/header.h"
#include "pack/messages.h"
#include "writer/archive_writer.h"

namespace pack {

namespace {

constexpr std::size_t PIECE = 1 << 20;
// Enough for any header this tool writes, extended headers included.
constexpr std::size_t HEADER_READ = 64 * 1024;

struct Reader {
    const TempOutput& out;
    std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(PIECE);
    std::uint64_t at = 0;    // file offset of the next piece
    std::uint64_t left = 0;  // bytes of the entry not yet read
};

// The decoder's refill hook: the next piece of the entry's data.
bool refill(zuk::format::DecoderInput& in) {
    Reader& r = *static_cast<Reader*>(in.context);
    if (r.left == 0) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.left, r.piece.size()));
    r.out.read_at(r.at, r.piece.data(), n);
    r.at += n;
    r.left -= n;
    in.next = r.piece.data();
    in.end = r.piece.data() + n;
    return true;
}

class SummingSink : public zuk::format::DecoderSink {
public:
    bool write(const unsigned char* data, std::size_t length) override {
        crc_ = zuk::format::crc_update(crc_, data, length);
        size_ += length;
        return true;
    }
    std::uint32_t crc() const { return crc_ ^ zuk::format::CRC_PRESET; }
    std::uint64_t size() const { return size_; }

private:
    std::uint32_t crc_ = zuk::format::CRC_PRESET;
    std::uint64_t size_ = 0;
};

std::string entry_name(const zuk::format::Header& h) { return std::string(h.name); }

[[noreturn]] void mismatch(const std::string& what) {
    throw Failure("the archive read back is not what was written: " + what);
}

// The stored data's size and CRC-32 after ungarbling.
void check_stored(Reader& r, const zuk::format::Header& h, const std::string& password) {
    std::uint32_t crc = zuk::format::CRC_PRESET;
    std::uint64_t done = 0;
    while (done < h.compressed_size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(h.compressed_size - done, PIECE));
        r.out.read_at(r.at + done, r.piece.data(), n);
        if (zuk::format::is_garbled(h)) zuk::garble(r.piece.data(), n, password, h.garble_modifier, done);
        crc = zuk::format::crc_update(crc, r.piece.data(), n);
        done += n;
    }
    if (h.compressed_size != h.original_size || (crc ^ zuk::format::CRC_PRESET) != h.file_crc)
        mismatch(entry_name(h) + ": its stored bytes don't match the header's CRC-32");
}

void check_compressed(Reader& r, zuk::format::Decoder& decoder, const zuk::format::Header& h,
                      const std::string& password) {
    constexpr std::uint32_t LARGEST = std::numeric_limits<std::int32_t>::max();
    // The decoder counts in 31 bits; a larger entry is checked by its header alone.
    if (h.compressed_size > LARGEST || h.original_size > LARGEST) return;
    zuk::format::DecoderInput in;
    in.bytes_left = static_cast<std::int32_t>(h.compressed_size);
    in.refill = refill;
    in.context = &r;
    in.garbled = zuk::format::is_garbled(h);
    in.garble_modifier = h.garble_modifier;
    in.password = password.c_str();
    r.left = h.compressed_size;
    SummingSink sink;
    const zuk::format::DecodeResult result =
        decoder.decode(in, static_cast<std::int32_t>(h.original_size), sink);
    if (result != zuk::format::DecodeResult::done) mismatch(entry_name(h) + ": its data doesn't decode");
    if (sink.size() != h.original_size || sink.crc() != h.file_crc)
        mismatch(entry_name(h) + ": its data decodes to other bytes than were packed");
}

}  // namespace

void verify_archive(const TempOutput& out, std::uint64_t archive_at, const std::string& password) {
    Reader r{out};
    std::vector<std::uint8_t> header(HEADER_READ);
    const auto decoder = std::make_unique<zuk::format::Decoder>();
    std::uint64_t at = archive_at;
    for (bool main = true;; main = false) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - std::min(at, out.size()), HEADER_READ));
        out.read_at(at, header.data(), n);
        const zuk::format::HeaderFrameResult frame = zuk::format::parse_header_frame(std::span(header.data(), n));
        if (frame.fault != zuk::format::HeaderFault::none)
            mismatch(std::string("a header can't be read (") + zuk::format::header_fault_text(frame.fault) + ")");
        if (frame.end_marker) {
            if (main) mismatch("the main header is missing");
            if (at + frame.length != out.size()) mismatch("bytes follow the end of the archive");
            return;
        }
        at += frame.length;
        // The main header has no data (its size fields hold other things).
        if (main) continue;
        const zuk::format::Header& h = frame.header;
        r.at = at;
        if (h.method == zuk::format::METHOD_STORED) check_stored(r, h, password);
        else check_compressed(r, *decoder, h, password);
        at += h.compressed_size;
    }
}

}  // namespace pack
