// minisign's key and signature files as the tools read and write them:
// keys made here in its format parse back, damaged ones are refused with a
// reason, and a signature made with a parsed key checks with libsodium as
// minisign checks it.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/minisign_keys.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The length macro counts the NUL that sodium_bin2base64 writes, so the buffer starts one longer
// than the text and is then cut at that NUL: 3 bytes give a buffer of 5 and a string of 4.
std::string base64(const Bytes& b) {
    std::string out(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

Bytes base64_decoded(const std::string& text) {
    // Decoding shrinks the text, so its own length is room enough, and n tells how much was
    // filled: 100 characters become 74 bytes. With no ignore list and no end pointer, a stray
    // character such as a carriage return makes the decoding fail.
    Bytes b(text.size());
    std::size_t n = 0;
    EXPECT_EQ(sodium_base642bin(b.data(), b.size(), text.data(), text.size(), nullptr, &n, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    b.resize(n);
    return b;
}

struct Pair {
    unsigned char pk[32];
    unsigned char sk[64];
    // Eight different bytes, so that a reversed or shifted key id shows in the comparisons.
    unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

// The secret key file's bytes: "Ed", no kdf, "B2", unused salt and limits,
// key id, secret key, checksum (`checksum` false: minisign -W's zeros).
Bytes secret_bytes(const Pair& p, bool checksum) {
    Bytes b = {'E', 'd', 0, 0, 'B', '2'};
    // After the 6 tag bytes these 48 zeros put the key id at offset 54, the secret key at 62 and
    // the checksum at 126, for 158 bytes in all.
    b.resize(b.size() + 48, 0);
    b.insert(b.end(), p.id, p.id + 8);
    b.insert(b.end(), p.sk, p.sk + 64);
    unsigned char sum[32] = {};
    if (checksum) {
        // The checksum covers the algorithm tag, key id and secret key, but not the kdf and
        // checksum tags. A changed kdf byte therefore leaves it valid.
        Bytes summed = {'E', 'd'};
        summed.insert(summed.end(), p.id, p.id + 8);
        summed.insert(summed.end(), p.sk, p.sk + 64);
        crypto_generichash(sum, sizeof sum, summed.data(), summed.size(), nullptr, 0);
    }
    b.insert(b.end(), sum, sum + 32);
    return b;
}

// The CR LF line ends make the parsers cope with a carriage return after the base64 text.
std::string file_of(const Bytes& b) { return "untrusted comment: a key\r\n" + base64(b) + "\r\n"; }

class MinisignKeys : public testing::Test {
protected:
    void SetUp() override {
        // sodium_init gives 1 when an earlier test has already initialised the library, so 0 and 1
        // both pass and a negative value stops the test before it makes keys.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(pair_.pk, pair_.sk);
    }
    Pair pair_;
};

TEST_F(MinisignKeys, KeysInItsFormatParseBackAndSign) {
    Bytes pub = {'E', 'd'};
    pub.insert(pub.end(), pair_.id, pair_.id + 8);
    pub.insert(pub.end(), pair_.pk, pair_.pk + 32);
    const cli::PublicKey k = cli::parse_public_key(file_of(pub));
    EXPECT_EQ(std::memcmp(k.key, pair_.pk, 32), 0);
    // The id is shown from its last byte to its first, as a little-endian number is written: 01 02
    // ... 08 reads 0807060504030201.
    EXPECT_EQ(cli::key_id_text(k.key_id), "0807060504030201");

    for (bool checksum : {true, false}) {
        SCOPED_TRACE(checksum ? "with its checksum" : "with a zero checksum");
        const std::string text = file_of(secret_bytes(pair_, checksum));
        EXPECT_FALSE(cli::secret_key_needs_password(text));
        cli::SecretKey s;
        cli::parse_secret_key(text, "", s);
        EXPECT_EQ(std::memcmp(s.key, pair_.sk, 64), 0);

        unsigned char hash[64];
        // What gets signed is the 64-byte BLAKE2b hash of the message, not the message. The 7
        // leaves out the literal's NUL.
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>("message"), 7, nullptr, 0);
        const cli::Signatures sig = cli::sign_hash(s, hash, "trusted text");
        EXPECT_EQ(crypto_sign_verify_detached(sig.signature, hash, 64, pair_.pk), 0);
        // The global signature covers the 64 signature bytes followed by the bare comment text,
        // without its "trusted comment: " label: 64 + 12 = 76 bytes.
        Bytes global(sig.signature, sig.signature + 64);
        for (char c : std::string("trusted text")) global.push_back(static_cast<unsigned char>(c));
        EXPECT_EQ(crypto_sign_verify_detached(sig.global_signature, global.data(), global.size(), pair_.pk), 0);

        // The .minisig text: "ED" + key id + signature, the trusted comment, the global signature.
        const std::string file = cli::signature_file_text(s.key_id, sig.signature, "trusted text", sig.global_signature);
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = file.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(file.substr(at, end - at));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].rfind("untrusted comment: ", 0), 0u);
        const Bytes first = base64_decoded(lines[1]);
        // 2 tag bytes, 8 of key id and 64 of signature. The size is asserted first because the
        // checks below read at fixed offsets.
        ASSERT_EQ(first.size(), 74u);
        EXPECT_EQ(first[0], 'E');
        EXPECT_EQ(first[1], 'D');
        EXPECT_EQ(std::memcmp(first.data() + 2, pair_.id, 8), 0);
        EXPECT_EQ(std::memcmp(first.data() + 10, sig.signature, 64), 0);
        EXPECT_EQ(lines[2], "trusted comment: trusted text");
        EXPECT_EQ(base64_decoded(lines[3]), Bytes(sig.global_signature, sig.global_signature + 64));
    }
}

TEST_F(MinisignKeys, DamagedKeysAreRefusedWithTheirReason) {
    const Bytes good = secret_bytes(pair_, true);
    struct Case {
        const char* what;
        std::string text;
        const char* says;
    };
    Bytes bad_sum = good;
    // One flipped bit in the last checksum byte keeps the length and the tags right, so the
    // refusal can come from the checksum alone.
    bad_sum[good.size() - 1] ^= 1;
    Bytes bad_kdf = good;
    bad_kdf[2] = 'X';
    Bytes short_key(good.begin(), good.end() - 1);
    const Case cases[] = {
        {"no base64 line", "untrusted comment: only this\n", "no base64 line"},
        {"not base64", "untrusted comment: x\n!!!!\n", "no base64 line"},
        {"one byte short", file_of(short_key), "not a minisign Ed25519 secret key"},
        {"a checksum that doesn't match", file_of(bad_sum), "the secret key is damaged"},
        {"an unknown password scheme", file_of(bad_kdf), "password scheme is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cli::SecretKey s;
        try {
            cli::parse_secret_key(c.text, "", s);
            // Reached when the parser returns instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    try {
        // Both kinds of file begin with "Ed", so that tag alone can't tell a secret key from a
        // public one.
        cli::parse_public_key(file_of(good));
        ADD_FAILURE() << "a secret key taken for a public one";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not a minisign Ed25519 public key"), std::string::npos) << e.what();
    }
}

}  // namespace
