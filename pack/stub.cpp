#include "pack/stub.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "pack/messages.h"
#include "writer/archive_writer.h"

namespace pack {

namespace {

constexpr const char* MODULE_NAME = "devade";

bool is_executable_file(const std::string& path) {
    FileInfo info;
    return file_info(path, true, &info) == 0 && info.kind == FileKind::regular &&
           ::access(path.c_str(), X_OK) == 0;
}

// Reads fields in the byte order the file declares, refusing reads past its end.
class ElfReader {
public:
    explicit ElfReader(const Bytes& file) : file_(file) {}
    bool big_endian = false;
    bool ok = true;

    std::uint64_t at(std::uint64_t offset, unsigned size) {
        if (offset > file_.size() || size > file_.size() - offset) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            const std::uint64_t b = file_[offset + i];
            v = big_endian ? (v << 8) | b : v | b << (8 * i);
        }
        return v;
    }

private:
    const Bytes& file_;
};

}  // namespace

std::string find_stub(const std::string& given) {
    if (!given.empty()) {
        FileInfo info;
        if (const int error = file_info(given, true, &info); error != 0)
            throw Failure("can't use the stub " + given + ": " + system_error_text(error));
        if (info.kind != FileKind::regular) throw Failure("can't use the stub " + given + ": not a regular file");
        return given;
    }
    std::string looked;
    const std::string self = own_executable();
    if (!self.empty()) {
        const std::string beside = directory_name(self) + "/" + MODULE_NAME;
        if (is_executable_file(beside)) return beside;
        looked = beside;
    }
    const std::string installed = DEVADE_INSTALLED_STUB;
    if (installed != looked && is_executable_file(installed)) return installed;
    looked += looked.empty() ? installed : " and " + installed;
    throw Failure("can't find the module " + std::string(MODULE_NAME) + " to put in front of the archive (looked for " +
                  looked + "); give it with --stub PATH, or write a plain archive with --format=mz or --format=bare");
}

std::optional<std::uint64_t> elf_image_end(const Bytes& file) {
    if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') return {};
    ElfReader r(file);
    const bool is64 = file[4] == 2;
    r.big_endian = file[5] == 2;
    const unsigned word = is64 ? 8 : 4;
    const std::uint64_t base = is64 ? 32 : 28;
    const std::uint64_t phoff = r.at(base, word);
    const std::uint64_t shoff = r.at(base + word, word);
    const std::uint64_t phentsize = r.at(base + 2 * word + 6, 2);
    const std::uint64_t phnum = r.at(base + 2 * word + 8, 2);
    const std::uint64_t shentsize = r.at(base + 2 * word + 10, 2);
    const std::uint64_t shnum = r.at(base + 2 * word + 12, 2);

    std::uint64_t end = is64 ? 64 : 52;
    auto extend = [&end](std::uint64_t offset, std::uint64_t size) {
        const std::uint64_t e = offset + size;
        if (e >= offset && e > end) end = e;
    };
    extend(phoff, phnum * phentsize);
    extend(shoff, shnum * shentsize);
    for (std::uint64_t i = 0; i < phnum && r.ok; ++i) {
        const std::uint64_t entry = phoff + i * phentsize;
        extend(r.at(entry + (is64 ? 8 : 4), word), r.at(entry + (is64 ? 32 : 16), word));
    }
    for (std::uint64_t i = 0; i < shnum && r.ok; ++i) {
        const std::uint64_t entry = shoff + i * shentsize;
        const std::uint64_t type = r.at(entry + 4, 4);
        const std::uint64_t offset = r.at(entry + (is64 ? 24 : 16), word);
        const std::uint64_t size = r.at(entry + (is64 ? 32 : 20), word);
        if (type != 8) extend(offset, size);  // SHT_NOBITS takes no room in the file
    }
    if (!r.ok) return {};
    return end;
}

Bytes front_bytes(const PackOptions& options) {
    if (options.format == OutputFormat::bare) return {};
    if (options.format == OutputFormat::mz) return zuk::mz_stub(MZ_STUB_SIZE);

    const std::string path = find_stub(options.stub);
    // The module is a few hundred kilobytes; anything far larger is no module.
    const Bytes stub = read_regular_file(path, true, 256u << 20);
    const std::optional<std::uint64_t> end = elf_image_end(stub);
    if (!end) throw Failure("the stub " + path + " is not an ELF executable");
    if (*end > stub.size()) throw Failure("the stub " + path + " is cut short: its image ends past the file");
    // Only the module reads the archive behind it: another program would run
    // instead of extracting.  The module carries its banner text.
    static const std::string SIGNATURE = "ZUK Archive Self-Extractor. %s -? for help.";
    if (std::search(stub.begin(), stub.end(), SIGNATURE.begin(), SIGNATURE.end()) == stub.end())
        throw Failure("the stub " + path + " is not the DEVADE extraction module");
    if (*end < stub.size()) {
        throw Failure("the stub " + path + " carries " + std::to_string(stub.size() - *end) +
                      " bytes behind its image (is it a self-extractor already?); use the plain module");
    }
    return stub;
}

}  // namespace pack
