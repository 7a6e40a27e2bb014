// The parameter list end to end: a bank parameter set by its name reaches
// exactly the engine field it names, and nothing else in the engine moves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/params.h"
#include "engine/patch.h"
#include "songs/bank.h"
#include "songs/patch_bank.h"

namespace {

enum class Block { Voice, Channel, Global };

struct Region {
    const void* at;
    size_t size;
};
#define FIELD(x) Region{&(x), sizeof(x)}

using Fields = std::function<std::vector<Region>(const SynthEngine&)>;

struct Case {
    Block block;
    const char* name;
    Fields fields;  // what the parameter drives
};

// Bank text with every parameter of one patch and of the globals at its
// default, the named one at `value`. The distortions run in overdrive, the
// mode that reads all four of their parameters.
std::string bankText(Block block, const std::string& name, int value) {
    auto table = [&](std::ostringstream& out, Block b, const char* const* names, const uint8_t* defaults, int n) {
        for (int i = 0; i < n; ++i) {
            int v = defaults[i];
            if (b != Block::Global && std::string(names[i]) == "dist-mode") v = DistOverdrive;
            if (b == block && names[i] == name) v = value;
            out << names[i] << " = " << v << "\n";
        }
    };
    std::ostringstream out;
    out << "[globals]\n";
    table(out, Block::Global, kGlobalParamNames, kGlobalParamDefaults, GlobalParamCount);
    out << "[[patch]]\nprogram = 0\nname = \"probe\"\npolyphony = 8\n[patch.voice]\n";
    table(out, Block::Voice, kVoiceParamNames, kVoiceParamDefaults, kVoiceParams);
    out << "[patch.channel]\n";
    table(out, Block::Channel, kChannelParamNames, kChannelParamDefaults, kChannelParams);
    return out.str();
}

uint32_t fixedSeed(void*) { return 12345u; }

// One engine whose voice 0 plays on channel 1 with the bank's patch; its
// state after the voice, the strip and the globals took their parameters.
class Probe {
public:
    Probe() : engine_(std::make_unique<SynthEngine>()), map_(4096) {}

    // Sets the parameter to value (a default's when value < 0) and returns the
    // engine's bytes. The engine and the map stay at one address, so the
    // pointers inside the state compare equal.
    std::vector<uint8_t> run(Block block, const std::string& name, int value) {
        PatchBank bank;
        std::vector<std::string> errors, warnings;
        EXPECT_TRUE(bankParse(bankText(block, name, value), "probe.toml", bank, errors))
            << (errors.empty() ? "" : errors[0]);
        std::vector<uint8_t> map;
        EXPECT_TRUE(patchBankMap(bank, "probe.toml", map, errors, warnings));
        EXPECT_LE(map.size(), map_.size());
        std::fill(map_.begin(), map_.end(), 0);
        std::copy(map.begin(), map.end(), map_.begin());

        SynthEngine* e = engine();
        engineSetSeedSource(fixedSeed, nullptr);
        engineInit(e, map_.data(), static_cast<uint32_t>(map.size()), 44100);
        engineSetSeedSource(nullptr, nullptr);
        e->voiceChannel[0] = 0;
        patchVoiceUpdate(e, 0);
        patchChannelUpdate(e, 0);
        engineSetGlobals(e, bank.globalParams.data());
        // The parameter blocks themselves are the input, not what is checked.
        std::memset(e->voiceParams, 0, sizeof e->voiceParams);
        std::memset(e->channelParams, 0, sizeof e->channelParams);
        std::memset(e->globalParams, 0, sizeof e->globalParams);
        const auto* bytes = reinterpret_cast<const uint8_t*>(e);
        return {bytes, bytes + sizeof(SynthEngine)};
    }

