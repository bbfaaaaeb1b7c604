/*
 * Turns an EntrySpec into something to decode, by one of two routes: the globals `archive_file`
 * and `CurrentHeader`, or a DecoderInput refilled piece by piece. Both put `stored` and `after` in
 * one buffer, so a position shows whether decoding ran on into the bytes behind the entry. The
 * password is shared state in `Options` and must be set before a MemoryInput is built, which picks
 * it up then. The decode functions join such an input to a recording sink and copy what both hold
 * into a Decoded.
 */
#include "tests/support/decode_fixtures.h"

#include <cstdio>
#include <cstring>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/data_path.h"
#include "decode/module_decoder.h"
#include "platform/input_stream.h"
#include "state/options.h"
#include "state/run_state.h"

namespace test_support {

namespace {

// `Options.password` is a bare pointer, so the string behind it has to outlive the call that set
// it.
std::string& password_storage() {
    static std::string storage;
    return storage;
}

zuk::Bytes joined(const EntrySpec& spec) {
    zuk::Bytes bytes = spec.stored;
    bytes.insert(bytes.end(), spec.after.begin(), spec.after.end());
    return bytes;
}

// Any negative size means the length of `stored`; an explicit 0 is kept. A count of 4 with 10
// stored bytes stays 4, though all 10 are still in the buffer.
std::int32_t count_of(const EntrySpec& spec) {
    return spec.compressed_size >= 0 ? spec.compressed_size : static_cast<std::int32_t>(spec.stored.size());
}

}  // namespace

void set_password(const std::string& password) {
    password_storage() = password;
    Options.password = password_storage().c_str();
    Options.ungarble = password.empty() ? 0 : 1;
}

void reset_decode_state() {
    Options = OptionsRecord{};
    Options.target_dir = "";
    Options.command = 'T';
    Options.no_indicator = 1;
    set_password("");
    // Taken after set_password, because assigning the string may move its characters and leave an
    // older cursor dangling.
    password_cursor = Options.password;
    output_file = nullptr;
    output_name[0] = '\0';
    error_count = 0;
    progress_total = 0;
    make_crc_table();
    module_decoder.clear_window();
    std::snprintf(own_path, sizeof own_path, "%s", "SETUP.EXE");
    own_name = own_path;
}

OpenedEntry::OpenedEntry(const EntrySpec& spec) : bytes_(joined(spec)) {
    archive_file = InputStream{};
    // The stream points into `bytes_`, which is why the object can't be copied and the destructor
    // resets the stream before the bytes are freed. `CurrentHeader` is left as it is.
    archive_file.buffer = bytes_.data();
    archive_file.capacity = bytes_.size();
    archive_file.next = bytes_.data();
    archive_file.end = bytes_.data() + bytes_.size();

    HeaderRecord& h = CurrentHeader;
    h = HeaderRecord{};
    h.method = static_cast<std::uint16_t>(spec.method);
    h.file_type = static_cast<std::uint16_t>(spec.file_type);
    h.host_os = static_cast<std::uint8_t>(spec.host_os);
    // The flag bit and the separate `garbled` field are set together so that code reading either
    // one sees the same answer.
    h.flags = spec.garbled ? 0x01 : 0x00;
    h.garbled = spec.garbled ? 1 : 0;
    h.garble_modifier = spec.modifier;
    h.compressed_size = count_of(spec);
    h.original_size = spec.original_size;
    h.file_crc = spec.file_crc;
    std::snprintf(h.name, sizeof h.name, "%s", spec.name.c_str());
    h.name_part = h.name;
}

OpenedEntry::~OpenedEntry() { archive_file = InputStream{}; }

std::int64_t OpenedEntry::position() const { return stream_tell(archive_file); }

MemoryInput::MemoryInput(const EntrySpec& spec, std::size_t piece) : bytes_(joined(spec)), piece_(piece) {
    // Starts with an empty range, then the refill at the end hands out the first piece. With no
    // bytes at all the range stays empty.
    in_.next = in_.end = bytes_.data();
    in_.bytes_left = count_of(spec);
    in_.refill = refill;
    in_.context = this;
    in_.garbled = spec.garbled;
    in_.garble_modifier = spec.modifier;
    in_.password = password_start();
    refill(in_);
}

bool MemoryInput::refill(zuk::format::DecoderInput& in) {
    auto* self = static_cast<MemoryInput*>(in.context);
    // With 20 bytes and a piece of 8, the calls hand out 8, 8 and 4, then return false and leave
    // the range alone. The bytes of `after` are handed out too; only `bytes_left` marks where the
    // entry ends.
    const std::size_t piece = std::min(self->piece_, self->bytes_.size() - self->handed_);
    if (piece == 0) return false;
    in.next = self->bytes_.data() + self->handed_;
    in.end = in.next + piece;
    self->handed_ += piece;
    return true;
}

// All pieces lie in one buffer, so the distance from its start counts the bytes taken across
// refills.
std::int64_t MemoryInput::position() const { return in_.next - bytes_.data(); }

bool RecordingSink::write(const unsigned char* data, std::size_t length) {
    // Counted and logged before the failure test: with `fail_write` 2, the second write appears in
    // `events` but its bytes are missing from `output`.
    ++writes_;
    events.push_back("write " + std::to_string(length));
    if (writes_ >= fail_write) return false;
    output.insert(output.end(), data, data + length);
    return true;
}

void RecordingSink::progress_report(std::int32_t produced) {
    reports.push_back(produced);
    events.push_back("progress " + std::to_string(produced));
}

Decoded decode_from_memory(const EntrySpec& spec, std::size_t piece) {
    MemoryInput input(spec, piece);
    RecordingSink sink;
    Decoded d;
    d.result = module_decoder.decode_entry(input.input(), spec.original_size, sink);
    d.output = sink.output;
    d.crc = zuk::crc32(sink.output);
    d.progress = sink.reports;
    d.events = sink.events;
    d.compressed_left = input.input().bytes_left;
    d.position = input.position();
    d.out_pos = module_decoder.out_pos;
    return d;
}

Decoded decode_with(zuk::format::Decoder& decoder, const EntrySpec& spec, const char* password, std::size_t piece) {
    MemoryInput input(spec, piece);
    // Replaces the password taken from `Options`. The piece already handed out is still raw, so
    // this is early enough, but the caller's string must last until the decoding ends.
    input.input().password = password;
    RecordingSink sink;
    Decoded d;
    d.result = decoder.decode(input.input(), spec.original_size, sink);
    d.output = sink.output;
    d.crc = zuk::crc32(sink.output);
    d.progress = sink.reports;
    d.events = sink.events;
    d.compressed_left = static_cast<std::int32_t>(input.input().bytes_left);
    d.position = input.position();
    return d;
}

}  // namespace test_support
