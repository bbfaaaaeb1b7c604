// Keys and signatures in the formats of the minisign program, so that a key
// made with `minisign -G` signs archives and `minisign -V` checks them.
//
//   public key file:  "untrusted comment: ..." line, then base64 of
//                     "Ed" + key id (8) + Ed25519 public key (32)
//   secret key file:  "untrusted comment: ..." line, then base64 of
//                     "Ed" + kdf ("Sc" scrypt, or two zero bytes for none)
//                     + "B2" + salt (32) + opslimit (8) + memlimit (8)
//                     + key id (8) + secret key (64) + checksum (32),
//                     the last 104 bytes XORed with scrypt's stream of the
//                     password when the kdf is "Sc"; the checksum is
//                     BLAKE2b-256 of "Ed" + key id + secret key
//   signature file:   "untrusted comment: ..." line, base64 of "ED" + key id
//                     + the signature of the BLAKE2b-512 hash of the message,
//                     "trusted comment: TEXT" line, base64 of the global
//                     signature of those 64 signature bytes and TEXT
//
// Failures are thrown as std::runtime_error with a text for the user.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

struct PublicKey {
    unsigned char key_id[8] = {};
    unsigned char key[32] = {};
};

struct SecretKey {
    unsigned char key_id[8] = {};
    unsigned char key[64] = {};  // libsodium's Ed25519 secret key: seed and public key
    ~SecretKey();                // wiped
};

// The file's bytes, at most `limit`; `what` names it in messages.
std::string read_small_file(const std::string& path, const std::string& what, std::size_t limit);

// The first line of a password file ("-": standard input), without its line end.
std::string password_from_file(const std::string& path);

PublicKey parse_public_key(const std::string& file_text);

// True when the secret key file's key is encrypted with a password.
bool secret_key_needs_password(const std::string& file_text);
// Decrypts (with `password` when the kdf asks for one) and checks the key.
void parse_secret_key(const std::string& file_text, const std::string& password, SecretKey& out);

// The signatures of a message whose BLAKE2b-512 hash is `hash`.
struct Signatures {
    unsigned char signature[64] = {};
    unsigned char global_signature[64] = {};
};
Signatures sign_hash(const SecretKey& key, const unsigned char hash[64], const std::string& trusted_comment);

// The text of a .minisig file.
std::string signature_file_text(const unsigned char key_id[8], const unsigned char signature[64],
                                const std::string& trusted_comment, const unsigned char global_signature[64]);

// The key id as minisign prints it (16 hex digits).
std::string key_id_text(const unsigned char key_id[8]);

}  // namespace cli
