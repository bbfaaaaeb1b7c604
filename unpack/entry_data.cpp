/*
 * Turns one entry's data into output bytes by copying stored data here or handing compressed data
 * to decode_compressed(). Both paths write through a CheckedSink, which updates the CRC-32 and
 * byte count before passing each block to the caller's sink. The input advances as data is taken,
 * so entries read from one InputFile follow its position.
 */
#include "unpack/entry_data.h"

#include <algorithm>
#include <vector>

#include "format/crc32.h"
#include "unpack/compressed_data.h"

namespace unpack {

// Each key byte wraps at 256: password byte 97 with modifier 200 gives 297, kept as 41.
Ungarbler::Ungarbler(const std::string& password, std::uint8_t modifier) {
    for (char c : password) keys_.push_back(static_cast<char>(static_cast<unsigned char>(c) + modifier));
}

// next_ survives between calls, so an entry may be ungarbled in pieces of any size, provided they
// come in order.
void Ungarbler::apply(unsigned char* data, std::size_t size) {
    if (keys_.empty()) return;
    const std::size_t length = keys_.size();
    for (std::size_t i = 0; i < size; ++i) {
        data[i] ^= static_cast<unsigned char>(keys_[next_]);
        if (++next_ == length) next_ = 0;
    }
}

namespace {

// The sink as the data path sees it: the CRC-32 and the count of what went
// through, then the caller's sink.
class CheckedSink : public DataSink {
public:
    explicit CheckedSink(DataSink& out) : out_(out) {}
    bool write(const unsigned char* data, std::size_t size) override {
        crc_ = crc_update(crc_, data, size);
        produced_ += size;
        return out_.write(data, size);
    }
    // The second XOR undoes the preset, so an entry that produced nothing has CRC 0.
    DataResult result(DataOutcome outcome) const { return {outcome, crc_ ^ CRC_PRESET, produced_}; }

private:
    DataSink& out_;
    std::uint32_t crc_ = CRC_PRESET;
    std::uint64_t produced_ = 0;
};

constexpr std::size_t STORED_CHUNK = 256 * 1024;

DataOutcome copy_stored(InputFile& in, std::uint64_t size, Ungarbler& ungarble, DataSink& sink) {
    std::vector<unsigned char> chunk;
    while (size > 0) {
        InputFile::Span s = in.available();
        // Bytes are still owed here, so an empty span means the input failed or ended too early.
        if (s.size == 0) return in.error() ? DataOutcome::read_error : DataOutcome::truncated;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.size, size));
        if (ungarble.active()) {
            // Ungarbled into a copy: the input's buffer is not ours to change.
            chunk.assign(s.data, s.data + std::min(n, STORED_CHUNK));
            // Only the bytes copied are consumed; a longer span is finished on later rounds.
            ungarble.apply(chunk.data(), chunk.size());
            in.consume(chunk.size());
            size -= chunk.size();
            if (!sink.write(chunk.data(), chunk.size())) return DataOutcome::sink_failed;
            continue;
        }
        in.consume(n);
        size -= n;
        if (!sink.write(s.data, n)) return DataOutcome::sink_failed;
    }
    return DataOutcome::done;
}

}  // namespace

DataResult read_entry_data(InputFile& in, const ZukHeader& header, const std::string& password, DataSink& sink,
                           zuk::format::Decoder* decoder) {
    CheckedSink checked(sink);
    if (header.is_directory()) return checked.result(DataOutcome::done);
    // An empty password leaves the ungarbler without keys, and copy_stored() then passes the
    // input's buffer straight to the sink.
    Ungarbler ungarble(header.garbled() ? password : std::string(), header.garble_modifier);
    // The copy runs as the argument, so result() sees the final CRC and count.
    if (header.method == METHOD_STORED)
        return checked.result(copy_stored(in, header.compressed_size, ungarble, checked));
    return checked.result(decode_compressed(in, header, header.garbled() ? password : std::string(), checked,
                                                   decoder ? *decoder : shared_decoder()));
}

}  // namespace unpack