    SynthEngine* engine() { return engine_.get(); }

private:
    std::unique_ptr<SynthEngine> engine_;
    std::vector<uint8_t> map_;
};

// The parameter's default in the list, nullptr when the block has no such name.
const uint8_t* defaultOf(Block block, const std::string& name) {
    const char* const* names = block == Block::Voice     ? kVoiceParamNames
                               : block == Block::Channel ? kChannelParamNames
                                                         : kGlobalParamNames;
    const uint8_t* defaults = block == Block::Voice     ? kVoiceParamDefaults
                              : block == Block::Channel ? kChannelParamDefaults
                                                        : kGlobalParamDefaults;
    const int n = block == Block::Voice ? kVoiceParams : block == Block::Channel ? kChannelParams : GlobalParamCount;
    for (int i = 0; i < n; ++i) {
        if (names[i] == name) return defaults + i;
    }
    return nullptr;
}

// The fields a row names, in the engine e: v is voice 0, c its strip.
#define FIELDS(...)                                             \
    [](const SynthEngine& e) {                                  \
        [[maybe_unused]] const SynthVoice& v = e.voices[0];     \
        [[maybe_unused]] const SynthChannel& c = e.channels[0]; \
        return std::vector<Region>{__VA_ARGS__};                \
    }

// The first and the last parameter of every slice of the three blocks, and
// the field of the engine each one sets. Above the centre, the filter
// balance fades filter 1 only; a mode may rewrite its whole unit.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {Block::Voice, "panning",             FIELDS(FIELD(v.leftGain), FIELD(v.rightGain))},
        {Block::Voice, "transpose",           FIELDS(FIELD(v.transpose), FIELD(v.osc[0].note),
                                                     FIELD(v.osc[0].increment), FIELD(v.osc[1].note),
                                                     FIELD(v.osc[1].increment), FIELD(v.osc[2].note),
                                                     FIELD(v.osc[2].increment))},
        {Block::Voice, "osc1-mode",           FIELDS(FIELD(v.osc[0].mode))},
        {Block::Voice, "osc1-level",          FIELDS(FIELD(v.osc[0].gain))},
        {Block::Voice, "osc2-mode",           FIELDS(FIELD(v.osc[1].mode))},
        {Block::Voice, "osc2-level",          FIELDS(FIELD(v.osc[1].gain))},
        {Block::Voice, "osc3-mode",           FIELDS(FIELD(v.osc[2].mode))},
        {Block::Voice, "osc3-level",          FIELDS(FIELD(v.osc[2].gain))},
        {Block::Voice, "filter1-mode",        FIELDS(FIELD(v.filter[0].mode))},
        {Block::Voice, "filter1-resonance",   FIELDS(FIELD(v.filter[0].damping))},
        {Block::Voice, "filter2-mode",        FIELDS(FIELD(v.filter[1].mode))},
        {Block::Voice, "filter2-resonance",   FIELDS(FIELD(v.filter[1].damping))},
        {Block::Voice, "filter-routing",      FIELDS(FIELD(v.filterRouting))},
        {Block::Voice, "filter-balance",      FIELDS(FIELD(v.filter1Gain))},
        {Block::Voice, "dist-mode",           FIELDS(FIELD(v.dist))},
        {Block::Voice, "dist-param2",         FIELDS(FIELD(v.dist.bias))},
        {Block::Voice, "env1-attack",         FIELDS(FIELD(v.env[0].attackStep))},
        {Block::Voice, "env1-amplify",        FIELDS(FIELD(v.env[0].amplify))},
        {Block::Voice, "env2-attack",         FIELDS(FIELD(v.env[1].attackStep))},
        {Block::Voice, "env2-amplify",        FIELDS(FIELD(v.env[1].amplify))},
        {Block::Voice, "lfo1-mode",           FIELDS(FIELD(v.lfo[0].mode))},
        {Block::Voice, "lfo1-amplify",        FIELDS(FIELD(v.lfo[0].scale), FIELD(v.lfo[0].bias))},
        {Block::Voice, "lfo2-mode",           FIELDS(FIELD(v.lfo[1].mode))},
        {Block::Voice, "lfo2-amplify",        FIELDS(FIELD(v.lfo[1].scale), FIELD(v.lfo[1].bias))},
        {Block::Voice, "key-sync-mode",       FIELDS(FIELD(v.keySyncMode))},

