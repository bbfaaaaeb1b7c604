// -O: the data of each selected file, one after another, on standard output
// (as tar -O and unzip -p give it).  Nothing is written to disk; directories
// and links have no data of their own and give nothing.
#include "unpack/entry_data.h"
#include "unpack/messages.h"
#include "unpack/progress_bar.h"
#include "unpack/run.h"
#include "unpack/stored_names.h"
#include "unpack/verdict.h"

namespace unpack {

namespace {

// Standard output is written through at every block, so that a reader that
// went away (a pager quit early) stops the decoding at once.  A text file
// from a host other than MS-DOS gets bit 7 cleared, as on disk.
class StdoutSink : public DataSink {
public:
    explicit StdoutSink(bool strip) : strip_(strip) {}
    bool write(const unsigned char* data, std::size_t size) override {
        advance_progress(size);
        std::string block(reinterpret_cast<const char*>(data), size);
        if (strip_)
            for (auto& c : block) c = static_cast<char>(c & 0x7F);
        write_out(block);
        return flush_out();
    }

private:
    bool strip_;
};

}  // namespace

void stdout_entry(RunState& run, const EntryRecord& entry, const UnixFacts& facts, const std::string& name) {
    const ZukHeader& h = entry.header;
    const bool directory = facts.present ? facts.kind == EntryKind::directory : h.is_directory();
    if (directory || (facts.present && facts.kind != EntryKind::file)) return;
    std::string password;
    if (h.garbled()) {
        const std::string* p = run.need_password();
        if (!p) {
            run.fail(name, "garbled, not written without the password");
            return;
        }
        password = *p;
    }
    if (run.options.verbose) report(name, "to standard output");
    StdoutSink sink(h.file_type == TYPE_TEXT && h.host_os != HOST_MSDOS);
    const DataResult r = read_entry_data(run.in, h, password, sink);
    if (r.outcome == DataOutcome::sink_failed) {
        // Said once at the end of the run, as for any output that failed.
        run.quit = true;
        return;
    }
    const std::string problem = data_problem(r, h, run.in, 0);
    if (!problem.empty()) {
        run.fail_data(name, problem, r.outcome);
        return;
    }
    ++run.done_files;
}

}  // namespace unpack
