#include "tests/support/decode_fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archive/archive_file.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/data_path.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "platform/input_stream.h"
#include "tests/support/run_process.h"

namespace test_support {

namespace {

std::string& password_storage() {
    static std::string storage;
    return storage;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
    password_cursor = Options.password;
    output_file = nullptr;
    output_name[0] = '\0';
    error_count = 0;
    progress_total = 0;
    make_crc_table();
    clear_window();
    std::snprintf(own_path, sizeof own_path, "%s", "SETUP.EXE");
    own_name = own_path;
}

OpenedEntry::OpenedEntry(const EntrySpec& spec) : dir_(make_temp_dir("decode")) {
    zuk::Bytes file = spec.stored;
    file.insert(file.end(), spec.after.begin(), spec.after.end());
    std::string path = dir_ + "/ENTRY.DAT";
    zuk::write_file(path, file);
    if (!open_input(archive_file, path.c_str(), archive_buffer, ARCHIVE_BUFFER_SIZE))
        throw std::runtime_error("can't open " + path);

    HeaderRecord& h = CurrentHeader;
    h = HeaderRecord{};
    h.method = static_cast<std::uint16_t>(spec.method);
    h.file_type = static_cast<std::uint16_t>(spec.file_type);
    h.host_os = static_cast<std::uint8_t>(spec.host_os);
    h.flags = spec.garbled ? 0x01 : 0x00;
    h.garbled = spec.garbled ? 1 : 0;
    h.garble_modifier = spec.modifier;
    h.compressed_size = spec.compressed_size >= 0 ? spec.compressed_size
                                                  : static_cast<std::int32_t>(spec.stored.size());
    h.original_size = spec.original_size;
    h.file_crc = spec.file_crc;
    std::snprintf(h.name, sizeof h.name, "%s", spec.name.c_str());
    h.name_part = h.name;
}

OpenedEntry::~OpenedEntry() {
    close_input(archive_file);
    remove_tree(dir_);
}

std::int64_t OpenedEntry::position() const { return stream_tell(archive_file); }

Isolated run_isolated(const std::function<std::string()>& body) {
    std::string dir = make_temp_dir("isolated");
    std::string out_path = dir + "/stdout";
    std::string payload_path = dir + "/payload";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0) _exit(99);
        std::string payload = body();
        std::fflush(nullptr);
        int p = ::open(payload_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (p < 0) _exit(98);
        std::size_t done = 0;
        while (done < payload.size()) {
            ssize_t n = ::write(p, payload.data() + done, payload.size() - done);
            if (n <= 0) _exit(97);
            done += static_cast<std::size_t>(n);
        }
        ::close(p);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    Isolated result;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.returned = result.exit_code == 0;
    result.out = slurp(out_path);
    if (result.returned) result.payload = slurp(payload_path);
    remove_tree(dir);
    return result;
}

DisplayProgram::DisplayProgram() : dir_(make_temp_dir("display")) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd");
    saved_cwd_ = cwd;
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + dir_ + "/display.log\"\n";
    zuk::write_file(dir_ + "/ZUK$DISP.EXE", zuk::Bytes(script.begin(), script.end()), true);
    if (chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir");
}

DisplayProgram::~DisplayProgram() {
    if (chdir(saved_cwd_.c_str()) != 0) std::perror("chdir");
    remove_tree(dir_);
}

std::vector<std::string> DisplayProgram::calls() const {
    std::vector<std::string> lines;
    std::istringstream log(slurp(dir_ + "/display.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

}  // namespace test_support
