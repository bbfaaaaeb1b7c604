// The module's bit input over the decoder core: the current entry's bytes
// come from `archive_file`'s buffer, refilled by the stream, and
// `CurrentHeader` says how many remain and how they are garbled.
#include "decode/bit_input.h"

#include "archive/archive_file.h"
#include "archive/header.h"
#include "decode/data_path.h"
#include "decode/module_decoder.h"
#include "platform/input_stream.h"

static zuk::format::DecoderInput module_input;

bool next_stream_piece(zuk::format::DecoderInput& in) {
    const int c = refill_input(archive_file);
    if (c < 0) {
        in.next = in.end = archive_file.next;
        return false;
    }
    in.next = archive_file.next - 1;
    in.end = archive_file.end;
    return true;
}

// More of the stream once its buffer is used up, from where the decoder
// stands in it.
static bool refill_from_archive(zuk::format::DecoderInput& in) {
    archive_file.next = const_cast<unsigned char*>(in.next);
    return next_stream_piece(in);
}

void take_module_input() {
    zuk::format::DecoderInput& in = module_input;
    in.next = archive_file.next;
    in.end = archive_file.end;
    in.bytes_left = CurrentHeader.compressed_size;
    in.refill = refill_from_archive;
    in.garbled = CurrentHeader.garbled != 0;
    in.garble_modifier = CurrentHeader.garble_modifier;
    in.password = password_start();
    module_decoder.input = &in;
    module_decoder.password_cursor = password_cursor;
}

void give_back_module_input() {
    archive_file.next = const_cast<unsigned char*>(module_input.next);
    CurrentHeader.compressed_size = module_input.bytes_left;
    password_cursor = module_decoder.password_cursor;
}

void fill_bits(unsigned n) {
    take_module_input();
    module_decoder.fill_bits(n);
    give_back_module_input();
}

unsigned get_bits(unsigned n) {
    take_module_input();
    unsigned value = module_decoder.get_bits(n);
    give_back_module_input();
    return value;
}

void start_bit_input() {
    take_module_input();
    module_decoder.start_bit_input();
    give_back_module_input();
}
