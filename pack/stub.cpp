#include "pack/stub.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/elf_file.h"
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

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// A stub fit for carrying to other machines needs nothing from them and
// carries nothing a self-extractor doesn't use.  Anything else still works
// here, so it is said, not refused.
void warn_about_unfit_stub(const std::string& path, const ElfFacts& elf) {
    const bool shared = !elf.interpreter.empty() || !elf.needed.empty();
    if (shared) {
        const std::string what = elf.needed.empty() ? "the dynamic loader " + elf.interpreter : joined(elf.needed);
        warn("the stub " + path + " needs shared libraries (" + what +
             "): its self-extractors start only where these are installed");
    }
    if (elf.debug_bytes > 0) {
        warn("the stub " + path + " carries " + std::to_string(elf.debug_bytes) +
             " bytes of debug information, and so does every self-extractor made with it");
    }
    if (shared || elf.debug_bytes > 0) {
        warn("the module to hand out is linked statically and stripped, as every build makes it but one with "
             "-DDEVADE_SANITIZE=ON or -DDEVADE_STATIC_STUB=OFF (the installed devade is one); give it with --stub" +
             std::string(shared ? "" : ", or strip this one (strip " + path + ")"));
    }
}

}  // namespace

std::string find_stub(const std::string& given, const std::string& processor) {
    if (!given.empty()) {
        FileInfo info;
        if (const int error = file_info(given, true, &info); error != 0)
            throw Failure("can't use the stub " + given + ": " + system_error_text(error));
        if (info.kind != FileKind::regular) throw Failure("can't use the stub " + given + ": not a regular file");
        return given;
    }
    // The module for this machine is "devade"; one for another processor is
    // "devade-PROCESSOR" beside this program, or installed apart from the
    // programs, since it can't run here.
    const bool foreign = !processor.empty() && processor != host_processor();
    const std::string name = foreign ? std::string(MODULE_NAME) + "-" + processor : MODULE_NAME;
    const std::string installed = foreign ? DEVADE_INSTALLED_STUB_DIR "/" + name : DEVADE_INSTALLED_STUB;
    std::string looked;
    const std::string self = own_executable();
    if (!self.empty()) {
        const std::string beside = directory_name(self) + "/" + name;
        if (is_executable_file(beside)) return beside;
        looked = beside;
    }
    if (installed != looked && is_executable_file(installed)) return installed;
    looked += looked.empty() ? installed : " and " + installed;
    throw Failure("can't find the module " + name + " to put in front of the archive (looked for " + looked +
                  "); give it with --stub PATH, or write a plain archive with --format=mz or --format=bare");
}

Bytes front_bytes(const PackOptions& options) {
    if (options.format == OutputFormat::bare) return {};
    if (options.format == OutputFormat::mz) return zuk::mz_stub(MZ_STUB_SIZE);

    const std::string path = find_stub(options.stub, options.processor);
    // The module is below a megabyte; anything far larger is no module.
    Bytes stub = read_regular_file(path, true, 256u << 20);  // not const: it is returned without a copy
    const std::optional<ElfFacts> elf = read_elf(stub);
    if (!elf) throw Failure("the stub " + path + " is not an ELF executable");
    const std::uint64_t end = elf->image_end;
    if (end > stub.size()) throw Failure("the stub " + path + " is cut short: its image ends past the file");
    // Only the module reads the archive behind it: another program would run
    // instead of extracting.  The module carries its banner text.
    static const std::string SIGNATURE = "ZUK Archive Self-Extractor. %s -? for help.";
    if (std::search(stub.begin(), stub.end(), SIGNATURE.begin(), SIGNATURE.end()) == stub.end())
        throw Failure("the stub " + path + " is not the DEVADE extraction module");
    if (end < stub.size()) {
        throw Failure("the stub " + path + " carries " + std::to_string(stub.size() - end) +
                      " bytes behind its image (is it a self-extractor already?); use the plain module");
    }
    if (!options.processor.empty() && machine_of_processor(options.processor) != elf->machine) {
        throw Failure("the stub " + path + " is built for " + processor_name(elf->machine) + ", not for " +
                      options.processor);
    }
    warn_about_unfit_stub(path, *elf);
    return stub;
}

}  // namespace pack
