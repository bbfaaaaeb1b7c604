// The archive is walked as a reader walks it: the main header, then entry
// after entry up to the end marker, which must be the file's last bytes.
// A compressed entry whose segments were checked as they were written needs
// only its header compared with what the checks found.  The others are then
// checked side by side on a few threads, each with its own decoder and read
// buffer (entries are independent streams): stored data is ungarbled and
// summed; compressed data goes through zuk::format::Decoder, fed from the
// file in pieces through its refill hook, into a sink that sums what comes
// out.  The first entry in the archive's order that fails is the one
// reported.
#include "pack/verify.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "cli/security_check.h"
#include "format/crc32.h"
#include "format/decoder.h"
#include "format/header.h"
#include "pack/messages.h"
#include "pack/signals.h"
#include "writer/archive_writer.h"

namespace pack {

namespace {

constexpr std::size_t PIECE = 1 << 20;
// Enough for any header this tool writes, extended headers included.
constexpr std::size_t HEADER_READ = 128 * 1024;  // a main header with a setup command takes up to 68 KiB

struct Reader {
    const TempOutput& out;
    std::vector<std::uint8_t> piece = {};  // as large as the largest piece read so far
    std::uint64_t at = 0;    // file offset of the next piece
    std::uint64_t left = 0;  // bytes of the entry not yet read

    // Room for `n` bytes, at most PIECE.
    std::uint8_t* room(std::size_t n) {
        if (piece.size() < n) piece.resize(n);
        return piece.data();
    }
};

// The decoder's refill hook: the next piece of the entry's data.
bool refill(zuk::format::DecoderInput& in) {
    Reader& r = *static_cast<Reader*>(in.context);
    if (r.left == 0) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.left, PIECE));
    std::uint8_t* piece = r.room(n);
    r.out.read_at(r.at, piece, n);
    r.at += n;
    r.left -= n;
    in.next = piece;
    in.end = piece + n;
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

// What the check needs of an entry's header.
struct EntryToCheck {
    std::string name;
    std::uint64_t data_at = 0;
    std::uint8_t method = 0;
    bool garbled = false;
    std::uint8_t garble_modifier = 0;
    std::uint64_t compressed_size = 0;  // a large entry's true sizes (format/large_size.h)
    std::uint64_t original_size = 0;
    std::uint32_t file_crc = 0;
    const CheckedData* checked = nullptr;  // its segments' checks, when they ran
};

[[noreturn]] void mismatch(const std::string& what) {
    throw Failure("the archive read back is not what was written: " + what);
}

// The stored data's size and CRC-32 after ungarbling.
void check_stored(Reader& r, const EntryToCheck& h, const std::string& password) {
    std::uint32_t crc = zuk::format::CRC_PRESET;
    std::uint64_t done = 0;
    while (done < h.compressed_size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(h.compressed_size - done, PIECE));
        std::uint8_t* piece = r.room(n);
        r.out.read_at(h.data_at + done, piece, n);
        if (h.garbled) zuk::garble(piece, n, password, h.garble_modifier, done);
        crc = zuk::format::crc_update(crc, piece, n);
        done += n;
    }
    if (h.compressed_size != h.original_size || (crc ^ zuk::format::CRC_PRESET) != h.file_crc)
        mismatch(h.name + ": its stored bytes don't match the header's CRC-32");
}

void check_compressed(Reader& r, zuk::format::Decoder& decoder, const EntryToCheck& h,
                      const std::string& password) {
    zuk::format::DecoderInput in;
    in.bytes_left = static_cast<std::int64_t>(h.compressed_size);
    in.refill = refill;
    in.context = &r;
    in.garbled = h.garbled;
    in.garble_modifier = h.garble_modifier;
    in.password = password.c_str();
    r.at = h.data_at;
    r.left = h.compressed_size;
    SummingSink sink;
    const zuk::format::DecodeResult result =
        decoder.decode(in, static_cast<std::int64_t>(h.original_size), sink);
    if (result != zuk::format::DecodeResult::done) mismatch(h.name + ": its data doesn't decode");
    if (sink.size() != h.original_size || sink.crc() != h.file_crc)
        mismatch(h.name + ": its data decodes to other bytes than were packed");
}

// An entry checked segment by segment as it was written: what the checks
// found, and a header that says what the writer made.
void check_by_segments(const EntryToCheck& h) {
    const CheckedData& c = *h.checked;
    if (!c.fault.empty()) throw Failure(c.fault);
    if (c.verdict == zuk::SegmentVerdict::undecodable) mismatch(h.name + ": its data doesn't decode");
    if (c.verdict == zuk::SegmentVerdict::other_bytes || h.compressed_size != c.data_size ||
        h.original_size != c.content_size || h.file_crc != c.crc)
        mismatch(h.name + ": its data decodes to other bytes than were packed");
}

