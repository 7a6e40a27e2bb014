// The README's bank reference and the parameter list agree: every block's
// table names each parameter in record order, with the default a bank gives
// it and the range and meaning of the list's values column, and nothing
// else. A failure prints the table as it should read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/param_values.h"
#include "engine/params.h"
#include "engine/patch.h"
#include "songs/bank_song.h"
#include "songs/patch_bank.h"

namespace {

struct Row {
    std::string name, byDefault, values;
};

// The rows of the table under each heading of the README's bank reference,
// by heading: "| `NAME` | DEFAULT | VALUES |".
struct Reference {
    std::vector<std::string> headings;
    std::vector<std::vector<Row>> tables;
};

std::string trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(' ');
    if (from == std::string::npos) return "";
    return s.substr(from, s.find_last_not_of(' ') - from + 1);
}

Reference readReference() {
    std::ifstream in(PIANOLA_SOURCE_DIR "/README.md");
    Reference r;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("### The bank reference", 0) == 0) {
            inside = true;
        } else if (inside && (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0)) {
            break;
        } else if (inside && line.rfind("#### ", 0) == 0) {
            r.headings.push_back(line.substr(5));
            r.tables.emplace_back();
        } else if (inside && !r.tables.empty() && line.rfind("| `", 0) == 0) {
            std::vector<std::string> cells;
            std::stringstream s(line.substr(1));
            for (std::string cell; std::getline(s, cell, '|');) cells.push_back(trimmed(cell));
            if (cells.size() >= 3 && cells[0].size() > 2) {
                r.tables.back().push_back({cells[0].substr(1, cells[0].size() - 2), cells[1], cells[2]});
            }
        }
    }
    return r;
}

std::string rowText(const Row& row) { return "| `" + row.name + "` | " + row.byDefault + " | " + row.values + " |"; }

// The rows a block's table must hold: the list's names and values, the
// defaults as the bank reader fills them in.
std::vector<Row> expectedRows(const char* const* names, const char* const* values, const uint8_t* defaults, int n) {
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) rows.push_back({names[i], std::to_string(defaults[i]), values[i]});
    return rows;
}

void expectTable(const Reference& r, const std::string& heading, const std::vector<Row>& expected) {
    std::string table;
    for (const Row& row : expected) table += rowText(row) + "\n";
    size_t k = 0;
    while (k < r.headings.size() && r.headings[k] != heading) ++k;
    ASSERT_LT(k, r.headings.size()) << "README.md's bank reference has no heading \"#### " << heading
                                    << "\"; its table should read:\n"
                                    << table;
    const std::vector<Row>& rows = r.tables[k];
    for (size_t i = 0; i < expected.size() || i < rows.size(); ++i) {
        const std::string want = i < expected.size() ? rowText(expected[i]) : "(nothing)";
        const std::string got = i < rows.size() ? rowText(rows[i]) : "(nothing)";
        ASSERT_EQ(got, want) << heading << ", row " << i + 1 << "; the table should read:\n" << table;
    }
}

// The range a values text starts with: "0 to N" or "0 or 1", N from 1 to
// 255, then its meaning after a colon (or, for the modes, after ", by ...:").
bool rangeOf(const std::string& values, int& top) {
    if (values.rfind("0 or 1", 0) == 0) {
        top = 1;
    } else if (values.rfind("0 to ", 0) == 0) {
        char* end = nullptr;
        top = static_cast<int>(std::strtol(values.c_str() + 5, &end, 10));
        if (end == values.c_str() + 5) return false;
    } else {
        return false;
    }
    const size_t colon = values.find(": ");
    return top >= 1 && top <= 255 && colon != std::string::npos && colon + 2 < values.size();
}

}  // namespace

