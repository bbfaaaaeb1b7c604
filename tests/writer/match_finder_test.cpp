// The match finder at its edges: the window's far end, the end of the input
// (where a search has fewer bytes than the chains hash), the three-byte
// table against the chains, a slide of the buffer, and positions 65536 apart.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "writer/lz_matcher.h"

namespace {

using zuk::detail::Match;
using zuk::detail::MatchFinder;

constexpr unsigned WINDOW = 26624;  // largest coded distance + 1
constexpr unsigned MAX_MATCH = 256;
constexpr std::size_t SLACK = 16;   // the finder loads a few bytes at a time

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(n + SLACK);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

// Copies `length` bytes from `back` bytes before `at` to `at`.
void plant(std::vector<std::uint8_t>& b, std::size_t at, std::size_t back, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) b[at + i] = b[at - back + i];
}

// A match the decoder could copy: inside the window and the input, and the
// same bytes.
void expect_valid(const std::vector<std::uint8_t>& b, std::int32_t pos, std::int32_t end, Match m,
                  unsigned window = WINDOW) {
    if (m.length == 0) return;
    EXPECT_GE(m.length, 3u);
    EXPECT_GE(m.offset, 1u);
    EXPECT_LE(m.offset, window);
    EXPECT_LE(static_cast<std::int32_t>(pos + m.length), end);
    ASSERT_LE(m.offset, static_cast<unsigned>(pos));
    EXPECT_EQ(std::memcmp(b.data() + pos, b.data() + pos - m.offset, m.length), 0);
}

// Adds every position before `pos`, one by one as the parser does, and
// searches at `pos`.
Match search(MatchFinder& f, std::int32_t pos, std::int32_t end, unsigned better_than = 0) {
    f.insert_range(0, pos, end);
    const unsigned limit = static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - pos));
    return f.longest(pos, end, limit, better_than, 64, MAX_MATCH);
}

struct EdgeCase {
    const char* name;
    std::int32_t size;        // bytes of input
    std::int32_t pos;         // where the search is
    std::size_t back;         // the planted copy's distance (0: none)
    std::size_t length;       // and its length
    unsigned better_than;
    unsigned want_length;     // 0: no match at all; else at least this long
    unsigned want_offset;     // 0: any
};

