#pragma once
// Blocks of an offset table and items: the PatchMap (a table of record
// offsets, then the records) and the SpeechTexts block (a text count, a
// table of text offsets, then the zero-ended texts).
//
// The compiler writes such a block in its plain layout: the prefix, the
// table, then the items one after the other, nothing behind them. Any other
// layout that a reader accepts (items out of order, shared or overlapping,
// gaps, bytes behind the last item) is a BlockLayout: the items' offsets,
// the block's size and the bytes that no item covers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bytes at an offset of a block.
struct ByteRun {
    uint32_t at = 0;
    std::vector<uint8_t> bytes;
};

struct BlockLayout {
    std::optional<uint32_t> size;                  // unset: the end of the last item
    std::optional<std::vector<uint32_t>> offsets;  // unset: one after the other behind the table
    std::vector<ByteRun> fill;                     // bytes outside the prefix, the table and the items
    int line = 0;                                  // where a bank gave it, for messages

    bool plain() const { return !size && !offsets && fill.empty(); }
};

// Lays out `prefix`, the offset table (one 32-bit word per item) and the
// items. The block starts as zeros; the fill, the prefix with the table and
// then the items in order are written over it. False with a message naming
// the item (`itemName` and its number) when an item or a fill run does not
// fit the block, the offsets do not match the items, or an item or the
// table does not keep its bytes because a later item overlaps it (items
// that overlap with the same bytes are fine).
bool blockLayOut(const std::vector<uint8_t>& prefix, const std::vector<std::vector<uint8_t>>& items,
                 const BlockLayout& layout, const std::string& itemName, std::vector<uint8_t>& block,
                 std::string& error);

// The plain layout, which always fits.
std::vector<uint8_t> blockLayOutPlain(const std::vector<uint8_t>& prefix,
                                      const std::vector<std::vector<uint8_t>>& items);

// The layout of `block`, whose items lie at `offsets` with `lengths`: only
// what differs from the plain layout is set. The fill holds the runs of
// uncovered bytes that are not zero (stretches of zeros left out).
BlockLayout blockLayoutOf(const std::vector<uint8_t>& block, size_t prefixBytes, const std::vector<uint32_t>& offsets,
                          const std::vector<size_t>& lengths);