void check_envelope(const TempOutput& out, std::uint64_t envelope_at) {
    const cli::ReadAt read = [&out](std::uint64_t at, unsigned char* data, std::size_t size) -> std::size_t {
        if (at >= out.size()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, out.size() - at));
        out.read_at(at, data, n);
        return n;
    };
    const cli::SealCheck c = cli::check_seal(true, envelope_at, out.size(), read);
    if (c.verdict != cli::SealVerdict::digest_ok && c.verdict != cli::SealVerdict::signature_ok)
        mismatch("its " + cli::seal_text(c));
    if (c.position + c.envelope_size != out.size()) mismatch("bytes follow the security envelope");
}

// The entries' headers, in order, after checking that the walk over them
// ends at the end marker, the file's last bytes.
std::vector<EntryToCheck> walk_headers(const TempOutput& out, std::uint64_t archive_at,
                                       const std::vector<CheckedData>& checked) {
    std::map<std::uint64_t, const CheckedData*> by_data;
    for (const CheckedData& c : checked) by_data[c.data_at] = &c;
    std::size_t found = 0;
    std::vector<EntryToCheck> entries;
    std::vector<std::uint8_t> header(HEADER_READ);
    std::uint64_t at = archive_at;
    bool secured = false;
    std::uint64_t envelope_at = 0;
    for (bool main = true;; main = false) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - std::min(at, out.size()), HEADER_READ));
        out.read_at(at, header.data(), n);
        const zuk::format::HeaderFrameResult frame = zuk::format::parse_header_frame(std::span(header.data(), n));
        if (frame.fault != zuk::format::HeaderFault::none)
            mismatch(std::string("a header can't be read (") + zuk::format::header_fault_text(frame.fault) + ")");
        if (frame.end_marker) {
            if (main) mismatch("the main header is missing");
            // Only the security envelope may follow the end marker, and it
            // must seal the file as it is.
            if (at + frame.length != (secured ? envelope_at : out.size()))
                mismatch("bytes follow the end of the archive");
            if (found != by_data.size()) mismatch("the headers lead past entries that were written");
            if (secured) check_envelope(out, envelope_at);
            return entries;
        }
        at += frame.length;
        // The main header has no data (its size fields hold other things).
        if (main) {
            secured = (frame.header.flags & zuk::format::FLAG_SECURED) != 0;
            envelope_at = frame.header.file_crc;
            continue;
        }
        const zuk::format::Header& h = frame.header;
        const auto c = by_data.find(at);
        const CheckedData* checked_data = nullptr;
        if (c != by_data.end()) {
            ++found;
            if (h.method != zuk::format::METHOD_STORED) checked_data = c->second;
        }
        entries.push_back({std::string(h.name), at, h.method, zuk::format::is_garbled(h), h.garble_modifier,
                           h.compressed_size, h.original_size, h.file_crc, checked_data});
        at += h.compressed_size;
    }
}

}  // namespace

void verify_archive(const TempOutput& out, std::uint64_t archive_at, const std::string& password,
                    unsigned threads, const std::vector<CheckedData>& checked) {
    const std::vector<EntryToCheck> entries = walk_headers(out, archive_at, checked);
    std::vector<std::optional<std::string>> faults(entries.size());
    std::vector<std::size_t> to_read;  // the entries whose data is read here
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryToCheck& e = entries[i];
        if (e.method == zuk::format::METHOD_STORED || e.checked == nullptr) {
            to_read.push_back(i);
            continue;
        }
        try {
            check_by_segments(e);
        } catch (const std::exception& x) {
            faults[i] = x.what();
        }
    }
    std::atomic<std::size_t> next{0};
    auto check = [&] {
        if (to_read.empty()) return;
        Reader r{out};
        std::unique_ptr<zuk::format::Decoder> decoder;
        for (std::size_t k = next++; k < to_read.size(); k = next++) {
            const std::size_t i = to_read[k];
            try {
                const EntryToCheck& e = entries[i];
                if (e.method == zuk::format::METHOD_STORED) {
                    check_stored(r, e, password);
                    continue;
                }
                if (!decoder) decoder = std::make_unique<zuk::format::Decoder>();
                check_compressed(r, *decoder, e, password);
            } catch (const std::exception& e) {
                faults[i] = e.what();
            }
        }
    };
    const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), to_read.size());
    std::vector<std::thread> pool;
    try {
        const SignalsHeld held;  // the checkers never take them
        for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(check);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the rest of the work stays here.
    }
    check();
    for (std::thread& t : pool) t.join();
    for (const std::optional<std::string>& fault : faults)
        if (fault) throw Failure(*fault);
}

}  // namespace pack
