// The data path of one entry: stored copy or window decoder, ungarbling, the
// output sink with its CRC, the verdict, and the test command.
//
// On entry `archive_file` stands at the entry's first data byte and
// `compressed_size` holds the number of data bytes; both are consumed as the
// data is read.  Nothing is sought afterwards: the next header is read from
// wherever the data path leaves the stream.
#include "decode/data_path.h"

#include <cstring>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/header.h"
#include "archive/header_reader.h"
#include "decode/bit_input.h"
#include "decode/module_decoder.h"
#include "decode/progress.h"
#include "decode/read_ahead.h"
#include "decode/window_decoder.h"
#include "platform/console.h"
#include "platform/input_stream.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "state/options.h"
#include "state/run_state.h"

unsigned char*& window = module_decoder.window;

const char* password_cursor = "";
std::int64_t progress_total = 0;

const char* password_start() { return Options.password != nullptr ? Options.password : ""; }

// The decoder core's ungarbling (the password position runs on from
// `password_cursor`).
static void ungarble_block(unsigned char* data, unsigned length) {
    take_module_input();
    for (unsigned i = 0; i < length; ++i) data[i] = module_decoder.ungarble_byte(data[i]);
    give_back_module_input();
}

// The output sink.  The CRC covers the decoded bytes as they are, before a
// text file's 7-bit cut; the test command has no output file.
bool put_output_block(const unsigned char* data, std::uint16_t length) {
    crc_block(data, length);
    if (output_file == nullptr) return true;
    if (CurrentHeader.file_type == TYPE_TEXT && CurrentHeader.host_os != HOST_MSDOS) {
        // Text files made on other systems are cut to 7 bits, a piece at a
        // time; the text-mode file turns each line feed into a line end.
        unsigned char piece[4096];
        for (unsigned done = 0; done < length;) {
            const unsigned n = length - done < sizeof piece ? length - done : static_cast<unsigned>(sizeof piece);
            for (unsigned i = 0; i < n; ++i) piece[i] = data[done + i] & 0x7F;
            if (output_write(output_file, piece, n) < n) return false;
            done += n;
        }
        return true;
    }
    return output_write(output_file, data, length) >= length;
}

void write_output_block(const unsigned char* data, std::uint16_t length) {
    // Testing with the indicator off makes no host call while an entry is
    // copied: a break must still end the run within a block.
    deliver_pending_break();
    if (!put_output_block(data, length)) fatal_error("Can't write file!  Disk full?");
}

// Stored data moves in window-sized chunks through the window storage.
void copy_stored_data() {
    std::int64_t copied = 0;
    show_progress(0);
    while (CurrentHeader.compressed_size > 0) {
        std::uint16_t chunk = CurrentHeader.compressed_size < static_cast<std::int64_t>(WINDOW_SIZE)
                                  ? static_cast<std::uint16_t>(CurrentHeader.compressed_size)
                                  : static_cast<std::uint16_t>(WINDOW_SIZE);
        if (stream_read(archive_file, window, chunk) < chunk) fatal_error("Can't read file!  Damaged file?");
        if (CurrentHeader.garbled)
            ungarble_block(window, chunk);
        write_output_block(window, chunk);
        CurrentHeader.compressed_size -= chunk;
        copied += chunk;
        show_progress(copied);
    }
}

void process_entry_data() {
    crc_register = CRC_PRESET;
    con_printf("%10ld bytes, ", static_cast<long>(CurrentHeader.original_size));
    // A directory has no data: nothing is read and no progress is shown.
    bool intact = true;
    if (CurrentHeader.file_type != TYPE_DIRECTORY) {
        password_cursor = password_start();
        progress_total = CurrentHeader.original_size;
        // An entry a worker thread has decoded already goes to the sink
        // from memory, with the same blocks and reports.
        if (CurrentHeader.method != METHOD_STORED) {
            if (!take_decoded_ahead(&intact)) intact = decode_entry();
        } else {
            copy_stored_data();
        }
        show_progress(progress_total);
    }
    // A write error that shows only when the last buffered bytes go out, or
    // at the close, loses the file as surely as a short write: it must not
    // be called OK.
    if (output_file != nullptr && !finish_output(output_file)) fatal_error("Can't write file!  Disk full?");
    // The verdict overwrites the five-character progress field.  Data that
    // ran out before the entry's size was made fails whatever its CRC.
    if (intact && (crc_register ^ CRC_PRESET) == CurrentHeader.file_crc) {
        con_printf("OK   \n");
    } else {
        con_printf("Data error!\n");
        ++error_count;
    }
}

void report_skipped() {
    con_printf("Skipped %s\n", CurrentHeader.name);
    skip_entry_data();
}

bool refuse_if_encrypted() {
    if (!CurrentHeader.garbled || Options.ungarble) return false;
    con_printf("File is encrypted, ");
    report_skipped();
    return true;
}

bool test_entry() {
    if (refuse_if_encrypted()) return false;
    output_file = nullptr;
    con_printf("Testing %s\n", CurrentHeader.name);
    process_entry_data();
    return true;
}