TEST(BankReference, TheReadmeListsEveryParameterWithItsDefaultAndValues) {
    const Reference r = readReference();
    const std::vector<uint8_t>& record = patchDefaultRecord();
    ASSERT_EQ(record.size(), static_cast<size_t>(kPatchHeaderBytes));
    expectTable(r, "`[patch.voice]`", expectedRows(kVoiceParamNames, kVoiceParamValues, record.data(), kVoiceParams));
    expectTable(r, "`[patch.channel]`",
                expectedRows(kChannelParamNames, kChannelParamValues, record.data() + kVoiceParams, kChannelParams));
    const std::vector<uint8_t>& globals = globalDefaultParams();
    ASSERT_EQ(globals.size(), static_cast<size_t>(GlobalParamCount));
    expectTable(r, "`[globals]`",
                expectedRows(kGlobalParamNames, kGlobalParamValues, globals.data(), GlobalParamCount));
    expectTable(r, "`[[patch]]`",
                {{"polyphony", std::to_string(record[kPatchPolyphonyByte]),
                  "0 to 255: the most voices a channel holds with this patch"}});
}

// The [song] table names each key the bank reader takes, in its order.
TEST(BankReference, TheReadmeListsEverySongKey) {
    const Reference r = readReference();
    size_t k = 0;
    while (k < r.headings.size() && r.headings[k] != "`[song]`") ++k;
    ASSERT_LT(k, r.headings.size()) << "README.md's bank reference has no heading \"#### `[song]`\"";
    std::vector<std::string> want, got;
    for (const char* key : bankSongKeys()) want.push_back(key);
    for (const Row& row : r.tables[k]) got.push_back(row.name);
    EXPECT_EQ(got, want) << "README.md's [song] table and the bank reader's keys differ";
}

// Each values text is "RANGE: meaning", holds the default, and stays one
// table cell.
TEST(BankReference, EveryValuesTextGivesARangeThatHoldsTheDefault) {
    struct Block {
        const char* const* names;
        const char* const* values;
        const uint8_t* defaults;
        int n;
    } blocks[] = {{kVoiceParamNames, kVoiceParamValues, kVoiceParamDefaults, kVoiceParams},
                  {kChannelParamNames, kChannelParamValues, kChannelParamDefaults, kChannelParams},
                  {kGlobalParamNames, kGlobalParamValues, kGlobalParamDefaults, GlobalParamCount}};
    for (const Block& b : blocks) {
        for (int i = 0; i < b.n; ++i) {
            const std::string values = b.values[i];
            int top = 0;
            EXPECT_TRUE(rangeOf(values, top)) << b.names[i] << ": \"" << values << "\"";
            EXPECT_LE(b.defaults[i], top) << b.names[i] << ": the default lies outside \"" << values << "\"";
            EXPECT_EQ(values.find_first_of("|`\n"), std::string::npos) << b.names[i] << ": \"" << values << "\"";
        }
    }
}

// The value names a bank reads and writes (engine/param_values.h) are those
// each values text gives, in value order.
TEST(BankReference, EveryValuesTextNamesTheValuesABankReads) {
    struct Block {
        const char* const* names;
        const char* const* values;
        ParamValueNames (*valueNames)(int);
        int n;
    } blocks[] = {{kVoiceParamNames, kVoiceParamValues, voiceParamValueNames, kVoiceParams},
                  {kChannelParamNames, kChannelParamValues, channelParamValueNames, kChannelParams},
                  {kGlobalParamNames, kGlobalParamValues, globalParamValueNames, GlobalParamCount}};
    int named = 0;
    for (const Block& b : blocks) {
        for (int i = 0; i < b.n; ++i) {
            const std::string values = b.values[i];
            size_t at = values.find(": ");
            for (const char* name : b.valueNames(i)) {
                at = at == std::string::npos ? at : values.find(name, at);
                EXPECT_NE(at, std::string::npos)
                    << b.names[i] << ": \"" << values << "\" does not name " << name << " where it belongs";
            }
            named += !b.valueNames(i).empty();
        }
    }
    EXPECT_GT(named, 0);
}
