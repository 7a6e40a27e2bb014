/*
 * Checks the bank text format and the binary patch map against each other and against exact error
 * messages. Most tests start from a bank made by testBank, turn it into text with bankWrite, edit
 * that text with replaced, and give it to bankParse, which fills a PatchBank or a list of errors.
 * Expected line numbers come from lineOf on the edited text, so they follow the writer's layout.
 * The map tests go the other way, from patch records through patchMapBuild to patchMapSplit. Each
 * test builds its own banks and error lists.
 */
#include "songs/bank.h"
#include "songs/patch_bank.h"

#include <gtest/gtest.h>

#include "songs/song_builder.h"
#include "songs/song_tools_helpers.h"

namespace {

// A bank that uses names, numbers past the names, escapes and every section.
PatchBank richBank() {
    // Programs 0 and 3 leave a gap, so a patch's index in the list and its program number differ
    // for the second patch.
    PatchBank bank = testBank({0, 3});
    bank.songLength = 0;
    // The parser holds a global such as reverb-decay to 0 to 127, so these values have to stay
    // below 128 for the text to read back: 5 * 25 = 125 fits, 5 * 26 = 130 would not.
    for (int i = 0; i < GlobalParamCount; ++i) bank.globalParams[i] = static_cast<uint8_t>(5 * i);
    bank.globalParams.push_back(255);  // a second unused byte
    // Quote, backslash, empty text, tab, a control byte and a two-byte UTF-8 letter each have to
    // survive quoting. Keep \x01 at the end of its literal: a hex escape swallows any hex digit
    // that follows it.
    bank.texts = {"!DHAX_ kw\"IH\\_k", "", "tab\there\x01", "caf\xC3\xA9"};
    // The reference is to the vector itself, so it stays good when the insert below moves the
    // bytes. Adding a patch to the bank while it is in use could leave it dangling.
    std::vector<uint8_t>& r = bank.patches[1].record;
    // 37 is odd, so the first 128 values all differ, and a parameter written under a neighbour's
    // name shows up after the round trip. Index 4, for instance, gets 148 % 128 = 20.
    for (int i = 0; i < kVoiceParams + kChannelParams; ++i) r[i] = static_cast<uint8_t>((i * 37) % 128);
    r[VoiceOsc1Mode] = 2;                   // pulse
    r[VoiceOsc2Mode] = 9;                   // a mode without a name
    r[VoiceFilter1Mode] = 6;                // ladder-low
    // Channel parameters follow the voice parameters in a record, hence the offset by
    // kVoiceParams; modulation destinations below are numbered the same way.
    r[kVoiceParams + ChannelCompMode] = 2;  // rms
    // Has to agree with the entries appended next: nine bytes, three each for source, amount and
    // destination. The last entry uses source 20 and destination 100, which have no names and so
    // are written as numbers.
    r[kPatchModCountByte] = 3;
    r.insert(r.end(), {0, 127, VoiceEnv1Amplify, 12, 0, kVoiceParams + ChannelVolume, 20, 64, 100});
    return bank;
}

TEST(PatchBank, WriteThenParseGivesTheSameBank) {
    const PatchBank bank = richBank();
    const std::string text = bankWrite(bank, BankStyle::SpelledOut);
    EXPECT_NE(text.find("osc1-mode = \"pulse\""), std::string::npos);
    // The newline in the search text pins the whole value: without it, 90 would match as well.
    EXPECT_NE(text.find("osc2-mode = 9\n"), std::string::npos);
    EXPECT_NE(text.find("filter1-mode = \"ladder-low\""), std::string::npos);
    EXPECT_NE(text.find("comp-mode = \"rms\""), std::string::npos);
    EXPECT_NE(text.find("destination = \"voice.env1-amplify\""), std::string::npos);
    EXPECT_NE(text.find("destination = \"channel.volume\""), std::string::npos);
    EXPECT_NE(text.find("source = 20\n"), std::string::npos);
    EXPECT_NE(text.find("destination = 100\n"), std::string::npos);
    // The 0 is the unused byte testBank already supplies, the 255 the one richBank adds behind it.
    EXPECT_NE(text.find("unused = [0, 255]"), std::string::npos);

    // Both styles are different spellings of one bank, so either text has to give back equal
    // fields. The bank carries no macros here; those have their own test below.
    for (const BankStyle style : {BankStyle::SpelledOut, BankStyle::Compact}) {
        PatchBank back;
        std::vector<std::string> errors;
        ASSERT_TRUE(bankParse(bankWrite(bank, style), "bank.toml", back, errors)) << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(back.songLength, bank.songLength);
        EXPECT_EQ(back.globalParams, bank.globalParams);
        EXPECT_EQ(back.texts, bank.texts);
        // An ASSERT, since the loop below indexes both patches and must not run on a shorter list.
        ASSERT_EQ(back.patches.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(back.patches[i].program, bank.patches[i].program);
            EXPECT_EQ(back.patches[i].name, bank.patches[i].name);
            EXPECT_EQ(back.patches[i].record, bank.patches[i].record);
        }
    }
}

// A name stands for its position in the mode's list, counted from 0: the oscillator list off,
// tri-saw, pulse and so on makes tri-saw 1. A number is stored as it is, so 7 reads back as 7.
TEST(PatchBank, ModesAreReadByNameOrNumber) {
    std::string text = bankWrite(testBank({0}), BankStyle::SpelledOut);
    text = replaced(text, "osc1-mode = \"off\"", "osc1-mode = \"tri-saw\"");
    text = replaced(text, "osc2-mode = \"off\"", "osc2-mode = 7");
    text = replaced(text, "lfo1-polarity = \"positive\"", "lfo1-polarity = \"bipolar\"");
    text = replaced(text, "dist-mode = \"off\"", "dist-mode = \"ladder-high\"");
    PatchBank bank;
    std::vector<std::string> errors;
    ASSERT_TRUE(bankParse(text, "b.toml", bank, errors)) << errors[0];
    const auto& r = bank.patches[0].record;
    EXPECT_EQ(r[VoiceOsc1Mode], 1);
    EXPECT_EQ(r[VoiceOsc2Mode], 7);
    EXPECT_EQ(r[VoiceLfo1Polarity], 2);
    EXPECT_EQ(r[VoiceDistMode], 11);
}

TEST(PatchBank, ProblemsAreReportedWithTheirLine) {
    // Spelled out, because the edits below search for lines such as "volume = 0" that have to be
    // present in the text.
    const std::string good = bankWrite(testBank({0, 1}), BankStyle::SpelledOut);
    struct Case {
        const char* what;
        std::string text;
        // lineOf gives the line where this text starts, so it has to be unique up to there. The
        // duplicate program needs two lines of needle, as "program = 0" alone would already be
        // found in patch 0.
        std::string needle;  // the line the message names
        std::string message;
    };
    // Each edit leaves exactly one fault. The good text has two patches, and the expected messages
    // name patch 0 where a parameter is changed, so an edit reaching both patches would give two
    // errors and fail. A missing key is reported at its table's header, having no line of its own.
    // Unused bytes run to 255, parameters to 127 only.
    const std::vector<Case> cases = {
        {"unknown parameter", replaced(good, "osc1-level = 0\n", "osc1-level = 0\nosc1-levle = 0\n"), "osc1-levle",
         "patch 'patch 0' (program 0) voice: unknown parameter 'osc1-levle'"},
        {"value 128", replaced(good, "volume = 0", "volume = 128"), "volume = 128",
         "patch 'patch 0' (program 0) channel 'volume': value 128 is outside 0 to 127"},
        {"negative value", replaced(good, "reverb-decay = 0", "reverb-decay = -1"), "reverb-decay",
         "[globals] 'reverb-decay': value -1 is outside 0 to 127"},
        {"odd hex digits", good + "\n[layout]\ntrailing = \"abc\"\n", "trailing",
         "[layout] trailing: bytes are written as a string of hex digit pairs, or an array of such strings"},
        {"speech block the player cannot read", good + "\n[layout]\nspeech-block = \"00\"\n", "speech-block",
         "[layout] speech-block: the player reads a block of fewer than 8192 bytes: SpeechTexts block of 1 bytes has "
         "no text count"},
        {"file outside the bank's folder", good + "\n[layout]\ntrailing = { file = \"../x.bin\" }\n", "trailing",
         "[layout] trailing: \"../x.bin\" is no plain file name (the file lies beside the bank)"},
        {"file without its name", good + "\n[layout]\nspeech-block = { name = \"x.bin\" }\n", "speech-block",
         "[layout] speech-block: a file of bytes is written as { file = \"NAME\" }"},
        {"unknown layout key", good + "\n[layout.patch-map]\nsize = 4\nstart = 0\n", "start",
         "[layout.patch-map]: unknown key 'start'"},
        {"change without its tick", "[[song.change]]\nevent = 0\ntempo = 1\n" + good, "[[song.change]]",
         "[[song.change]]: missing tick"},
        {"tempo past 32 bits", "[[song.change]]\nevent = 0\ntick = 0\ntempo = 4294967296\n" + good,
         "tempo =", "[[song.change]] tempo: a whole number from 0 to 4294967295 is needed"},
        {"unknown mode name", replaced(good, "osc1-mode = \"off\"", "osc1-mode = \"puls\""), "puls",
         "patch 'patch 0' (program 0) voice 'osc1-mode': unknown name \"puls\" (one of off, tri-saw, pulse, sine, "
         "noise, fm, aux-a, aux-b)"},
        {"name for a plain number", replaced(good, "filter1-cutoff = 0", "filter1-cutoff = \"high\""), "\"high\"",
         "patch 'patch 0' (program 0) voice 'filter1-cutoff': a number is needed, not \"high\""},
        {"duplicate program", replaced(good, "program = 1", "program = 0"), "program = 0\nname = \"patch 1\"",
         "patch 'patch 1' (program 0): program 0 already has a patch (line " +
             std::to_string(lineOf(good, "[[patch]]")) + ")"},
        {"unknown section", good + "[voices]\nx = 1\n", "[voices]", "unknown section 'voices'"},
        {"unknown source", good + "[[patch.mod]]\nsource = \"pitch\"\namount = 64\ndestination = 0\n", "\"pitch\"",
         "patch 'patch 1' (program 1) mod source: unknown name \"pitch\" (one of velocity, controller-1, "
         "controller-2, controller-3, controller-4, controller-5, controller-6, controller-7, env1, env2, lfo1, "
         "lfo2, key)"},
        {"unused byte 256", replaced(good, "unused = [0]", "unused = [256]"), "unused",
         "[globals] unused: value 256 is outside 0 to 255"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that messages of one case are not counted in the next.
        PatchBank bank;
        std::vector<std::string> errors;
        EXPECT_FALSE(bankParse(c.text, "bank.toml", bank, errors)) << c.what;
        // Stops the test if the count is off, because errors[0] is read next; the guard in the
        // message covers an empty list.
        ASSERT_EQ(errors.size(), 1u) << c.what << ": " << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(errors[0], "bank.toml:" + std::to_string(lineOf(c.text, c.needle)) + ": " + c.message) << c.what;
    }
}

TEST(PatchBank, SyntaxErrorsAreLocated) {
    PatchBank bank;
    std::vector<std::string> errors;
    EXPECT_FALSE(bankParse("[globals]\nreverb-decay = = 3\n", "s.toml", bank, errors));
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with file and line. The wording after that is left open.
    EXPECT_EQ(errors[0].rfind("s.toml:2: ", 0), 0u) << errors[0];
}

TEST(PatchBank, MapFillsGapsAndSplitsBack) {
    PatchBank bank = testBank({0, 2});
    std::vector<std::string> errors, warnings;
    std::vector<uint8_t> map;
    ASSERT_TRUE(patchBankMap(bank, "b.toml", map, errors, warnings));
    ASSERT_EQ(warnings.size(), 1u);
    // The gap is a warning, not an error: the map has a record for each program from 0 to the
    // highest, so program 1 needs something in its place. That is a header of zeros, whose
    // modulation count is 0 and which is therefore complete.
    EXPECT_EQ(warnings[0], "b.toml: program 1 has no patch; an empty patch fills its place");
    EXPECT_EQ(map, patchMapBuild(
                       {bank.patches[0].record, std::vector<uint8_t>(kPatchHeaderBytes, 0), bank.patches[1].record}));
    std::vector<std::vector<uint8_t>> records;
    std::string error;
    ASSERT_TRUE(patchMapSplit(map, records, error)) << error;
    ASSERT_EQ(records.size(), 3u);
    // In the split map the index is the program number, so program 2, the second patch of the
    // bank, is record 2.
    EXPECT_EQ(records[2], bank.patches[1].record);
}

TEST(PatchBank, SplitRefusesRecordsPastTheBlock) {
    std::vector<uint8_t> record(kPatchHeaderBytes, 0);
    // Two entries would need six bytes after the header; the record ends right there.
    record[kPatchModCountByte] = 2;  // two entries announced, none present
    std::vector<std::vector<uint8_t>> records;
    std::string error;
    EXPECT_FALSE(patchMapSplit(patchMapBuild({record}), records, error));
    EXPECT_EQ(error, "PatchMap: the modulation entries of program 0 run past the end of the block");
    std::vector<uint8_t> badOffset = patchMapBuild({std::vector<uint8_t>(kPatchHeaderBytes, 0)});
    // Offsets take four bytes and the first one also gives the table's size, so 4 means one patch
    // and 8 means two. The second offset is then read from the zero bytes of the record.
    badOffset[0] = 8;  // claims two patches, second offset is record bytes
    EXPECT_FALSE(patchMapSplit(badOffset, records, error));
    // Two bytes cannot hold even the first offset.
    EXPECT_FALSE(patchMapSplit({1, 0}, records, error));
}

}  // namespace

namespace {

// Macros: read in file order, written back as they were read; a bank
// without any writes none. Each fault is located at its line.
TEST(PatchBank, MacrosAreReadWrittenBackAndChecked) {
    const std::string good = bankWrite(testBank({0}), BankStyle::Compact);
    EXPECT_EQ(good.find("[[macro]]"), std::string::npos);
    const std::string macros =
        "\n[[macro]]\nname = \"brightness\"\nchannel = 3\ncontroller = 74\n"
        "\n[[macro]]\nname = \"wah \\\"x\\\"\"\nchannel = 16\ncontroller = 0\n";
    PatchBank bank;
    std::vector<std::string> errors;
    ASSERT_TRUE(bankParse(good + macros, "bank.toml", bank, errors)) << errors[0];
    ASSERT_EQ(bank.macros.size(), 2u);
    EXPECT_EQ(bank.macros[0].name, "brightness");
    // The text counts channels from 1 to 16, the struct from 0 to 15, so 3 becomes 2 and 16
    // becomes 15. Controller numbers are the same in both.
    EXPECT_EQ(bank.macros[0].channel, 2);
    EXPECT_EQ(bank.macros[0].controller, 74);
    EXPECT_EQ(bank.macros[1].name, "wah \"x\"");
    EXPECT_EQ(bank.macros[1].channel, 15);
    EXPECT_EQ(bank.macros[1].controller, 0);
    PatchBank back;
    ASSERT_TRUE(bankParse(bankWrite(bank, BankStyle::Compact), "bank.toml", back, errors)) << errors[0];
    ASSERT_EQ(back.macros.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.macros[i].name, bank.macros[i].name);
        EXPECT_EQ(back.macros[i].channel, bank.macros[i].channel);
        EXPECT_EQ(back.macros[i].controller, bank.macros[i].controller);
    }

