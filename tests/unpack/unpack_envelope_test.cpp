// The security envelope end to end: self-extractors made by devade-pack,
// damaged or altered in every way that matters, before the module and
// devade-unpack, which must refuse each one whole (exit 1, nothing
// written) under every command; the alterations that only a key the user
// trusts can catch, caught by --verify-key; and the signatures checked by
// the real minisign program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/security_check.h"
#include "format/layout.h"
#include "format/security_envelope.h"
#include "tests/support/module_runner.h"
#include "tests/unpack/unpack_fixtures.h"

namespace {

using namespace unpack_test;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;
using test_support::RunSpec;

// The module under test (this build's, or one for another processor run
// through its runner) and the processor devade-pack is to take it for.
std::string module_processor() {
    const std::string head = unpack_test::read_file(test_support::module_binary()).substr(0, 20);
    if (head.size() < 20) return "";
    const unsigned machine = static_cast<unsigned char>(head[18]) | static_cast<unsigned char>(head[19]) << 8;
    return machine == 62 ? "x86_64" : machine == 183 ? "aarch64" : "";
}

// devade-pack, putting the module under test in front.
RunResult pack(const Strings& args, const std::string& cwd) {
    RunSpec spec;
    spec.program = DEVADE_PACK_BINARY;
    spec.args = {"--stub=" + test_support::module_binary()};
    if (const std::string processor = module_processor(); !processor.empty())
        spec.args.push_back("--arch=" + processor);
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = cwd;
    return test_support::run(spec);
}

RunResult module(const std::string& setup, const Strings& args, const std::string& cwd) {
    RunSpec spec;
    spec.program = setup;
    spec.made_from_module = true;
    spec.args = args;
    spec.cwd = cwd;
    return test_support::run(spec);
}

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A key pair in minisign's files, without a password: "Ed", no kdf, "B2",
// salt and limits unused, then key id, secret key and its checksum.
struct KeyFiles {
    std::string public_file;
    std::string secret_file;
};
KeyFiles make_keys(const std::string& dir, const std::string& name, std::uint8_t id_byte) {
    EXPECT_GE(sodium_init(), 0);
    unsigned char pk[32], sk[64], id[8];
    crypto_sign_keypair(pk, sk);
    for (int i = 0; i < 8; ++i) id[i] = static_cast<unsigned char>(id_byte + i);
    std::vector<unsigned char> pub = {'E', 'd'};
    pub.insert(pub.end(), id, id + 8);
    pub.insert(pub.end(), pk, pk + 32);
    std::vector<unsigned char> sec = {'E', 'd', 0, 0, 'B', '2'};
    sec.resize(sec.size() + 32 + 8 + 8, 0);
    sec.insert(sec.end(), id, id + 8);
    sec.insert(sec.end(), sk, sk + 64);
    std::vector<unsigned char> summed = {'E', 'd'};
    summed.insert(summed.end(), id, id + 8);
    summed.insert(summed.end(), sk, sk + 64);
    unsigned char sum[32];
    crypto_generichash(sum, sizeof sum, summed.data(), summed.size(), nullptr, 0);
    sec.insert(sec.end(), sum, sum + 32);
    KeyFiles k{dir + "/" + name + ".pub", dir + "/" + name + ".key"};
    write_bytes(k.public_file, bytes_of("untrusted comment: test public key\n" + base64(pub.data(), pub.size()) + "\n"));
    write_bytes(k.secret_file,
                bytes_of("untrusted comment: test secret key\n" + base64(sec.data(), sec.size()) + "\n"));
    return k;
}

std::uint32_t le32(const zuk::Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::size_t find(const zuk::Bytes& b, const std::string& text, std::size_t from) {
    const auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), text.begin(), text.end());
    return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}

