// The module's window decoder over the decoder core: the entry is the one
// `CurrentHeader` describes, read from `archive_file`; the sink is the
// module's output sink with its CRC, and progress goes to the display.
#include "decode/window_decoder.h"

#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/code_tables.h"
#include "decode/data_path.h"
#include "decode/fast_path.h"
#include "decode/module_decoder.h"
#include "decode/progress.h"
#include "platform/process.h"
#include "state/run_state.h"

using zuk::format::DecodeResult;

namespace {

// The output sink of the data path.  The display reads the entry's count of
// bytes not taken, so it is brought up to date first.  A break pending is
// delivered when a block is about to go out, so that a huge entry that makes
// no other host call still ends within a block.
class ModuleSink final : public zuk::format::DecoderSink {
public:
    bool write(const unsigned char* data, std::size_t length) override {
        return put_output_block(data, static_cast<std::uint16_t>(length));
    }
    void progress(std::int64_t done, std::int64_t bytes_left) override {
        CurrentHeader.compressed_size = bytes_left;
        show_progress(done);
    }
    bool interrupted() override {
        deliver_pending_break();
        return false;
    }
};

ModuleSink module_sink;

// Runs one step of the core on the module's input and sink.
template <typename Step>
auto module_step(Step step) {
    take_module_input();
    module_decoder.sink = &module_sink;
    module_decoder.original_size = CurrentHeader.original_size;
    module_decoder.fault = DecodeResult::done;
    auto result = step();
    give_back_module_input();
    end_on(module_decoder.fault);
    return result;
}

}  // namespace

// The module's endings for what stopped a step or the decoding.
void end_on(DecodeResult result) {
    switch (result) {
        case DecodeResult::bad_data: bad_file_data();
        case DecodeResult::sink_failed: fatal_error("Can't write file!  Disk full?");
        case DecodeResult::interrupted: deliver_pending_break(); break;
        case DecodeResult::done:
        case DecodeResult::ran_out: break;
    }
}

bool decode_entry() {
    take_module_input();
    DecodeResult result = module_decoder.decode_entry(*module_decoder.input, CurrentHeader.original_size, module_sink);
    give_back_module_input();
    end_on(result);
    return result != DecodeResult::ran_out;
}

bool decode_fast() {
    return module_step([] { return module_decoder.decode_fast(); });
}
