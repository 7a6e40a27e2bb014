/*
 * Builds a block from a prefix, a table of 32-bit offsets and items, and works out from an
 * existing block the layout that describes it. blockLayOut checks that everything fits, writes it,
 * then compares the result with what was asked for to find harmful overlaps. blockLayoutOf goes
 * the other way and records only what the plain layout would not give; zero bytes outside the
 * items need no record, as blockLayOut starts from zeros.
 */
#include "songs/block_layout.h"

#include <algorithm>

namespace {

// Writes the low byte first: 0x0102 becomes 02 01 00 00.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets of the plain layout: the items one after the other behind the table.
std::vector<uint32_t> plainOffsets(size_t prefixBytes, const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint32_t> offsets;
    // The first item starts right behind the table: a prefix of 4 bytes and items of 3 and 5 bytes
    // give offsets 4 + 8 = 12 and 15.
    uint64_t at = prefixBytes + 4 * items.size();
    for (const auto& item : items) {
        offsets.push_back(static_cast<uint32_t>(at));
        at += item.size();
    }
    return offsets;
}

}  // namespace

bool blockLayOut(const std::vector<uint8_t>& prefix, const std::vector<std::vector<uint8_t>>& items,
                 const BlockLayout& layout, const std::string& itemName, std::vector<uint8_t>& block,
                 std::string& error) {
    const std::vector<uint32_t> offsets = layout.offsets ? *layout.offsets : plainOffsets(prefix.size(), items);
    if (offsets.size() != items.size()) {
        error = std::to_string(offsets.size()) + " offsets for " + std::to_string(items.size()) + " items";
        return false;
    }
    // Starts at the end of the table, so that the prefix and the table are counted even without
    // items. The sums are 64-bit so that an offset near 2^32 plus a length does not wrap.
    uint64_t end = prefix.size() + 4ull * items.size();
    for (size_t i = 0; i < items.size(); ++i) end = std::max<uint64_t>(end, uint64_t(offsets[i]) + items[i].size());
    const uint64_t size = layout.size ? *layout.size : end;
    // This check and the one on the fill must come before the copies below, which do not test the
    // block's bounds.
    if (end > size) {
        error =
            "its items and table need " + std::to_string(end) + " bytes, more than its size of " + std::to_string(size);
        return false;
    }
    for (const ByteRun& run : layout.fill) {
        if (uint64_t(run.at) + run.bytes.size() > size) {
            error = "the fill at offset " + std::to_string(run.at) + " (" + std::to_string(run.bytes.size()) +
                    " bytes) runs past its size of " + std::to_string(size);
            return false;
        }
    }
    block.assign(static_cast<size_t>(size), 0);
    // The fill goes in first, so where a run touches the prefix, the table or an item, their bytes
    // win.
    for (const ByteRun& run : layout.fill) std::copy(run.bytes.begin(), run.bytes.end(), block.begin() + run.at);
    std::copy(prefix.begin(), prefix.end(), block.begin());
    for (size_t i = 0; i < items.size(); ++i) put32(block.data() + prefix.size() + 4 * i, offsets[i]);
    for (size_t i = 0; i < items.size(); ++i) std::copy(items[i].begin(), items[i].end(), block.begin() + offsets[i]);
    // Used after all writes are done: it tells whether the bytes at `at` are still those that were
    // put there.
    const auto kept = [&block](size_t at, const uint8_t* bytes, size_t n) {
        return std::equal(bytes, bytes + n, block.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // The prefix and table as they should be, with the offsets in the same byte order as put32
    // writes them.
    std::vector<uint8_t> table(prefix);
    for (uint32_t o : offsets)
        table.insert(table.end(), {uint8_t(o), uint8_t(o >> 8), uint8_t(o >> 16), uint8_t(o >> 24)});
    if (!kept(0, table.data(), table.size())) {
        error = "an item overlaps the offset table";
        return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // Overlap is fine as long as the bytes agree: 61 62 00 at offset 20 and 62 00 at offset 21
        // share their tail and both pass.
        if (!kept(offsets[i], items[i].data(), items[i].size())) {
            error = itemName + " " + std::to_string(i) + " at offset " + std::to_string(offsets[i]) +
                    " is overlapped by a later one with other bytes";
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> blockLayOutPlain(const std::vector<uint8_t>& prefix,
                                      const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> block;
    std::string unused;
    // The result can be ignored: with an empty layout the size is the computed end, there is no
    // fill, and the items follow each other without overlap.
    blockLayOut(prefix, items, BlockLayout{}, "item", block, unused);
    return block;
}

// `offsets` and `lengths` describe the same items, so they must have the same number of entries.
BlockLayout blockLayoutOf(const std::vector<uint8_t>& block, size_t prefixBytes, const std::vector<uint32_t>& offsets,
                          const std::vector<size_t>& lengths) {
    BlockLayout layout;
    std::vector<uint32_t> plain;
    // The same sums as in plainOffsets, from the lengths alone, to see whether the offsets need
    // recording.
    uint64_t at = prefixBytes + 4 * offsets.size();
    for (size_t len : lengths) {
        plain.push_back(static_cast<uint32_t>(at));
        at += len;
    }
    if (offsets != plain) layout.offsets = offsets;
    std::vector<bool> covered(block.size(), false);
    uint64_t end = prefixBytes + 4 * offsets.size();
    // Limited to the block's size, since a block shorter than its prefix and table would otherwise
    // be marked past its end.
    std::fill(covered.begin(), covered.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(end, block.size())),
              true);
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint64_t itemEnd = uint64_t(offsets[i]) + lengths[i];
        end = std::max(end, itemEnd);
        for (uint64_t b = offsets[i]; b < itemEnd && b < block.size(); ++b) covered[b] = true;
    }
    // blockLayOut takes the end of the table and items as the size by default, so only another
    // size is recorded.
    if (end != block.size()) layout.size = static_cast<uint32_t>(block.size());
    // Runs of uncovered bytes, from a byte that is not zero to the last one
    // before a stretch of zeros that would take longer to write than a new
    // run, or before a covered byte.
    constexpr size_t kZeroStretch = 32;
    for (size_t b = 0; b < block.size();) {
        if (covered[b] || block[b] == 0) {
            ++b;
            continue;
        }
        // `last` is the latest byte that is not zero. With one at 10 and the next at 42, the
        // distance is 32 and both go in one run with the 31 zeros between them; with the next at
        // 43 the run ends at 10 and a new one starts there.
        size_t e = b, last = b;
        for (; e < block.size() && !covered[e] && e - last <= kZeroStretch; ++e)
            if (block[e] != 0) last = e;
        layout.fill.push_back(
            {static_cast<uint32_t>(b), std::vector<uint8_t>(block.begin() + b, block.begin() + last + 1)});
        // Goes on right behind the stored bytes; the zeros that ended the run are skipped by the
        // test at the top of the loop.
        b = last + 1;
    }
    return layout;
}