        {Block::Channel, "volume",            FIELDS(FIELD(c.outputGain))},
        {Block::Channel, "aux-a-return",      FIELDS(FIELD(c.auxAReturn))},
        {Block::Channel, "aux-b-return",      FIELDS(FIELD(c.auxBReturn))},
        {Block::Channel, "aux-a-send",        FIELDS(FIELD(c.auxASend))},
        {Block::Channel, "aux-b-send",        FIELDS(FIELD(c.auxBSend))},
        {Block::Channel, "reverb-send",       FIELDS(FIELD(c.reverbSend))},
        {Block::Channel, "delay-send",        FIELDS(FIELD(c.delaySend))},
        {Block::Channel, "effect-order",      FIELDS(FIELD(c.effectOrder))},
        {Block::Channel, "bass-boost",        FIELDS(FIELD(c.boost))},
        {Block::Channel, "dist-mode",         FIELDS(FIELD(c.dist))},
        {Block::Channel, "dist-param2",       FIELDS(FIELD(c.dist.bias))},
        {Block::Channel, "chorus-amount",     FIELDS(FIELD(c.chorus.wet), FIELD(c.chorus.dry))},
        {Block::Channel, "chorus-mod-phase",  FIELDS(FIELD(c.chorus.lfoShift))},
        {Block::Channel, "comp-mode",         FIELDS(FIELD(c.comp))},
        {Block::Channel, "comp-output-gain",  FIELDS(FIELD(c.comp.outGain))},

        {Block::Global, "reverb-decay",       FIELDS(FIELD(e.reverb.combGain), FIELD(e.reverb.allpassGain))},
        {Block::Global, "reverb-input-gain",  FIELDS(FIELD(e.reverb.inputGain))},
        {Block::Global, "delay-amount",       FIELDS(FIELD(e.globalDelay.wet), FIELD(e.globalDelay.dry))},
        {Block::Global, "delay-mod-phase",    FIELDS(FIELD(e.globalDelay.lfoShift))},
        {Block::Global, "master-low-cut",     FIELDS(FIELD(e.cut.lowCoefficient))},
        {Block::Global, "master-high-cut",    FIELDS(FIELD(e.cut.highCoefficient))},
        {Block::Global, "compressor-mode",    FIELDS(FIELD(e.masterComp))},
        {Block::Global, "compressor-output-gain",FIELDS(FIELD(e.masterComp.outGain))},
    };
    return table;
}

TEST(ParamLayout, EachBankParameterSetsExactlyTheEngineFieldItNames) {
    Probe probe;
    const std::vector<uint8_t> base = probe.run(Block::Voice, "", -1);
    const auto* start = reinterpret_cast<const uint8_t*>(probe.engine());
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const uint8_t* byDefault = defaultOf(c.block, c.name);
        ASSERT_NE(byDefault, nullptr) << "no such parameter";
        const int value = *byDefault == 100 ? 30 : 100;
        const std::vector<uint8_t> after = probe.run(c.block, c.name, value);
        std::vector<bool> named(after.size(), false);
        for (const Region& r : c.fields(*probe.engine())) {
            const size_t from = static_cast<size_t>(static_cast<const uint8_t*>(r.at) - start);
            EXPECT_NE(std::memcmp(base.data() + from, after.data() + from, r.size), 0)
                << "a named field at engine byte " << from << " did not change";
            for (size_t k = from; k < from + r.size; ++k) named[k] = true;
        }
        size_t strays = 0, first = 0;
        for (size_t k = 0; k < after.size(); ++k) {
            if (!named[k] && after[k] != base[k] && strays++ == 0) first = k;
        }
        EXPECT_EQ(strays, 0u) << "bytes outside the named fields changed, the first at engine byte " << first;
    }
}

}  // namespace
