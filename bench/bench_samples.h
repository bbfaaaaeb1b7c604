// The data the benchmarks run over: the files of the benchmark corpus, and
// two samples of this machine's own files (executables, C and C++ headers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Sample {
    std::string name;
    std::vector<std::uint8_t> data;
    bool from_corpus = false;
};

// Corpus files from `corpus_dir` (the environment's DEVADE_CORPUS_DIR wins
// when set), then "binaries" and "sources", each capped at `cap` bytes.
std::vector<Sample> load_samples(const std::string& corpus_dir, std::size_t cap = 8u << 20);
