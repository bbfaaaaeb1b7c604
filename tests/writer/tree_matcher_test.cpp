// The binary-tree match finder against a search of every earlier position:
// with a walk deep enough to see the whole tree, the matches it reports at
// each position are exactly the nearest match of each growing length (a
// three-byte one may be lost to the three-byte table's collisions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "writer/tree_matcher.h"

namespace {

using zuk::detail::Match;
using zuk::detail::MAX_MATCH;
using zuk::detail::TreeMatchFinder;

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned SLACK = 16;  // the encoder's buffer has this much behind its bytes

// Every match at `pos` longer than all nearer ones, by looking at each
// earlier position.
std::vector<Match> every_match(const Bytes& b, std::int32_t pos, std::int32_t end, unsigned max_offset) {
    std::vector<Match> out;
    const unsigned limit = static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - pos));
    unsigned best = 2;
    for (unsigned offset = 1; offset <= max_offset && static_cast<std::int32_t>(offset) <= pos; ++offset) {
        unsigned len = 0;
        while (len < limit && b[pos + len] == b[pos - offset + len]) ++len;
        if (len > best) {
            best = len;
            out.push_back({len, offset});
        }
    }
    return out;
}

struct Case {
    const char* name;
    Bytes data;
    unsigned max_offset;
};

Bytes few_letters(std::size_t n, unsigned letters, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>('a' + rng() % letters);
    return b;
}

// Text-like: phrases from a small stock, some copied from far back.
Bytes phrases(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        if (b.size() > 1000 && rng() % 4 == 0) {
            const std::size_t from = b.size() - 1 - rng() % std::min<std::size_t>(b.size() - 1, 40000);
            const std::size_t len = 3 + rng() % 300;
            for (std::size_t k = 0; k < len; ++k) b.push_back(b[from + k]);
        } else {
            for (unsigned k = 0, len = 1 + rng() % 12; k < len; ++k) b.push_back(static_cast<std::uint8_t>(rng() % 7));
        }
    }
    b.resize(n);
    return b;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"one_byte_run", Bytes(2000, 'z'), 26624});
    Bytes exact(600, 0);
    for (std::size_t i = 0; i < 300; ++i) exact[i] = exact[i + 300] = static_cast<std::uint8_t>(i * 7 + i / 5);
    exact[556] ^= 0xFF;  // the copy agrees for exactly 256 bytes, then differs
    c.push_back({"exactly_256", exact, 26624});
    c.push_back({"few_letters", few_letters(6000, 3, 1), 26624});
    c.push_back({"window_far_end", phrases(12000, 2), 3000});
    c.push_back({"short_window", few_letters(5000, 2, 3), 100});
    return c;
}

// Runs the finder over `b` (positions from `from`, all earlier ones
// skipped in), checking each position's matches against every_match().
void check_all(TreeMatchFinder& f, const Bytes& b, std::int32_t from, std::int32_t end, unsigned max_offset) {
    Match found[MAX_MATCH];
    for (std::int32_t pos = from; pos < end; ++pos) {
        const unsigned limit = static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - pos));
        const unsigned n = f.advance(pos, limit, 1u << 30, MAX_MATCH, found);
        const std::vector<Match> want = every_match(b, pos, end, max_offset);
        const std::vector<Match> got(found, found + n);
        // Only a three-byte match may be missing, and then only first.
        std::size_t w = 0;
        if (!want.empty() && want[0].length == 3 && (got.empty() || got[0].offset != want[0].offset)) w = 1;
        ASSERT_EQ(got.size(), want.size() - w) << "at " << pos;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].length, want[k + w].length) << "at " << pos << ", match " << k;
            EXPECT_EQ(got[k].offset, want[k + w].offset) << "at " << pos << ", match " << k;
        }
    }
}

TEST(TreeMatchFinder, ReportsTheNearestMatchOfEachLength) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Bytes b = c.data;
        const auto end = static_cast<std::int32_t>(b.size());
        b.resize(b.size() + SLACK, 0);
        TreeMatchFinder f(b.data(), c.max_offset);
        check_all(f, b, 0, end, c.max_offset);
    }
}

TEST(TreeMatchFinder, KeepsItsMatchesWhenTheBufferSlides) {
    // The input goes through a buffer of three rings that slides by one ring
    // when full, as the encoder's does.
    const std::int32_t ring = TreeMatchFinder::RING;
    const Bytes input = phrases(5 * static_cast<std::size_t>(ring), 4);
    Bytes buffer(3 * static_cast<std::size_t>(ring) + SLACK, 0);
    TreeMatchFinder f(buffer.data(), 26624);
    std::int32_t end = 0;
    std::size_t taken = 0;
    std::int32_t parsed = 0;
    while (taken < input.size()) {
        if (end == 3 * ring) {
            std::copy(buffer.begin() + ring, buffer.begin() + end, buffer.begin());
            end -= ring;
            parsed -= ring;
            f.slide(ring);
        }
        const std::size_t n = std::min<std::size_t>(input.size() - taken, static_cast<std::size_t>(3 * ring - end));
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(taken),
                  input.begin() + static_cast<std::ptrdiff_t>(taken + n), buffer.begin() + end);
        end += static_cast<std::int32_t>(n);
        taken += n;
        // The last bytes wait for their lookahead, unless the input ends.
        const std::int32_t stop = taken == input.size() ? end : end - static_cast<std::int32_t>(2 * MAX_MATCH);
        Match found[MAX_MATCH];
        for (; parsed < stop; ++parsed) {
            const unsigned limit = static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - parsed));
            const unsigned k = f.advance(parsed, limit, 1u << 30, MAX_MATCH, found);
            // The search of every position is slow: the first ones after a
            // slide, and a sample.
            if (parsed % 97 != 0 && (parsed < 2 * ring - 600 || parsed > 2 * ring)) continue;
            const std::vector<Match> want = every_match(buffer, parsed, end, 26624);
            ASSERT_FALSE(k == 0 && !want.empty() && want.back().length > 3) << "at " << parsed;
            if (k > 0 && !want.empty()) {
                ASSERT_EQ(found[k - 1].length, want.back().length) << "at " << parsed;
                ASSERT_EQ(found[k - 1].offset, want.back().offset) << "at " << parsed;
            }
        }
    }
}

TEST(TreeMatchFinder, AShallowWalkStillReportsTrueMatches) {
    // The encoder's depth and nice length: fewer matches, each of them real,
    // within the window and the bytes left, in order of length and offset.
    const Bytes data = phrases(100000, 5);
    Bytes b = data;
    const auto end = static_cast<std::int32_t>(data.size());
    b.resize(b.size() + SLACK, 0);
    TreeMatchFinder f(b.data(), 26624);
    Match found[MAX_MATCH];
    for (std::int32_t pos = 0; pos < end; ++pos) {
        const unsigned limit = static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - pos));
        const unsigned n = f.advance(pos, limit, 8, 64, found);
        for (unsigned k = 0; k < n; ++k) {
            const Match m = found[k];
            ASSERT_LE(m.length, limit);
            ASSERT_GE(m.length, 3u);
            ASSERT_GE(m.offset, 1u);
            ASSERT_LE(m.offset, 26624u);
            ASSERT_LE(static_cast<std::int32_t>(m.offset), pos);
            ASSERT_TRUE(std::equal(b.begin() + pos, b.begin() + pos + m.length, b.begin() + pos - m.offset));
            if (k > 0) {
                ASSERT_GT(m.length, found[k - 1].length);
                ASSERT_GT(m.offset, found[k - 1].offset);
            }
        }
    }
}

}  // namespace