    // Names and controllers differ from macro to macro, which leaves the number of macros as the
    // only fault. The error belongs to the ninth header, the first one past the limit of 8.
    std::string nine;
    for (int i = 1; i <= 9; ++i)
        nine +=
            "\n[[macro]]\nname = \"m" + std::to_string(i) + "\"\nchannel = 1\ncontroller = " + std::to_string(i) + "\n";
    struct Case {
        std::string text, needle, message;
    };
    const std::vector<Case> cases = {
        {"[[macro]]\nchannel = 1\ncontroller = 1\n", "[[macro]]",
         "[[macro]]: name, the macro's name as a host shows it, is needed"},
        {"[[macro]]\nname = \"\"\nchannel = 1\ncontroller = 1\n", "name",
         "[[macro]]: name, the macro's name as a host shows it, is needed"},
        {"[[macro]]\nname = \"a\"\nchannel = 17\ncontroller = 1\n", "channel",
         "[[macro]]: channel, a channel from 1 to 16, is needed"},
        {"[[macro]]\nname = \"a\"\nchannel = 1\n", "[[macro]]",
         "[[macro]]: controller, a controller from 0 to 119, is needed"},
        {"[[macro]]\nname = \"a\"\nchannel = 1\ncontroller = 120\n", "controller",
         "[[macro]] controller: value 120 is outside 0 to 119"},
        {"[[macro]]\nname = \"a\"\nchannel = 1\ncontroller = 1\nvalue = 3\n", "value",
         "[[macro]]: unknown key 'value'"},
        {"[[macro]]\nname = \"a\"\nchannel = 1\ncontroller = 1\n[[macro]]\nname = \"a\"\nchannel = 2\ncontroller = "
         "2\n",
         "name = \"a\"\nchannel = 2", "[[macro]]: the name \"a\" is the macro's of line 1 already"},
        {nine, "[[macro]]\nname = \"m9\"", "[[macro]]: a bank names at most 8 macros"},
        {"macro = 3\n", "macro", "macros are written as [[macro]] tables"},
    };
    for (const Case& c : cases) {
        const std::string text = c.text + good;
        PatchBank b;
        std::vector<std::string> e;
        EXPECT_FALSE(bankParse(text, "bank.toml", b, e)) << c.message;
        ASSERT_EQ(e.size(), 1u) << c.message << ": " << (e.empty() ? "" : e[0]);
        EXPECT_EQ(e[0], "bank.toml:" + std::to_string(lineOf(text, c.needle)) + ": " + c.message);
    }
}

}  // namespace
