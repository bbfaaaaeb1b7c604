#include "fuzz/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "archive/header_reader.h"
#include "archive/large_extension.h"
#include "archive/setup_extension.h"
#include "archive/unix_extension.h"
#include "commands/file_selection.h"
#include "commands/listing.h"
#include "commands/unix_extraction.h"
#include "decode/data_path.h"
#include "decode/module_decoder.h"
#include "driver/run.h"
#include "driver/setup_run.h"
#include "platform/process.h"
#include "state/options.h"
#include "state/run_state.h"

namespace fuzz_harness {

namespace fs = std::filesystem;

namespace {

constexpr const char* INPUT_NAME = "SETUP.EXE";
constexpr const char* INPUT_FROM_RUN = "../SETUP.EXE";
// Larger than any entry a seed holds, far below what a disk has.
constexpr rlim_t FILE_SIZE_LIMIT = 32u << 20;

// run/ lies this many directories below the scratch directory, so that a
// target directory of the options line that climbs out of run/ stays in the
// scratch directory should its check fail: 79 characters of "..\\" climb
// 26 levels.
constexpr int RUN_DEPTH = 28;

std::string scratch;  // the scratch directory, absolute
std::string parent;   // the directory that holds run/ and the input file
std::string run_dir;  // parent/run, the module's current directory

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

int home_fd = -1;  // the directory the fuzzer was started in

void remove_scratch() {
    if (scratch.empty()) return;
    if (::chdir("/") != 0) return;
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

void redirect(int fd, int flags) {
    int null_fd = ::open("/dev/null", flags);
    if (null_fd < 0 || ::dup2(null_fd, fd) < 0) fail("can't open /dev/null");
    ::close(null_fd);
}

}  // namespace

void prepare_process() {
    if (!scratch.empty()) return;
    // Memory is the fastest place for files written thousands of times a
    // second; TMPDIR or /tmp serve where there is no /dev/shm.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                       : tmp != nullptr && *tmp != '\0' ? tmp
                                                        : "/tmp";
    std::string templ = base + "/devade-fuzz-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) fail("can't make the scratch directory");
    scratch = name.data();
    parent = scratch;
    for (int i = 0; i < RUN_DEPTH; ++i) parent += "/d";
    run_dir = parent + "/run";
    std::error_code ec;
    fs::create_directories(run_dir, ec);
    if (ec) fail("can't make the scratch directory");
    home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_fd < 0) fail("can't open the current directory");
    std::atexit(remove_scratch);

    redirect(0, O_RDONLY);  // every question meets the end of input
    redirect(1, O_WRONLY);  // the module's output is of no interest, only its behaviour

