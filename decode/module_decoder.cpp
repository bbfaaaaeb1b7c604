// The module's decoder core, and the module's names for parts of its state,
// which only the tests read (decode/module_decoder.h).
#include "decode/module_decoder.h"

zuk::format::DecoderCore module_decoder;

std::uint16_t& bit_buffer = module_decoder.bit_buffer;
std::uint8_t& held_byte = module_decoder.held_byte;
unsigned& held_bits = module_decoder.held_bits;

std::uint8_t (&litlen_lengths)[zuk::format::LITLEN_SYMBOLS] = module_decoder.litlen_lengths;
std::uint16_t (&litlen_table)[1u << zuk::format::LITLEN_TABLE_BITS] = module_decoder.litlen_table;
std::uint8_t (&small_lengths)[zuk::format::PRECODE_SYMBOLS] = module_decoder.small_lengths;
std::uint16_t (&small_table)[1u << zuk::format::SMALL_TABLE_BITS] = module_decoder.small_table;
std::uint16_t (&node_left)[zuk::format::TREE_NODES] = module_decoder.node_left;
std::uint16_t (&node_right)[zuk::format::TREE_NODES] = module_decoder.node_right;
zuk::format::CodeOrder& litlen_order = module_decoder.litlen_order;
zuk::format::CodeOrder& small_order = module_decoder.small_order;

unsigned& out_pos = module_decoder.out_pos;
std::int64_t& produced = module_decoder.produced;
std::uint16_t& block_symbols_left = module_decoder.block_symbols_left;

bool& fast_loops_use_bmi2 = module_decoder.use_bmi2;
