/*
 * Checks an archive's security envelope, decides whether the run may go on, and exports the signed
 * bytes with their signature. check_archive_seal() yields the ArchiveSeal that seal_refusal() and
 * export_signed() then judge, so it has to run first. Reads go through a callback on the archive's
 * own descriptor that throws on failure, and the callers here turn that into a problem text or a
 * failed write.
 */
#include "unpack/envelope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "unpack/messages.h"

namespace unpack {

namespace {

// Positioned reads: the checks read the file beside the archive reader,
// whose buffer and position they leave alone.
cli::ReadAt reader_of(int fd) {
    // Repeats short reads until the request is filled, so a count below `size` means the end of
    // the file. If 60 of 100 bytes arrive, the next read asks for 40 at `at` + 60.
    return [fd](std::uint64_t at, unsigned char* out, std::size_t size) -> std::size_t {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(system_error_text(errno));
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    };
}

// Only a regular file can be read at random; its size is taken once.
bool file_size_of(int fd, std::uint64_t& size, std::string& problem) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        problem = system_error_text(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = "the security envelope can't be checked on input that is not a file";
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace

// An archive without the secured flag gets the default seal and its file is not touched. For a
// secured one, a failure to read is kept in `problem` with `checkable` false rather than thrown,
// leaving the decision to seal_refusal().
ArchiveSeal check_archive_seal(const InputFile& in, const ZukHeader& main) {
    ArchiveSeal seal;
    const bool secured = (main.flags & FLAG_SECURED) != 0;
    if (!secured) return seal;
    std::uint64_t size = 0;
    if (!file_size_of(in.descriptor(), size, seal.problem)) {
        seal.checkable = false;
        return seal;
    }
    try {
        seal.check = cli::check_seal(true, main.file_crc, size, reader_of(in.descriptor()));
    } catch (const std::runtime_error& e) {
        seal.checkable = false;
        seal.problem = e.what();
    }
    return seal;
}

std::string seal_refusal(const Options& options, const ArchiveSeal& seal) {
    // A seal that couldn't be checked stops the run here only when the user asked for something
    // that depends on it.
    if (!seal.checkable && (!options.verify_key.empty() || !options.export_signed.empty())) return seal.problem;
    if (seal.check.refused()) return cli::seal_text(seal.check);
    if (options.verify_key.empty()) return "";
    cli::PublicKey key;
    try {
        key = cli::parse_public_key(cli::read_small_file(options.verify_key, "public key", 64 * 1024));
    } catch (const std::runtime_error& e) {
        return options.verify_key + ": " + e.what();
    }
    // The key comparison below means something only for a signature that has been verified, so
    // other verdicts are turned away first.
    if (seal.check.verdict != cli::SealVerdict::signature_ok) return "not signed: refused by --verify-key";
    if (!cli::signed_by(seal.check, key))
        return "signed with key " + cli::key_id_text(seal.check.envelope.key_id) + ", not with the key " +
               cli::key_id_text(key.key_id) + " of " + options.verify_key;
    return "";
}

// Both files are created or truncated, and the signature is written only after the signed bytes
// succeeded. A failure partway leaves what was written so far in place.
std::string export_signed(const InputFile& in, const ArchiveSeal& seal, const std::string& file) {
    if (seal.check.verdict != cli::SealVerdict::signature_ok) return "the archive is not signed: nothing to export";
    const cli::SealCheck& c = seal.check;
    std::string error;
    auto write_file = [&error](const std::string& name, const std::function<bool(int)>& body) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = name + ": " + system_error_text(errno);
            return;
        }
        const bool ok = body(fd);
        // close() may change errno, so the body's error is saved first. A failing close() is
        // reported too, since a delayed write error can surface there.
        const int write_error = errno;
        if (::close(fd) != 0 && ok) error = name + ": " + system_error_text(errno);
        if (!ok) error = name + ": " + system_error_text(write_error);
    };
    auto write_all = [](int fd, const unsigned char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            // A write that takes nothing counts as failure, otherwise the loop might never end.
            if (w <= 0) return false;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    };
    write_file(file, [&](int fd) {
        bool ok = true;
        try {
            cli::copy_covered(reader_of(in.descriptor()), c.ranges(), [&](const unsigned char* data, std::size_t n) {
                // The callback returns nothing to stop the copy with, so after a failed write the
                // remaining blocks are passed over.
                if (ok) ok = write_all(fd, data, n);
            });
        } catch (const std::runtime_error&) {
            return false;
        }
        return ok;
    });
    if (!error.empty()) return error;
    const std::string text =
        cli::signature_file_text(c.envelope.key_id, c.envelope.signature,
                                 std::string(c.envelope.trusted_comment, c.envelope.trusted_comment_length),
                                 c.envelope.global_signature);
    write_file(file + ".minisig", [&](int fd) {
        return write_all(fd, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    });
    return error;
}

std::string digest_text(const cli::SealCheck& c) {
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : c.envelope.digest) {
        // High half first: byte 0x3f becomes "3f", and a small byte such as 0x05 keeps its leading
        // zero.
        text += HEX[b >> 4];
        text += HEX[b & 15];
    }
    return text;
}

}  // namespace unpack
