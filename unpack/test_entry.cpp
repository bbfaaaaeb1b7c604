// The test mode: every selected entry decoded and checked, nothing written.
#include "unpack/entry_data.h"
#include "unpack/messages.h"
#include "unpack/progress_bar.h"
#include "unpack/run.h"
#include "unpack/stored_names.h"
#include "unpack/verdict.h"

namespace unpack {

namespace {

// Drops the decoded bytes and only moves the progress bar on by their number.
class CountingSink : public DataSink {
public:
    bool write(const unsigned char*, std::size_t size) override {
        advance_progress(size);
        return true;
    }
};

}  // namespace

// Decodes the entry into a CountingSink and lets data_problem() judge size and CRC-32. Without a
// password it returns with the data unread, and run() then skips to the next entry. A garbled
// directory entry asks for no password.
void test_entry(RunState& run, const EntryRecord& entry, const UnixFacts&, const std::string& name) {
    const ZukHeader& h = entry.header;
    std::string password;
    if (h.garbled() && !h.is_directory()) {
        const std::string* p = run.need_password();
        if (!p) {
            run.fail(name, "garbled, not tested without the password");
            return;
        }
        password = *p;
    }
    CountingSink sink;
    const DataResult r = read_entry_data(run.in, h, password, sink);
    // The sink error is 0 because CountingSink never refuses a write.
    const std::string problem = data_problem(r, h, run.in, 0);
    if (!problem.empty()) {
        run.fail_data(name, problem, r.outcome);
        return;
    }
    if (run.options.verbose) write_out(printable(name) + ": OK\n");
}

}  // namespace unpack
