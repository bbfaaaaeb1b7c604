// The module's code-table steps: the core's, with bad data ending the run.
#include "decode/code_tables.h"

#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/module_decoder.h"
#include "state/run_state.h"

void bad_file_data() {
    if (CurrentHeader.garbled) sleep_seconds(5);
    fatal_error("Bad file data");
}

// Runs one step of the core on the module's input and ends the run when
// it found bad data.
template <typename Step>
static auto module_step(Step step) {
    take_module_input();
    // The fault stays in the decoder between steps, so it is cleared first; otherwise an earlier
    // one would be blamed on this step.
    module_decoder.fault = zuk::format::DecodeResult::done;
    auto result = step();
    give_back_module_input();
    // Tested after the input is handed back. `bad_file_data` does not return, so callers never see
    // the result of a step that found bad data.
    if (module_decoder.fault == zuk::format::DecodeResult::bad_data) bad_file_data();
    return result;
}

void read_small_lengths(unsigned nn, unsigned nbit, int special_index) {
    module_step([&] {
        module_decoder.read_small_lengths(nn, nbit, special_index);
        // A dummy value: `module_step` keeps the step's result in a variable, which can't be void.
        return 0;
    });
}

void read_litlen_lengths() {
    module_step([] {
        module_decoder.read_litlen_lengths();
        return 0;
    });
}

void build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                      std::uint16_t* table, unsigned table_size, CodeOrder& order) {
    module_step([&] {
        module_decoder.build_code_table(symbol_count, lengths, table_bits, table, table_size, order);
        return 0;
    });
}

unsigned lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                       const std::uint8_t* lengths) {
    return module_step([&] { return module_decoder.lookup_symbol(table, table_bits, symbol_count, lengths); });
}