class Envelope : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        fs::create_directories(dir_ + "/src/docs");
        write_bytes(dir_ + "/src/docs/PAYLOAD.TXT", bytes_of("PAYLOAD-BYTES " + std::string(20000, 'p')));
        write_bytes(dir_ + "/src/FIRST.TXT", bytes_of("first file\n"));
        keys_ = make_keys(dir_, "trusted", 0x11);
        stub_size_ = static_cast<std::size_t>(fs::file_size(test_support::module_binary()));
    }

    // A stored self-extractor (so its files' bytes can be found), signed
    // with `key` when given.
    zuk::Bytes packed(const std::string& name, const std::string& key = "", const std::string& src = "src") {
        Strings args = {"-q", "-0", "-o", name, src};
        if (!key.empty()) args.push_back("--sign=" + key);
        const RunResult r = pack(args, dir_);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return bytes_of(read_file(dir_ + "/" + name));
    }

    std::uint32_t envelope_at(const zuk::Bytes& sfx) const { return le32(sfx, stub_size_ + 4 + 20); }

    // What the module makes of `setup` under every command: `refused`
    // (exit 1, nothing written) or accepted (exit 0, the files out).
    void expect_module(const std::string& setup, bool refused, const std::string& says) {
        const std::string out = dir_ + "/out";
        for (const Strings& args : {Strings{"-l"}, Strings{"-t"}, Strings{"-x", "-y", "out/"}}) {
            SCOPED_TRACE("module " + args[0]);
            fs::remove_all(out);
            const RunResult r = module(setup, args, dir_);
            EXPECT_EQ(r.exit_code, refused ? 1 : 0) << r.out;
            EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
            expect_output(out, args[0] == "-x", refused);
        }
    }

    // The same for the reader, with `options` before its command.
    void expect_reader(const std::string& setup, bool refused, const std::string& says, const Strings& options = {}) {
        const std::string out = dir_ + "/out";
        for (const Strings& args : {Strings{"-l"}, Strings{"-t"}, Strings{"-x", "-C", out}}) {
            SCOPED_TRACE("reader " + args[0]);
            fs::remove_all(out);
            Strings full = options;
            full.insert(full.end(), args.begin(), args.end());
            full.push_back(setup);
            const RunResult r = unpack(full, dir_);
            EXPECT_EQ(r.exit_code, refused ? 1 : 0) << r.err;
            EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
            expect_output(out, args[0] == "-x", refused);
        }
    }

    void expect_output(const std::string& out, bool extracting, bool refused) {
        if (extracting) {
            EXPECT_EQ(exists(out + "/FIRST.TXT"), !refused);
        }
        if (refused) {
            EXPECT_FALSE(exists(out));
        }
    }

    KeyFiles keys_;
    std::size_t stub_size_ = 0;
};

TEST_F(Envelope, AnIntactFileIsAcceptedAndASignedOneNamesItsKey) {
    const zuk::Bytes plain = packed("plain");
    ASSERT_EQ(zuk::Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(stub_size_)),
              bytes_of(read_file(test_support::module_binary())));  // the module stands in front unchanged
    EXPECT_EQ(plain[stub_size_ + 4 + 4] & zuk::format::FLAG_SECURED, zuk::format::FLAG_SECURED);
    EXPECT_EQ(envelope_at(plain) + zuk::format::ENVELOPE_DIGEST_ONLY_SIZE, plain.size());
    expect_module(dir_ + "/plain", false, "Archive date");
    expect_reader(dir_ + "/plain", false, "");
    EXPECT_EQ(module(dir_ + "/plain", {"-t"}, dir_).out.find("Signed with key"), std::string::npos);

    packed("signed", keys_.secret_file);
    const RunResult l = module(dir_ + "/signed", {"-l"}, dir_);
    EXPECT_EQ(l.exit_code, 0);
    // The key id as minisign prints it: the 8 bytes 11 12 ... 18 as a little-endian number.
    EXPECT_NE(l.out.find("Archive date      : "), std::string::npos);
    EXPECT_NE(l.out.find("\nSigned with key   : 1817161514131211\n"), std::string::npos) << l.out;
    const RunResult trusted = unpack({"--verify-key=" + keys_.public_file, "-t", "-v", dir_ + "/signed"});
    EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
    EXPECT_NE(trusted.out.find("security envelope: digest OK, signed with key 1817161514131211"), std::string::npos)
        << trusted.out;
}