const EdgeCase EDGE_CASES[] = {
    {"window_far_end", 40000, 30000, WINDOW, 40, 0, 40, WINDOW},
    {"one_past_the_window", 40000, 30000, WINDOW + 1, 40, 0, 0, 0},
    {"match_up_to_the_end", 40000, 39990, 5000, 10, 0, 10, 5000},
    {"fewer_bytes_than_the_chains_hash", 40000, 39995, 3000, 5, 0, 5, 3000},
    {"three_bytes_only", 40000, 20000, 100, 3, 0, 3, 100},
    {"not_longer_than_asked", 40000, 20000, 700, 12, 12, 0, 0},
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class MatchFinderEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MatchFinderEdges, FindsExactlyWhatTheWindowAndInputAllow) {
    const EdgeCase& c = GetParam();
    std::vector<std::uint8_t> b = noise(static_cast<std::size_t>(c.size), 1);
    if (c.back != 0) plant(b, static_cast<std::size_t>(c.pos), c.back, c.length);
    // The byte after a planted copy differs from its source's, so the copy
    // is exactly as long as planted unless the input ends first.
    const std::size_t after = static_cast<std::size_t>(c.pos) + c.length;
    if (c.back != 0 && after < static_cast<std::size_t>(c.size))
        b[after] = static_cast<std::uint8_t>(b[after - c.back] + 1);
    MatchFinder f(b.data(), WINDOW);
    const Match m = search(f, c.pos, c.size, c.better_than);
    expect_valid(b, c.pos, c.size, m);
    if (c.want_length == 0) {
        // Noise may hold a short match by chance, never the planted one.
        EXPECT_TRUE(m.length == 0 || (m.offset != c.back && m.length > c.better_than))
            << m.length << " from " << m.offset;
    } else {
        EXPECT_EQ(m.length, c.want_length);
        EXPECT_EQ(m.offset, c.want_offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchFinderEdges, ::testing::ValuesIn(EDGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatchFinder, ALongerChainMatchWinsOverANearerThreeByteOne) {
    std::vector<std::uint8_t> b = noise(20000, 2);
    const std::int32_t pos = 15000;
    plant(b, pos, 9000, 30);                    // far and long
    b[pos - 50] = b[pos];                       // near, three bytes
    b[pos - 49] = b[pos + 1];
    b[pos - 48] = b[pos + 2];
    b[pos - 47] = static_cast<std::uint8_t>(b[pos + 3] + 1);
    b[pos + 30] = static_cast<std::uint8_t>(b[pos + 30 - 9000] + 1);
    MatchFinder f(b.data(), WINDOW);
    const Match m = search(f, pos, 20000);
    EXPECT_EQ(m.length, 30u);
    EXPECT_EQ(m.offset, 9000u);
}

TEST(MatchFinder, TheLastPositionsGoInByTheirOwnSearches) {
    // Each of the last bytes searched in turn: a search adds its own
    // position, one with fewer than eight bytes left to the three-byte
    // table alone, where the search three bytes later finds it.
    std::vector<std::uint8_t> b = noise(10000, 3);
    const std::int32_t end = 10000;
    plant(b, static_cast<std::size_t>(end - 3), 4, 3);
    MatchFinder f(b.data(), WINDOW);
    f.insert_range(0, end - 12, end);
    for (std::int32_t pos = end - 12; pos < end; ++pos) {
        const unsigned limit = static_cast<unsigned>(end - pos);
        const Match m = f.longest(pos, end, limit, 0, 64, MAX_MATCH);
        expect_valid(b, pos, end, m);
        if (pos == end - 3) {
            EXPECT_EQ(m.length, 3u);
            EXPECT_EQ(m.offset, 4u);
        }
    }
}

TEST(MatchFinder, ASlideKeepsTheMatchesBehind) {
    const std::int32_t shift = static_cast<std::int32_t>(MatchFinder::RING);
    std::vector<std::uint8_t> b = noise(3 * MatchFinder::RING, 4);
    const std::int32_t pos = 2 * shift + 20000;
    plant(b, static_cast<std::size_t>(pos), WINDOW, 50);
    const std::size_t after = static_cast<std::size_t>(pos) + 50;
    b[after] = static_cast<std::uint8_t>(b[after - WINDOW] + 1);
    MatchFinder f(b.data(), WINDOW);
    f.insert_range(0, pos, 3 * shift);
    std::memmove(b.data(), b.data() + shift, b.size() - static_cast<std::size_t>(shift));
    f.slide(shift);
    const std::int32_t at = pos - shift, end = 2 * shift;
    const Match m = f.longest(at, end, MAX_MATCH, 0, 64, MAX_MATCH);
    expect_valid(b, at, end, m);
    EXPECT_EQ(m.length, 50u);
    EXPECT_EQ(m.offset, WINDOW);
}

TEST(MatchFinder, AHeadLeftFarBehindLeadsNowhere) {
    // A prefix seen once, then again exactly 65536 positions later, where
    // its position's low 16 bits are those of the search's own: the earlier
    // one is out of reach, and so is everything a walk from it could reach.
    // Noise keeps other matches to chance three-byte ones.
    const std::int32_t size = 3 * 65536;
    std::vector<std::uint8_t> b = noise(static_cast<std::size_t>(size), 5);
    const std::int32_t pos = 120 + 65536;
    plant(b, static_cast<std::size_t>(pos), static_cast<std::size_t>(pos - 120), 40);
    MatchFinder f(b.data(), WINDOW);
    const Match m = search(f, pos, size);
    expect_valid(b, pos, size, m);
    EXPECT_LT(m.length, 5u) << m.length << " from " << m.offset;
}

class MatchFinderWindows : public ::testing::TestWithParam<unsigned> {};

TEST_P(MatchFinderWindows, EverySearchOfAMixedInputGivesAValidMatch) {
    // Text-like input, many repeats at every distance, the window's edge
    // crossed all the time, a slide in the middle: every match returned is
    // one the decoder could copy, and the planted ones are found.  With a
    // window as long as the ring, the farthest candidate's link is the one
    // the search has just overwritten with its own.
    const unsigned window = GetParam();
    const std::int32_t ring = static_cast<std::int32_t>(MatchFinder::RING);
    const std::int32_t size = 4 * ring;
    std::mt19937 rng(6);
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size) + SLACK);
    for (std::int32_t i = 0; i < size; ++i) {
        if (i > 64 && rng() % 4 == 0) {
            const std::size_t back = 1 + rng() % (window + 200);
            if (back < static_cast<std::size_t>(i)) {
                b[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i) - back];
                continue;
            }
        }
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + rng() % 4);
    }
    MatchFinder f(b.data(), window);
    std::int32_t end = size, offset = 0;
    for (std::int32_t pos = 0; pos < end; ++pos) {
        if (pos == 3 * ring) {
            // The buffer slides by two rings, 65536 positions, which leaves
            // the low 16 bits of every position as they were: what was
            // behind stays findable, and nothing ahead is made up.
            std::memmove(b.data(), b.data() + 2 * ring, b.size() - static_cast<std::size_t>(2 * ring));
            f.slide(2 * ring);
            pos -= 2 * ring;
            end -= 2 * ring;
            offset += 2 * ring;
        }
        const unsigned limit = static_cast<unsigned>(std::min<std::int32_t>(MAX_MATCH, end - pos));
        const Match m = f.longest(pos, end, limit, 0, 16, MAX_MATCH);
        expect_valid(b, pos, end, m, window);
        if (pos + offset > 2 * ring && pos + 8 < end) {
            // Four letters: a match of five bytes or more within the window
            // is all but sure.
            EXPECT_GE(m.length, 5u) << "at " << pos + offset;
        }
        if (testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, MatchFinderWindows, ::testing::Values(WINDOW, MatchFinder::RING));

}  // namespace