    struct rlimit limit {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails like a full disk
}

InRunDirectory::InRunDirectory() {
    if (::chdir(run_dir.c_str()) != 0) fail("can't enter the scratch directory");
}

InRunDirectory::~InRunDirectory() {
    if (::fchdir(home_fd) != 0) fail("can't go back to the starting directory");
}

const char* write_input_file(const std::uint8_t* data, std::size_t size) {
    std::string path = parent + "/" + INPUT_NAME;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("can't write the input file");
    if (size != 0 && std::fwrite(data, 1, size, f) != size) fail("can't write the input file");
    if (std::fclose(f) != 0) fail("can't write the input file");
    return INPUT_FROM_RUN;
}

void clear_run_directory() {
    std::error_code ec;
    // Read-only files and directories must go too.
    for (auto it = fs::recursive_directory_iterator(run_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink(ec))  // a link made by a run may point anywhere
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    for (const auto& child : fs::directory_iterator(run_dir, ec)) fs::remove_all(child.path(), ec);
}

void check_scratch_directory() {
    std::error_code ec;
    std::string level = scratch;
    for (int i = 0; i < RUN_DEPTH; ++i, level += "/d") {
        for (const auto& child : fs::directory_iterator(level, ec))
            if (child.path().filename() != "d") fail("a run wrote outside its directory");
    }
    for (const auto& child : fs::directory_iterator(parent, ec)) {
        std::string name = child.path().filename().string();
        if (name != "run" && name != INPUT_NAME) fail("a run wrote outside its directory");
    }
}

void make_link_in_run_directory(const char* name) {
    // Pointing back into run/, it leads nowhere a run may not write anyway.
    if (::symlink(".", (run_dir + "/" + name).c_str()) != 0) fail("can't make the link");
}

void remove_link_in_run_directory(const char* name) {
    struct stat st {};
    const std::string path = run_dir + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0)
        fail("can't remove the link");
}

void check_run_directory_empty() {
    std::error_code ec;
    if (!fs::is_empty(run_dir, ec) || ec) fail("listing or testing left something on disk");
}

// Every global of the module, as the linker sees them; the test
// FuzzHarness.ListsEveryModuleGlobal compares this list with the built
// module (fuzz/check_module_globals.sh), so that a global added to the
// module must be added here, and reset below or set anew by every run:
//
// module globals:
//   Options
//   own_path
//   own_name
//   banner_shown
//   error_count
//   file_count
//   output_file
//   output_name
//   archive_file
//   CurrentHeader
//   archive_secured
//   envelope_position
//   crc_register
//   spec_list
//   total_original
//   total_compressed
//   password_cursor
//   progress_total
//   module_decoder
//   out_pos
//   produced
//   block_symbols_left
//   bit_buffer
//   held_byte
//   held_bits
//   window
//   litlen_lengths
//   litlen_table
//   small_lengths
//   small_table
//   node_left
//   node_right
//   litlen_order
//   small_order
//   fast_loops_use_bmi2
//   module_input
//   (anonymous namespace)::module_sink
//   crc_table
//   use_folding
//   archive_buffer
//   header_buffer
//   (anonymous namespace)::options_line
//   install_dir
//   add_file_specs()::default_spec
//   break_handler
//   break_ignored
//   break_pending
//   console_fd
//   (anonymous namespace)::stdout_is_terminal
//   (anonymous namespace)::write_error
//   current_unix_metadata
//   current_unix_metadata_valid
//   current_large_size
//   current_large_size_valid
//   (anonymous namespace)::extension_buffer
//   (anonymous namespace)::pending_directories
//   (anonymous namespace)::linked_files
//   (anonymous namespace)::made_directories
//   (anonymous namespace)::linked_index
//   (anonymous namespace)::last_made
//   (anonymous namespace)::last_made_path
//   (anonymous namespace)::last_made_start
//   (anonymous namespace)::start_length
//   (anonymous namespace)::directory_in_place
//   (anonymous namespace)::name_unprobed
//   (anonymous namespace)::have_openat2
//   (anonymous namespace)::kept
//   (anonymous namespace)::held
//   (anonymous namespace)::shared
//   (anonymous namespace)::spare_output_file
//   (anonymous namespace)::use_nameless
//   (anonymous namespace)::is_root
//   (anonymous namespace)::mask
//   (anonymous namespace)::new_temporary_name(char*)::counter
//   (anonymous namespace)::setup_buffer
//   (anonymous namespace)::setup_run
//   current_setup
//   current_setup_valid
//   fatal_trap
//   at_program_end
//   break_signal
//   break_from_terminal
//   (anonymous namespace)::pool
//   (anonymous namespace)::scan_piece
//   (anonymous namespace)::scan_piece_position
//   (anonymous namespace)::scan_piece_length
//   (anonymous namespace)::read_again_piece
// end of module globals
//
// Set anew by every run before use, so not reset here: crc_table and
// use_folding (made at start-up), the stream's buffers archive_buffer and
// header_buffer (filled before they are read), the options line and the
// install directory (read before use), the default specification "*.*"
// (never written), the
// module's decoder input and sink (taken in before each step; the sink has
// no state), the break state (run_contained clears it), the console's
// saved descriptor, terminal test and write error (the same for every run
// of the process: standard output is /dev/null), the Unix metadata's read
// buffer (filled before it is read), the start directory's length and
// whether a directory entry found its directory or was looked for (set
// for every entry extracted), whether the kernel has openat2 (the same for
// every run), the counter of temporary names (any value makes fresh
// names), the spare output file handle (made anew for each file), whether
// files can be made without a name, the user and umask (the same for every
// run of the process), and the shared directory descriptors (each let go
// by its last owner).  The Unix metadata kept, the lists of unix extraction (and the directory made last) and the
// directory that the walk beneath the start found last, with what the
// lookups of an entry hold about it, are put back by
// forget_unix_metadata and reset_unix_extraction.  The module's names for the decoder's state (bit_buffer to
// fast_loops_use_bmi2) are parts of module_decoder.  The setup command's
// read buffer is filled before it is read, and the signal's number and
// origin are written with each break; the setup command kept and the
// installer run's state are put back by forget_setup_command and
// forget_setup_run (at_program_end with it), and fatal_trap is set only inside the silent look at
// the archive.  The read-ahead's pool, the piece of the archive its scan reads
// and the piece read again after a worker's result (decode/read_ahead.cpp)
// are left out of the fuzz build, which runs on one thread.
// names).  The Unix metadata kept and the lists of unix extraction are put
// back by forget_unix_metadata and reset_unix_extraction, the large-size
// extension kept by forget_large_size.  The module's names for the decoder's state (bit_buffer to
// fast_loops_use_bmi2) are parts of module_decoder.
void reset_module_state() {
    // The driver's state: options, counters, the names, the output file.
    Options = OptionsRecord{};
    Options.password = "";
    Options.target_dir = "";
    std::memset(own_path, 0, sizeof own_path);
    own_name = own_path;
    banner_shown = 0;
    error_count = 0;
    file_count = 0;
    output_file = nullptr;
    std::memset(output_name, 0, sizeof output_name);

    // The archive side: the stream (left open by a fatal ending) and the
    // header record.
    if (archive_file.fd >= 0) close_input(archive_file);
    archive_file = InputStream{};
    CurrentHeader = HeaderRecord{};
    archive_secured = 0;
    envelope_position = 0;
    crc_register = 0;

    // The commands: the file specification list (its copies are on the heap)
    // and the listing totals.
    for (int i = 0; i < spec_list.count; ++i) std::free(spec_list.items[i]);
    spec_list = SpecList{};
    total_original = 0;
    total_compressed = 0;
    reset_unix_extraction();
    forget_unix_metadata();
    forget_setup_command();
    forget_setup_run();
    forget_large_size();

    // The data path and the decoder, as at process start (its window is
    // zeroed; the loops it runs are the processor's).
    password_cursor = "";
    progress_total = 0;
    module_decoder.~DecoderCore();
    new (&module_decoder) zuk::format::DecoderCore();
}

int run_entry(int (*entry)(int, char**), const char* argv0, unsigned long break_after) {
    reset_module_state();
    std::string name = argv0;
    char* argv[] = {name.data(), nullptr};
    int code = run_contained(entry, 1, argv, break_after);
    if (code != 0 && code != 1) fail("exit code other than 0 or 1");
    if (output_file != nullptr || output_name[0] != '\0') fail("an output file was left open");
    // Freed now rather than before the next run, so that the fuzzer's leak
    // check finds every allocation of an input paired with its release.
    reset_module_state();
    return code;
}

int run_module(const char* argv0, std::initializer_list<const char*> args, unsigned long break_after) {
    reset_module_state();
    // The module keeps pointers into its arguments and may change them in
    // place, so they live in writable storage for the whole run.
    std::vector<std::string> storage;
    storage.emplace_back(argv0);
    for (const char* a : args) storage.emplace_back(a);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int code = run_contained(devade_main, static_cast<int>(storage.size()), argv.data(), break_after);
    if (code != 0 && code != 1) fail("exit code other than 0 or 1");
    if (output_file != nullptr || output_name[0] != '\0') fail("an output file was left open");
    reset_module_state();
    check_scratch_directory();
    return code;
}

namespace {

HeaderSummary summary;

// Every header the reader accepted must leave its texts terminated inside
// their buffers and the name part inside the name.
void check_current_header() {
    const HeaderRecord& h = CurrentHeader;
    if (h.name[NAME_SIZE - 1] != '\0' || h.comment[COMMENT_SIZE - 1] != '\0') fail("a text is not terminated");
    if (h.name_part < h.name || h.name_part >= h.name + NAME_SIZE) fail("the name part lies outside the name");
}

// Unix metadata the reader kept must be whole and agree with its header.
void check_unix_metadata(bool is_main) {
    if (!current_unix_metadata_valid) return;
    const UnixMetadata& m = current_unix_metadata;
    if (is_main) fail("the main header kept Unix metadata");
    if (m.link_length > UNIX_SYMLINK_MAX || m.link[m.link_length] != '\0' ||
        std::strlen(m.link) != m.link_length)
        fail("a link is not as long as it says");
    if ((m.mode & ~UNIX_MODE_MASK) != 0 || m.mtime_nanoseconds >= 1000000000u) fail("a field out of range");
    if ((m.kind == UnixKind::directory) != (CurrentHeader.file_type == 3)) fail("a kind that does not fit its entry");
    if (m.kind == UnixKind::symlink && CurrentHeader.original_size != m.link_length)
        fail("a symbolic link whose data is not its target");
}

int read_every_header(int, char** argv) {
    make_crc_table();
    std::snprintf(own_path, sizeof own_path, "%s", argv[0]);
    own_name = own_path;
    if (!open_input(archive_file, own_path, archive_buffer, ARCHIVE_BUFFER_SIZE)) return 1;
    skip_load_image();
    find_archive_header();
    if (!read_header(1)) fatal_error("Bad archive header");
    check_current_header();
    check_unix_metadata(true);
    summary.main_header_read = true;
    summary.main_comment = CurrentHeader.comment;
    while (read_header(0)) {
        check_current_header();
        check_unix_metadata(false);
        ++summary.file_headers;
        if (CurrentHeader.original_size > summary.largest_original_size)
            summary.largest_original_size = CurrentHeader.original_size;
        skip_entry_data();
    }
    close_input(archive_file);
    return 0;
}

}  // namespace

HeaderSummary header_summary(const char* path) {
    summary = HeaderSummary{};
    run_entry(read_every_header, path, 0);
    return summary;
}

}  // namespace fuzz_harness