TEST_F(Envelope, EveryDamageOrChangeIsRefusedWholeByTheModuleAndTheReader) {
    const zuk::Bytes good = packed("good", keys_.secret_file);
    write_bytes(dir_ + "/src/OTHER.TXT", bytes_of("another archive's file\n"));
    const zuk::Bytes other = packed("other", keys_.secret_file);
    const std::size_t at = envelope_at(good);
    const std::size_t name_at = find(good, "FIRST.TXT", stub_size_);
    const std::size_t data_at = find(good, "PAYLOAD-BYTES", stub_size_);
    ASSERT_NE(name_at, std::string::npos);
    ASSERT_NE(data_at, std::string::npos);

    struct Case {
        const char* what;
        std::function<void(zuk::Bytes&)> change;
        std::string says;  // after "Security check failed: "
    };
    const std::string changed = "the file has changed since it was packed";
    const std::string crc = "the envelope's CRC-32 does not match";
    const Case cases[] = {
        // The last byte of the module: its section table, which nothing
        // reads when it runs (so -s still runs it, below).
        {"a byte in the stub", [&](zuk::Bytes& b) { b[stub_size_ - 1] ^= 0x01; }, changed},
        {"a byte in a file header", [&](zuk::Bytes& b) { b[name_at] ^= 0x20; }, changed},
        {"a byte in entry data", [&](zuk::Bytes& b) { b[data_at + 3] ^= 0x01; }, changed},
        {"a byte of the digest", [&](zuk::Bytes& b) { b[at + 20] ^= 0x01; }, crc},
        {"a byte of the signature", [&](zuk::Bytes& b) { b[at + 100] ^= 0x01; }, crc},
        {"a byte of the leading signature bytes", [&](zuk::Bytes& b) { b[at] ^= 0x01; }, "the envelope's signature bytes are damaged"},
        {"bytes appended", [&](zuk::Bytes& b) { b.push_back('x'); }, changed},
        {"the envelope cut off", [&](zuk::Bytes& b) { b.resize(at); }, "the envelope is missing"},
        {"half the envelope cut off", [&](zuk::Bytes& b) { b.resize(at + 100); }, "the file ends inside the envelope"},
        {"the signature of another archive",
         [&](zuk::Bytes& b) {
             b.resize(at);
             b.insert(b.end(), other.begin() + envelope_at(other), other.end());
         },
         changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zuk::Bytes b = good;
        c.change(b);
        write_bytes(dir_ + "/bad", b);
        ::chmod((dir_ + "/bad").c_str(), 0755);
        expect_module(dir_ + "/bad", true, "\nSecurity check failed: " + c.says + "\n");
        expect_reader(dir_ + "/bad", true, ": security check failed: " + c.says + "\n");
    }
    // A byte of the main header, which is read before the envelope: its
    // CRC-32 refuses it first (the reader finds no archive without it).
    {
        zuk::Bytes b = good;
        b[stub_size_ + 4 + 8] ^= 0x01;  // the archive date
        write_bytes(dir_ + "/bad", b);
        ::chmod((dir_ + "/bad").c_str(), 0755);
        SCOPED_TRACE("a byte of the main header");
        expect_module(dir_ + "/bad", true, "\nHeader data error\n");
        expect_reader(dir_ + "/bad", true, "not a ZUK archive or self-extractor");
    }
    // -s skips the module's check: the damaged stub still runs.
    zuk::Bytes b = good;
    b[stub_size_ - 1] ^= 0x01;
    write_bytes(dir_ + "/bad", b);
    ::chmod((dir_ + "/bad").c_str(), 0755);
    const RunResult skipped = module(dir_ + "/bad", {"-t", "-s"}, dir_);
    EXPECT_EQ(skipped.exit_code, 0) << skipped.out;
    EXPECT_EQ(skipped.out.find("Signed with key"), std::string::npos);
}

TEST_F(Envelope, AnOptionsLineCantSwitchTheCheckOff) {
    // A changed file whose comment asks for -s: run without arguments, the
    // options line applies, but not to the check.
    write_bytes(dir_ + "/comment", bytes_of("}}-s -t\nThe comment.\n"));
    const RunResult r = pack({"-q", "-0", "-c", "comment", "-o", "setup", "src"}, dir_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const RunResult intact = module(dir_ + "/setup", {}, dir_);
    EXPECT_EQ(intact.exit_code, 0) << intact.out;
    EXPECT_NE(intact.out.find("Testing FIRST.TXT"), std::string::npos) << intact.out;
    zuk::Bytes b = bytes_of(read_file(dir_ + "/setup"));
    b[find(b, "PAYLOAD-BYTES", stub_size_) + 3] ^= 0x01;
    write_bytes(dir_ + "/setup", b);
    const RunResult changed = module(dir_ + "/setup", {}, dir_);
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_NE(changed.out.find("\nSecurity check failed: the file has changed since it was packed\n"),
              std::string::npos)
        << changed.out;
    EXPECT_EQ(changed.out.find("The comment."), std::string::npos);
}

TEST_F(Envelope, WhatOnlyATrustedKeyCatchesIsRefusedByVerifyKey) {
    const zuk::Bytes good = packed("good", keys_.secret_file);
    // The envelope removed, the flag and the position cleared, the header
    // CRC made right again: an archive as if never sealed.
    zuk::Bytes stripped(good.begin(), good.begin() + envelope_at(good));
    const std::size_t main_at = stub_size_;
    const std::size_t basic = stripped[main_at + 2] | stripped[main_at + 3] << 8;
    stripped[main_at + 4 + 4] &= static_cast<std::uint8_t>(~zuk::format::FLAG_SECURED);
    for (int i = 0; i < 4; ++i) stripped[main_at + 4 + 20 + i] = 0;
    const std::uint32_t crc = zuk::crc32(stripped.data() + main_at + 4, basic);
    for (int i = 0; i < 4; ++i) stripped[main_at + 4 + basic + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    write_bytes(dir_ + "/stripped", stripped);
    ::chmod((dir_ + "/stripped").c_str(), 0755);

    const KeyFiles stranger = make_keys(dir_, "stranger", 0x51);
    packed("resigned", stranger.secret_file);

    for (const char* name : {"stripped", "resigned"}) {
        SCOPED_TRACE(name);
        const std::string setup = dir_ + "/" + name;
        expect_module(setup, false, "Archive date");
        expect_reader(setup, false, "");
        expect_reader(setup, true, std::string(name) == "stripped" ? "not signed" : "not with the key",
                      {"--verify-key=" + keys_.public_file});
    }
    EXPECT_NE(module(dir_ + "/resigned", {"-l"}, dir_).out.find("Signed with key   : 5857565554535251"),
              std::string::npos);
}

TEST_F(Envelope, AnotherWritersEnvelopeIsLeftAloneAndTheOutputStaysTheSame) {
    // Flag 0x40 with another layout at the position, and with a position
    // that points into the archive itself: read exactly as if unflagged.
    zuk::Archive a;
    a.main.timestamp = STAMP;
    a.entries.push_back(file_entry("A.TXT", "alpha\n"));
    const zuk::Bytes module_bytes = bytes_of(read_file(test_support::module_binary()));
    auto sfx = [&module_bytes](const zuk::Bytes& archive) {
        zuk::Bytes b = module_bytes;
        b.insert(b.end(), archive.begin(), archive.end());
        return b;
    };
    const zuk::Bytes plain = sfx(zuk::archive_bytes(a));
    zuk::Archive flagged = a;
    flagged.main.flags = zuk::format::FLAG_SECURED;
    for (std::uint32_t position : {static_cast<std::uint32_t>(plain.size()), 0u}) {
        SCOPED_TRACE(position);
        flagged.main.file_crc = position;
        zuk::Bytes b = sfx(zuk::archive_bytes(flagged));
        for (char c : std::string("OTHERENV and whatever it holds")) b.push_back(static_cast<std::uint8_t>(c));
        write_bytes(dir_ + "/flagged", b);
        write_bytes(dir_ + "/plain", plain);
        ::chmod((dir_ + "/flagged").c_str(), 0755);
        ::chmod((dir_ + "/plain").c_str(), 0755);
        for (const Strings& args : {Strings{"-l"}, Strings{"-v"}, Strings{"-t"}}) {
            const RunResult with = module(dir_ + "/flagged", args, dir_);
            const RunResult without = module(dir_ + "/plain", args, dir_);
            EXPECT_EQ(with.exit_code, 0);
            EXPECT_EQ(with.out.substr(with.out.find("Archive date")), without.out.substr(without.out.find("Archive date")));
        }
        EXPECT_EQ(unpack({"-t", dir_ + "/flagged"}).exit_code, 0);
    }
}

TEST_F(Envelope, TheReaderShowsItsVerdictAndRefusesWhatItCantCheckWhenAKeyIsAsked) {
    const zuk::Bytes sfx = packed("signed", keys_.secret_file);
    unsigned char digest[32];
    cli::tree_digest(sfx.data(), envelope_at(sfx), digest);
    std::string hex;
    for (unsigned char b : digest) {
        static const char HEX[] = "0123456789abcdef";
        hex += HEX[b >> 4];
        hex += HEX[b & 15];
    }
    const RunResult json = unpack({"-l", "--json", dir_ + "/signed"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_NE(json.out.find("\"envelope\": {\"verdict\": \"signed\", \"sha256\": \"" + hex +
                            "\", \"key_id\": \"1817161514131211\"},"),
              std::string::npos)
        << json.out;
    const RunResult verbose = unpack({"-l", "-v", dir_ + "/signed"});
    EXPECT_NE(verbose.out.find("\nEnvelope: digest OK, signed with key 1817161514131211\nSHA-256: " + hex + "\n"),
              std::string::npos)
        << verbose.out;
    // Without -v the listing is as it always was.
    EXPECT_EQ(unpack({"-l", dir_ + "/signed"}).out.find("Envelope"), std::string::npos);

    // From a pipe the envelope can't be read ahead: the archive is read
    // as it comes, unless a key is asked for.
    const std::string piped(sfx.begin(), sfx.end());
    const RunResult unchecked = unpack({"-t", "-"}, dir_, piped);
    EXPECT_EQ(unchecked.exit_code, 0);
    EXPECT_NE(unchecked.err.find("warning: the security envelope can't be checked on input that is not a file"),
              std::string::npos)
        << unchecked.err;
    const RunResult keyed = unpack({"--verify-key=" + keys_.public_file, "-t", "-"}, dir_, piped);
    EXPECT_EQ(keyed.exit_code, 1);
    EXPECT_NE(keyed.err.find("can't be checked on input that is not a file"), std::string::npos) << keyed.err;

    packed("plain");
    const RunResult unsigned_export = unpack({"--export-signed=out", dir_ + "/plain"}, dir_);
    EXPECT_EQ(unsigned_export.exit_code, 1);
    EXPECT_NE(unsigned_export.err.find("not signed: nothing to export"), std::string::npos) << unsigned_export.err;
    EXPECT_FALSE(exists(dir_ + "/out"));
}

// --- The real minisign program ------------------------------------------------

TEST_F(Envelope, ABreakDuringTheCheckEndsTheRunPromptly) {
    // 3 GiB of zeros appended, a hole the file system reads fast: a check
    // that ran to its end would hash them all, seconds of work on every
    // core, before it found the file changed.  A break sent once the check's
    // threads run ends it with the break ending instead.
    if (test_support::through_runner()) GTEST_SKIP() << "the runner catches the signals itself";
    packed("plain");
    packed("signed", keys_.secret_file);
    for (const char* name : {"plain", "signed"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ + "/" + name;
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(3) << 30), 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const test_support::Exec exec(path, {path, "-t"}, true);
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
            exec.run();
            _exit(127);
        }
        close(out[1]);
        // The module runs on one thread but for the check's.
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        bool sent = false;
        for (;;) {
            std::error_code ec;
            std::size_t threads = 0;
            for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) ++threads;
            siginfo_t info{};
            if (ec || threads == 0 || (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                       info.si_pid == pid))
                break;  // ended before its check's threads were seen
            if (threads > 1) {
                kill(pid, SIGINT);
                sent = true;
                break;
            }
            usleep(1000);
        }
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(sent) << text;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(text.find("Break signaled!"), std::string::npos) << text;
        EXPECT_EQ(text.find("Security check failed"), std::string::npos) << text;
    }
}

class Minisign : public Envelope {
protected:
    void SetUp() override {
        Envelope::SetUp();
        if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    }
    int shell(const std::string& command) { return std::system(("cd '" + dir_ + "' && " + command).c_str()); }
};

TEST_F(Minisign, ItsKeysSignAndItsVerifyAcceptsWhatTheReaderExports) {
    // One key without a password (-W), one with a password, which the
    // packing tool reads from a file.
    ASSERT_EQ(shell("minisign -G -W -p open.pub -s open.key >/dev/null 2>&1"), 0);
    ASSERT_EQ(shell("printf 'pass word\\npass word\\n' | minisign -G -p locked.pub -s locked.key >/dev/null 2>&1"), 0);
    write_bytes(dir_ + "/password", bytes_of("pass word\n"));
    struct Case {
        const char* key;
        Strings extra;
    };
    for (const Case& c : {Case{"open", {}}, Case{"locked", {"--sign-password-file=password"}}}) {
        SCOPED_TRACE(c.key);
        const std::string name = std::string(c.key) + ".sfx";
        Strings args = {"-q", "-o", name, "--sign=" + std::string(c.key) + ".key", "src"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(pack(args, dir_).exit_code, 0);
        EXPECT_EQ(module(dir_ + "/" + name, {"-t"}, dir_).exit_code, 0);
        EXPECT_EQ(unpack({"--verify-key=" + std::string(c.key) + ".pub", "-t", name}, dir_).exit_code, 0);
        const RunResult exported = unpack({"--export-signed=signed", name}, dir_);
        ASSERT_EQ(exported.exit_code, 0) << exported.err;
        EXPECT_EQ(shell("minisign -Vm signed -p " + std::string(c.key) + ".pub >/dev/null 2>&1"), 0);
        // The signed bytes are the file without its envelope.
        const zuk::Bytes sfx = bytes_of(read_file(dir_ + "/" + name));
        EXPECT_EQ(bytes_of(read_file(dir_ + "/signed")), zuk::Bytes(sfx.begin(), sfx.begin() + envelope_at(sfx)));
        // One byte changed: minisign rejects it too.
        zuk::Bytes signed_bytes = bytes_of(read_file(dir_ + "/signed"));
        signed_bytes[signed_bytes.size() / 2] ^= 0x01;
        write_bytes(dir_ + "/signed", signed_bytes);
        EXPECT_NE(shell("minisign -Vm signed -p " + std::string(c.key) + ".pub >/dev/null 2>&1"), 0);
    }
    // A wrong password is told as such, and nothing is written.
    write_bytes(dir_ + "/wrong", bytes_of("not it\n"));
    const RunResult wrong = pack({"-q", "-o", "wrong.sfx", "--sign=locked.key", "--sign-password-file=wrong", "src"}, dir_);
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.err.find("wrong password for the secret key"), std::string::npos) << wrong.err;
    EXPECT_FALSE(exists(dir_ + "/wrong.sfx"));
}

TEST_F(Minisign, TheKeysPasswordIsAskedOnTheTerminalWithoutEcho) {
    ASSERT_EQ(shell("printf 'pty pass\\npty pass\\n' | minisign -G -p locked.pub -s locked.key >/dev/null 2>&1"), 0);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    const std::string dir = dir_;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own, with the pty as controlling terminal and as
        // all three standard streams.
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        ::ioctl(slave, TIOCSCTTY, 0);
        for (int target = 0; target < 3; ++target) ::dup2(slave, target);
        ::close(master);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execl(DEVADE_PACK_BINARY, DEVADE_PACK_BINARY, "-q", "--sign=locked.key", "-o", "setup", "src",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    auto read_until = [&](const std::string& marker) {
        while (seen.find(marker) == std::string::npos) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    };
    read_until("Password of the secret key locked.key: ");
    ASSERT_EQ(::write(master, "pty pass\n", 9), 9);
    int status = 0;
    // What the terminal shows after the answer: only its line feed.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, &status, 0);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_EQ(seen.find("pty pass"), std::string::npos) << seen;
    EXPECT_EQ(unpack({"--verify-key=locked.pub", "-t", "setup"}, dir_).exit_code, 0);
}

TEST_F(Minisign, AKeyOfThisToolIsOneMinisignTakesToo) {
    // The keys the tests make by hand are minisign's format: minisign signs
    // with the secret one and the reader's --verify-key takes the public one.
    write_bytes(dir_ + "/message", bytes_of("a message\n"));
    ASSERT_EQ(shell("minisign -S -s trusted.key -m message >/dev/null 2>&1 </dev/null"), 0);
    EXPECT_EQ(shell("minisign -Vm message -p trusted.pub >/dev/null 2>&1"), 0);
}

}  // namespace
