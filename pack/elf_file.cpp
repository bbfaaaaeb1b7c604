#include "pack/elf_file.h"

#include <span>

#include "zuk/format/container.h"

namespace pack {

namespace {

constexpr std::uint64_t PT_INTERP = 3;
constexpr std::uint64_t SHT_DYNAMIC = 6;
constexpr std::uint64_t DT_NULL = 0;
constexpr std::uint64_t DT_NEEDED = 1;

// Reads fields in the byte order the file declares, refusing reads past its end.
class ElfReader {
public:
    explicit ElfReader(const Bytes& file) : file_(file) {}
    bool big_endian = false;
    bool ok = true;

    // A failed read returns 0 and clears ok, which no later read sets again, so a caller can make
    // several reads and test ok once.
    std::uint64_t at(std::uint64_t offset, unsigned size) {
        // Comparing in two steps avoids the sum offset + size, which could wrap. In a file of 100
        // bytes, 4 bytes at 98 are refused because only 2 remain.
        if (offset > file_.size() || size > file_.size() - offset) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            const std::uint64_t b = file_[offset + i];
            // The bytes 00 3E read as big-endian and 3E 00 read as little-endian both give 62.
            v = big_endian ? (v << 8) | b : v | b << (8 * i);
        }
        return v;
    }

    // The text at `offset` up to its NUL, which must come before `limit`.
    std::string text(std::uint64_t offset, std::uint64_t limit) {
        if (limit > file_.size()) limit = file_.size();
        std::string s;
        for (std::uint64_t i = offset; i < limit; ++i) {
            if (file_[i] == 0) return s;
            s += static_cast<char>(file_[i]);
        }
        ok = false;
        return {};
    }

private:
    // Only a reference: the bytes must outlive the reader.
    const Bytes& file_;
};

struct Section {
    std::uint64_t name, type, offset, size, link;
};

struct Processor {
    const char* name;
    unsigned machine;
};

// processor_names lists these in this order, and the names host_processor returns must match them.
constexpr Processor PROCESSORS[] = {
    {"x86_64", 62}, {"aarch64", 183}, {"i686", 3}, {"arm", 40}, {"riscv64", 243}, {"ppc64le", 21}, {"s390x", 22},
};

}  // namespace

std::optional<ElfFacts> read_elf(const Bytes& file) {
    if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') return {};
    ElfReader r(file);
    const bool is64 = file[4] == 2;
    r.big_endian = file[5] == 2;
    const unsigned word = is64 ? 8 : 4;
    const std::uint64_t base = is64 ? 32 : 28;
    ElfFacts facts;
    facts.machine = static_cast<unsigned>(r.at(18, 2));
    const std::uint64_t phoff = r.at(base, word);
    const std::uint64_t shoff = r.at(base + word, word);
    const std::uint64_t phentsize = r.at(base + 2 * word + 6, 2);
    const std::uint64_t phnum = r.at(base + 2 * word + 8, 2);
    const std::uint64_t shentsize = r.at(base + 2 * word + 10, 2);
    const std::uint64_t shnum = r.at(base + 2 * word + 12, 2);
    const std::uint64_t shstrndx = r.at(base + 2 * word + 14, 2);

    // The image's end by the format's rule, the one every reader uses.
    std::span<const std::uint8_t> bytes(file);
    if (!zuk::format::elf_image_end(zuk::format::bytes_source(bytes), facts.image_end)) return {};

    std::uint64_t interp_offset = 0, interp_size = 0;
    for (std::uint64_t i = 0; i < phnum && r.ok; ++i) {
        const std::uint64_t entry = phoff + i * phentsize;
        const std::uint64_t offset = r.at(entry + (is64 ? 8 : 4), word);
        const std::uint64_t size = r.at(entry + (is64 ? 32 : 16), word);
        if (r.at(entry, 4) == PT_INTERP) {
            interp_offset = offset;
            interp_size = size;
        }
    }
    std::vector<Section> sections;
    for (std::uint64_t i = 0; i < shnum && r.ok; ++i) {
        const std::uint64_t entry = shoff + i * shentsize;
        Section s{};
        s.name = r.at(entry, 4);
        s.type = r.at(entry + 4, 4);
        s.offset = r.at(entry + (is64 ? 24 : 16), word);
        s.size = r.at(entry + (is64 ? 32 : 20), word);
        s.link = r.at(entry + (is64 ? 40 : 24), 4);
        sections.push_back(s);
    }
    if (!r.ok) return {};

    // The loader's name, section names and the dynamic section's needs are
    // only looked at; a table that doesn't fit the file leaves them unknown.
    ElfReader look(file);
    look.big_endian = r.big_endian;
    if (interp_size > 0) {
        facts.interpreter = look.text(interp_offset, interp_offset + interp_size);
        if (facts.interpreter.empty()) facts.interpreter = "(unnamed)";
    }
    if (shstrndx < sections.size()) {
        const Section& names = sections[shstrndx];
        for (const Section& s : sections) {
            const std::string name = look.text(names.offset + s.name, names.offset + names.size);
            if (name.rfind(".debug", 0) == 0 || name.rfind(".zdebug", 0) == 0) facts.debug_bytes += s.size;
        }
    }
    for (const Section& s : sections) {
        if (s.type != SHT_DYNAMIC || s.link >= sections.size()) continue;
        const Section& strings = sections[s.link];
        for (std::uint64_t at = s.offset; at + 2 * word <= s.offset + s.size && look.ok; at += 2 * word) {
            const std::uint64_t tag = look.at(at, word);
            if (tag == DT_NULL) break;
            if (tag == DT_NEEDED) {
                const std::string name = look.text(strings.offset + look.at(at + word, word), strings.offset + strings.size);
                if (look.ok) facts.needed.push_back(name);
            }
        }
    }
    return facts;
}

std::optional<unsigned> machine_of_processor(const std::string& name) {
    for (const Processor& p : PROCESSORS)
        if (name == p.name) return p.machine;
    return {};
}

std::string processor_name(unsigned machine) {
    for (const Processor& p : PROCESSORS)
        if (machine == p.machine) return p.name;
    // A number outside the table still gets a printable name: 8 gives "machine 8".
    return "machine " + std::to_string(machine);
}

const char* host_processor() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "ppc64le";
#elif defined(__s390x__)
    return "s390x";
#else
    // Matches no table entry, so machine_of_processor returns nothing for it.
    return "";
#endif
}

std::string processor_names() {
    std::string names;
    for (const Processor& p : PROCESSORS) names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

}  // namespace pack
