#pragma once
// A bank's [[patch]] tables: one patch per program, or without a program for
// `extends` and the drum map, each with its voice and channel parameters by
// name, its polyphony and its modulation entries; a patch may extend
// another of the bank or of the base patches the caller gives (the starter
// bank's), and the compact writer starts each patch from the one that
// takes the fewest lines.
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "songs/bank_reader.h"

// The patches as read, in file order, until they are derived.
struct BankPatchesRead {
    struct Patch {
        BankPatch patch;
        bool hasProgram = false;
        std::string what;     // the patch, for messages
        std::string extends;  // the base's name, empty for none
        int extendsLine = 0;
        std::array<bool, kPatchRecordHeader - 1> given{};  // parameters and polyphony the patch names
        bool mods = false;                                 // lists its own modulation entries
    };
    std::vector<Patch> read;
    std::array<int, kPrograms> programLine{};  // the line of each program's patch, 0 for none
};

// One [[patch]] table.
void bankReadPatch(BankReader& r, const toml::node& node, BankPatchesRead& patches);
// Derives every patch that extends another from its base, the base's own
// base first. Names are looked up in the bank, then in `bases`; an unknown
// or shared name and a circle of patches are errors. Linear in the number of
// patches, without recursion, whatever the chains.
void bankExtendPatches(BankReader& r, BankPatchesRead& patches, const std::vector<BankPatch>& bases);

// Writes the patches without a program, then the others in program order,
// each compact one from the base that takes the fewest lines: the defaults,
// a patch written before it whose name is its own in the bank, or one of
// `bases` whose name the bank does not use.
void bankWritePatches(std::ostringstream& out, const PatchBank& bank, const std::vector<BankPatch>& bases,
                      BankStyle style);
