#include "songs/gm_bank.h"

#include <map>
#include <stdexcept>

#include "engine/param_values.h"
#include "songs/gm_controllers.h"
#include "songs/patch_bank.h"

namespace {

// Modulation source of engine controller n (1 to 7).
constexpr int modController(int n) { return ModController1 + n - 1; }

// Parameter name -> record byte ("voice.NAME" and "channel.NAME" as the
// bank's modulation destinations name them; bare names look in both).
const std::map<std::string, int>& paramIndex() {
    static const std::map<std::string, int> index = [] {
        std::map<std::string, int> m;
        for (int i = 0; i < kPatchVoiceParams; ++i) m["voice." + patchVoiceParamName(i)] = i;
        for (int i = 0; i < kPatchChannelParams; ++i)
            m["channel." + patchChannelParamName(i)] = kPatchVoiceParams + i;
        return m;
    }();
    return index;
}

int indexOf(const std::string& name) {
    const auto& m = paramIndex();
    auto it = m.find(name);
    if (it == m.end()) it = m.find("voice." + name);
    if (it == m.end()) it = m.find("channel." + name);
    if (it == m.end()) throw std::logic_error("no patch parameter " + name);
    return it->second;
}

using Settings = std::vector<std::pair<const char*, int>>;
struct Mod {
    int source, amount;
    const char* destination;
};

struct Patch {
    std::vector<uint8_t> record = std::vector<uint8_t>(kPatchRecordHeader, 0);
    std::vector<Mod> mods;

    Patch& set(const Settings& s) {
        for (const auto& [name, value] : s) record[static_cast<size_t>(indexOf(name))] = static_cast<uint8_t>(value);
        return *this;
    }
    Patch& poly(int voices) {
        record[kPatchPolyphonyByte] = static_cast<uint8_t>(voices);
        return *this;
    }
    Patch& mod(int source, int amount, const char* destination) {
        mods.push_back({source, amount, destination});
        return *this;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> r = record;
        r[kPatchModCountByte] = static_cast<uint8_t>(mods.size());
        for (const Mod& m : mods) {
            r.push_back(static_cast<uint8_t>(m.source));
            r.push_back(static_cast<uint8_t>(m.amount));
            r.push_back(static_cast<uint8_t>(indexOf(m.destination)));
        }
        return r;
    }
};

// A plain patch: one sawtooth at standard pitch (the engine plays note 60 an
// octave low, so transpose 76), no filter, an organ envelope, no effects,
// and the GM controller routing every starter patch shares.
Patch plain() {
    Patch p;
    p.set({{"panning", 0}, {"transpose", 76}});
    for (const char* o : {"osc1-", "osc2-", "osc3-"}) {
        const std::string s(o);
        p.record[static_cast<size_t>(indexOf(s + "transpose"))] = 64;
        p.record[static_cast<size_t>(indexOf(s + "detune"))] = 64;
    }
    p.set({{"osc1-mode", OscTriSaw}, {"osc1-level", 100}, {"filter-balance", 64}, {"dist-input-gain", 32},
           {"voice.dist-param2", 64}, {"env1-decay", 64}, {"env1-sustain-level", 127}, {"env1-sustain-time", 64},
           {"env1-release", 56}, {"env1-amplify", 0}, {"env2-sustain-time", 64}, {"lfo1-mode", LfoSine},
           {"lfo1-rate", 78}, {"lfo1-polarity", LfoBipolar}, {"lfo2-mode", LfoSine}, {"key-sync-mode", KeySyncNone}});
    p.set({{"channel.dist-input-gain", 32}, {"channel.dist-param2", 64}, {"chorus-amount", 64},
           {"chorus-feedback", 64}, {"chorus-mod-phase", 64}, {"comp-threshold", 64}, {"comp-output-gain", 64}});
    p.poly(8);
    // The level first: amplitude proportional to the folded volume x
    // expression controller and to velocity, each from 0 (gm_controllers.h);
    // gmPatchRecord sets the two amounts to the program's level.
    p.mod(kGmLevelController, 64, "channel.volume").mod(ModVelocity, 64, "voice.env1-amplify");
    p.mod(modController(6), 127, "voice.panning")  // pan 64 -> 63
        .mod(modController(2), 96, "channel.reverb-send")
        .mod(modController(3), 80, "channel.delay-send")
        .mod(modController(1), 96, "voice.lfo1-amplify")
        .mod(ModLfo1, 66, "voice.transpose");  // vibrato, up to about half a semitone
    return p;
}

// A chorus that widens sustained sounds.
const Settings& chorus() {
    static const Settings settings = {{"chorus-amount", 84}, {"chorus-left-time", 12}, {"chorus-right-time", 18},
                          {"chorus-mod-rate", 40}, {"chorus-mod-depth", 20}, {"chorus-mod-phase", 32}};
    return settings;
}

// A low-pass whose cutoff follows envelope 2 and velocity.
Patch& filterEnvelope(Patch& p, int cutoff, int resonance, int decay, int sustain, int depth) {
    p.set({{"filter1-mode", FilterLow}, {"filter1-cutoff", cutoff}, {"filter1-resonance", resonance},
           {"env2-decay", decay}, {"env2-sustain-level", sustain}, {"env2-release", decay}, {"env2-amplify", 127}});
    p.mod(ModEnv2, depth, "voice.filter1-cutoff").mod(ModVelocity, 76, "voice.filter1-cutoff");
    return p;
}

// Struck or plucked: full level at once, then a long fall.
Patch& struck(Patch& p, int decay, int sustain, int fall, int release) {
    p.set({{"env1-attack", 0}, {"env1-decay", decay}, {"env1-sustain-level", sustain},
           {"env1-sustain-time", fall}, {"env1-release", release}});
    return p;
}

// A gentle low-pass in filter 2, after filter 1: what a sampled instrument
// leaves of the top octaves (cutoff 100 is about 3 kHz, 12.8 steps an
// octave).
Patch& topCut(Patch& p, int cutoff) {
    p.set({{"filter2-mode", FilterLow}, {"filter2-cutoff", cutoff}, {"filter2-resonance", 0}, {"filter-routing", 1}});
    return p;
}

Patch piano(int program) {
    Patch p = plain();
    p.set({{"osc1-colour", 0}, {"osc1-level", 70}, {"osc2-mode", OscPulse}, {"osc2-colour", 40}, {"osc2-level", 40},
           {"osc2-detune", 66}, {"osc3-mode", OscSine}, {"osc3-transpose", 76}, {"osc3-level", 30}}).poly(16);
    filterEnvelope(p, 60, 8, 80, 30, 90);
    struck(p, 84, 50, 62, 62);
    p.set({{"reverb-send", 10}});
    switch (program) {
    case 1: p.set({{"filter1-cutoff", 72}}); break;                                    // bright
    case 2:  // electric grand: a little overdrive at full output
        p.set({{"filter1-cutoff", 70}, {"dist-mode", DistOverdrive}, {"dist-input-gain", 34}, {"dist-param1", 100}});
        break;
    case 3: p.set({{"osc2-detune", 74}, {"osc2-mode", OscTriSaw}, {"osc2-colour", 0}}); break;  // honky-tonk
    case 4: case 5:  // electric pianos: a sine phase-modulating a sine of the same pitch, index 0.8 or 1.2
        p.set({{"osc1-mode", OscSine}, {"osc1-level", program == 4 ? 8 : 12}, {"osc2-mode", OscFm},
               {"osc2-colour", 0}, {"osc2-level", 110}, {"osc3-level", 0}, {"filter1-mode", FilterBypass}});
        p.set(chorus());
        topCut(p, 92);
        break;
    case 6:  // harpsichord
        p.set({{"osc1-mode", OscPulse}, {"osc1-colour", 20}, {"filter1-cutoff", 84}, {"env1-decay", 76},
               {"env1-sustain-time", 60}, {"env1-release", 48}});
        break;
    case 7:  // clavinet
        p.set({{"osc1-mode", OscPulse}, {"osc1-colour", 16}, {"filter1-resonance", 48}, {"env1-decay", 72},
               {"env1-sustain-time", 58}, {"env1-release", 40}});
        break;
    }
    topCut(p, program == 6 ? 118 : 108);  // the harpsichord keeps its top
    return p;
}

Patch chromatic(int program) {
    Patch p = plain();
    // Two-operator FM with decaying modulation depth: bells and mallets.
    p.set({{"osc1-mode", OscSine}, {"osc1-transpose", 83}, {"osc1-level", 12}, {"osc2-mode", OscFm},
           {"osc2-level", 64}, {"osc3-mode", OscSine}, {"osc3-transpose", 88}, {"osc3-detune", 68},
           {"osc3-level", 10}, {"env2-decay", 70}, {"env2-sustain-level", 16}, {"env2-sustain-time", 62},
           {"env2-release", 70}, {"env2-amplify", 127}, {"reverb-send", 18}}).poly(8);
    p.mod(ModEnv2, 90, "voice.osc1-level");
    struck(p, 94, 0, 64, 80);
    const int decay[8] = {90, 94, 92, 98, 80, 78, 102, 84};  // celesta ... dulcimer
    p.set({{"env1-decay", decay[program & 7]}});
    if (program == 12 || program == 13) p.set({{"osc1-level", 0}, {"osc3-level", 0}});  // marimba, xylophone
    if (program == 12) return topCut(p.set({{"env2-amplify", 40}}), 88);  // the marimba's wooden bars: a soft strike
    if (program == 14) p.set({{"osc1-transpose", 78}, {"env1-release", 96}});         // tubular bells
    topCut(p, program == 9 ? 112 : 96);  // the glockenspiel rings to the top
    return p;
}

Patch organ(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", OscPulse}, {"osc1-colour", 64}, {"osc1-level", 60}, {"osc2-mode", OscSine},
           {"osc2-transpose", 76}, {"osc2-level", 50}, {"osc3-mode", OscSine}, {"osc3-transpose", 52},
           {"osc3-level", 50}, {"env1-attack", 8}, {"env1-release", 48}}).poly(12);
    p.set(chorus());
    // The third oscillator is a 16-foot stop, on the drawbar, rock and
    // church organs only.
    if ((program & 7) == 1 || (program & 7) == 4) p.set({{"osc3-level", 0}});
    switch (program & 7) {
    case 0:  // drawbar: 16 and 32-foot sines under a softer 8-foot square, as a GM drawbar organ sounds
        p.set({{"osc3-transpose", 40}, {"osc3-level", 70}, {"osc2-transpose", 52}, {"osc2-level", 70},
               {"osc1-level", 30}});
        topCut(p, 84);
        return p;
    case 2: p.set({{"dist-mode", DistOverdrive}, {"dist-input-gain", 40}, {"dist-param1", 112}}); break;  // rock
    case 3: p.set({{"osc2-transpose", 88}, {"env1-attack", 30}, {"env1-release", 80}, {"reverb-send", 30}}); break;
    case 5: case 6: case 7:  // accordion, harmonica, tango accordion: a reedy pulse
        p.set({{"osc1-colour", 36}, {"osc2-level", 0}, {"osc3-level", 0}, {"filter1-mode", FilterLow},
               {"filter1-cutoff", 88}});
        break;
    }
    topCut(p, 106);
    return p;
}

Patch guitar(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", OscTriSaw}, {"osc1-colour", 0}, {"osc1-level", 80}, {"osc2-mode", OscPulse},
           {"osc2-colour", 30}, {"osc2-detune", 66}, {"osc2-level", 40}}).poly(8);
    filterEnvelope(p, 76, 20, 66, 10, 96);
    struck(p, 80, 30, 60, 56);
    switch (program & 7) {
    case 0: p.set({{"filter1-cutoff", 50}}); break;  // nylon
    case 3: p.set({{"osc2-level", 20}}).set(chorus()); break;
    case 4: p.set({{"env1-decay", 64}, {"env1-sustain-level", 0}}); break;  // muted
    case 5: case 6:  // overdriven, distortion: the clipped partials through a cabinet's wide band around 2 kHz
        p.set({{"dist-mode", program == 29 ? DistOverdrive : DistClip}, {"dist-input-gain", 44},
               {"dist-param1", 110}, {"env1-sustain-level", 90}, {"env1-sustain-time", 64}, {"filter1-cutoff", 86},
               {"channel.dist-mode", DistBand}, {"channel.dist-param1", 94}, {"channel.dist-param2", 0}});
        return topCut(p, 104);
    case 7:  // harmonics: the second, fourth and sixth partials of an octave below
        p.set({{"osc1-mode", OscSine}, {"osc1-transpose", 88}, {"osc2-mode", OscSine}, {"osc2-transpose", 100},
               {"osc2-level", 50}, {"osc3-mode", OscSine}, {"osc3-transpose", 107}, {"osc3-level", 36}});
        break;
    }
    // Electric guitars through a pickup and an amplifier lose the top
    // octaves and the bottom one (the voice's distortion as a gentle
    // high-pass near 200 Hz); acoustic ones keep more of both.
    const bool electric = (program & 7) >= 2 && (program & 7) <= 4;
    p.set({{"dist-mode", DistHigh}, {"dist-param1", electric ? 50 : 36}, {"voice.dist-param2", 0}});
    return topCut(p, electric ? 96 : 108);
}

Patch bass(int program) {
    Patch p = plain();
    // A saw and a square through a resonant ladder low-pass that a short
    // envelope opens a little: the second and third partials nearly as
    // strong as the fundamental, little above the fifth.
    p.set({{"osc1-mode", OscTriSaw}, {"osc1-level", 127}, {"osc2-mode", OscPulse}, {"osc2-detune", 70},
           {"osc2-colour", 64}, {"osc2-level", 64}}).poly(3);
    filterEnvelope(p, 40, 70, 62, 24, 92);
    // Velocity moves the cutoff half as far as on other patches (a soft
    // note keeps its fundamental), and the cutoff follows the key (12.8
    // steps an octave, from note 48), so the resonance sits on the same
    // partial in every register and never rings below the note.
    for (Mod& m : p.mods)
        if (m.source == ModVelocity && std::string(m.destination) == "voice.filter1-cutoff") m.amount = 70;
    p.mod(ModKey, 98, "voice.filter1-cutoff");
    p.set({{"filter1-mode", FilterLadderLow}, {"env2-amplify", 60}});
    struck(p, 76, 90, 63, 44);
    switch (program & 7) {
    case 0: p.set({{"osc2-level", 0}, {"filter1-cutoff", 28}}); break;  // acoustic
    case 2: p.set({{"filter1-cutoff", 50}, {"env2-amplify", 80}}); break;  // picked
    case 3: p.set({{"filter1-cutoff", 52}, {"env2-amplify", 40}, {"osc2-level", 0}}); break;  // fretless
    case 4: p.set({{"filter1-cutoff", 60}, {"env2-decay", 52}, {"env2-amplify", 100}}); break;  // slap
    case 5: p.set({{"filter1-cutoff", 70}, {"env2-decay", 52}, {"env2-amplify", 110}}); break;
    case 6: p.set({{"filter1-cutoff", 46}, {"env2-amplify", 80}}); break;  // synth bass 1
    case 7: p.set({{"osc2-level", 127}, {"filter1-resonance", 20}, {"filter1-cutoff", 34}, {"bass-boost", 16}}); break;  // synth bass 2
    }
    return p;
}

Patch strings(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", OscTriSaw}, {"osc1-colour", 6}, {"osc1-level", 56}, {"osc2-mode", OscTriSaw},
           {"osc2-colour", 6}, {"osc2-detune", 72}, {"osc2-level", 56}, {"filter1-mode", FilterLow},
           {"filter1-cutoff", 100}, {"filter1-resonance", 10}, {"env1-attack", 60}, {"env1-release", 74},
           {"reverb-send", 20}}).poly(12);
    p.set(chorus());
    switch (program & 7) {
    case 0: case 1: p.set({{"env1-attack", 44}}).poly(4); break;  // violin, viola: solo
    case 3: p.set({{"filter1-cutoff", 66}, {"env1-attack", 30}}); break;  // contrabass
    case 4: p.mod(ModLfo2, 100, "voice.env1-amplify").set({{"lfo2-rate", 92}}); break;  // tremolo
    case 5: struck(p, 60, 0, 64, 50).set({{"env1-attack", 0}}); break;                  // pizzicato
    case 6: struck(p, 82, 0, 64, 80).set({{"env1-attack", 0}, {"filter1-cutoff", 84}}); break;  // harp
    case 7:  // timpani: a sine with a thud of noise
        p.set({{"osc1-mode", OscSine}, {"osc1-level", 110}, {"osc2-mode", OscNoise}, {"osc2-transpose", 80},
               {"osc2-level", 30}, {"filter1-cutoff", 70}});
        struck(p, 90, 0, 64, 70).set({{"env1-attack", 0}});
        break;
    }
    return p;
}

Patch ensemble(int program) {
    Patch p = strings(48);
    p.set({{"env1-attack", 56}}).poly(14);
    switch (program & 7) {
    case 2: case 3: p.set({{"filter1-cutoff", 84}, {"filter1-resonance", 30}}); break;  // synth strings
    case 4: case 5: case 6:  // choir and voices: soft pulses through a band
        p.set({{"osc1-mode", OscPulse}, {"osc1-colour", 40}, {"osc2-mode", OscSine}, {"filter1-mode", FilterBand},
               {"filter1-cutoff", 80}, {"filter1-resonance", 40}, {"reverb-send", 30}});
        break;
    case 7:  // orchestra hit, with the thump of the low instruments: noise in a band around 80 Hz
        struck(p, 66, 0, 64, 56).set({{"env1-attack", 0}, {"filter1-cutoff", 96}, {"osc3-mode", OscNoise},
                                      {"osc3-transpose", 38}, {"osc3-colour", 60}, {"osc3-level", 127}});
        break;
    }
    return p;
}

Patch brass(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", OscTriSaw}, {"osc1-level", 70}, {"osc2-mode", OscTriSaw}, {"osc2-detune", 68},
           {"osc2-level", 50}, {"env1-attack", 30}, {"env1-release", 56}}).poly(8);
    filterEnvelope(p, 58, 16, 76, 70, 100);
    p.set({{"env2-attack", 40}});
    switch (program & 7) {
    case 1: p.set({{"filter1-cutoff", 50}, {"env2-amplify", 70}}); break;            // trombone
    case 2: p.set({{"filter1-cutoff", 34}, {"env2-amplify", 24}}); break;            // tuba
    case 3: p.set({{"filter1-cutoff", 50}, {"env2-amplify", 60}}); break;            // muted trumpet
    case 4: p.set({{"filter1-cutoff", 50}, {"env1-attack", 40}}); break;             // french horn
    case 6: case 7: p.set({{"filter1-resonance", 40}, {"env1-attack", 20}}).set(chorus()); break;  // synth brass
    }
    // A horn's bell radiates little above 6 kHz (a french horn's, pointing
    // away, above 3 kHz).
    return topCut(p, (program & 7) == 4 ? 90 : (program & 7) == 6 ? 104 : 98);
}

Patch reed(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", OscPulse}, {"osc1-colour", 44}, {"osc1-level", 70}, {"osc2-mode", OscTriSaw},
           {"osc2-level", 30}, {"filter1-mode", FilterBand}, {"filter1-cutoff", 88}, {"filter1-resonance", 30},
           {"env1-attack", 16}, {"env1-release", 52}, {"lfo1-amplify", 6}}).poly(4);
    if ((program & 7) >= 4) p.set({{"osc1-colour", 64}, {"filter1-mode", FilterLow}, {"filter1-cutoff", 86}});  // woodwinds
    if ((program & 7) == 4 || (program & 7) == 7) p.set({{"filter1-cutoff", 96}});  // oboe, clarinet: brighter
    return topCut(p, 100);
}

Patch pipe(int program) {
    Patch p = plain();
    // A sine with a breath of noise, and vibrato.
    p.set({{"osc1-mode", OscSine}, {"osc1-level", 100}, {"osc2-mode", OscNoise}, {"osc2-transpose", 110},
           {"osc2-colour", 40}, {"osc2-level", 14}, {"osc3-mode", OscSine}, {"osc3-transpose", 76},
           {"osc3-level", 16}, {"env1-attack", 24}, {"env1-release", 56}, {"lfo1-amplify", 8},
           {"reverb-send", 20}}).poly(4);
    if ((program & 7) == 4 || (program & 7) == 5) p.set({{"osc2-level", 34}});  // blown bottle, shakuhachi
    if ((program & 7) == 6) p.set({{"osc2-level", 0}});                          // whistle: no breath
    topCut(p, 104);
    return p;
}

Patch lead(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", (program & 7) == 0 ? OscPulse : OscTriSaw}, {"osc1-colour", (program & 7) == 0 ? 64 : 0},
           {"osc1-level", 64}, {"osc2-mode", OscTriSaw}, {"osc2-detune", 70}, {"osc2-level", 50},
           {"env1-attack", 4}, {"env1-release", 56}, {"delay-send", 20}}).poly(3);
    filterEnvelope(p, 78, 40, 74, 40, 79);
    p.set(chorus());
    if ((program & 7) == 2 || (program & 7) == 3) p.set({{"osc1-mode", OscSine}, {"osc2-level", 20}});  // calliope, chiff
    if ((program & 7) == 6) p.set({{"osc2-transpose", 57}});  // fifths: the second saw a fifth below
    if ((program & 7) == 7)  // bass + lead: a third saw an octave above the two
        topCut(p.set({{"osc3-mode", OscTriSaw}, {"osc3-transpose", 76}, {"osc3-level", 40}}), 100);
    return p;
}

Patch pad(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", OscTriSaw}, {"osc1-colour", 6}, {"osc1-level", 50}, {"osc2-mode", OscTriSaw},
           {"osc2-colour", 6}, {"osc2-detune", 72}, {"osc2-level", 50}, {"osc3-mode", OscPulse},
           {"osc3-transpose", 76}, {"osc3-detune", 58}, {"osc3-colour", 44}, {"osc3-level", 22},
           {"filter1-mode", FilterLow}, {"filter1-cutoff", 70}, {"filter1-resonance", 24}, {"env1-attack", 72},
           {"env1-release", 84}, {"lfo2-mode", LfoTriangle}, {"lfo2-rate", 40}, {"lfo2-polarity", LfoBipolar},
           {"lfo2-amplify", 40}, {"reverb-send", 24}}).poly(14);
    p.set(chorus());
    p.mod(ModLfo2, 127, "voice.osc3-colour");
    const int cutoff[8] = {88, 82, 94, 78, 86, 84, 90, 98};
    p.set({{"filter1-cutoff", cutoff[program & 7]}});
    if ((program & 7) == 3) p.set({{"env1-attack", 40}});  // polysynth
    return p;
}

Patch effects(int program) {
    Patch p = pad(88);
    p.set({{"env1-attack", 50}, {"lfo2-rate", 20}, {"delay-send", 30}, {"filter1-cutoff", 94}});
    if ((program & 7) == 2 || (program & 7) == 4) p.set({{"env1-attack", 0}});  // crystal, goblins? brightness
    return p;
}

Patch ethnic(int program) {
    Patch p = guitar(25);
    p.set({{"filter-routing", 0}});  // the bright strings of a sitar or banjo, without the guitar's top cut
    switch (program & 7) {
    case 4: p = chromatic(8); break;  // kalimba
    case 5: case 7:                    // bagpipe, shanai: reed
        p = reed(64);
        if ((program & 7) == 5) p.set({{"filter2-cutoff", 112}});  // the bagpipe's chanter: top cut near 6 kHz
        break;
    case 6: p = strings(40).set({{"filter1-cutoff", 110}}); break;  // fiddle: brighter than a violin
    default: p.set({{"filter1-resonance", 50}}); break;  // sitar, banjo, shamisen, koto
    }
    return p;
}

Patch percussive(int program) {
    Patch p = chromatic(9);
    switch (program & 7) {
    case 3: case 4: case 5: case 6:  // woodblock, taiko, melodic tom, synth drum: a falling sine
        p = plain();
        p.set({{"osc1-mode", OscSine}, {"osc1-level", 110}, {"env2-decay", 40}, {"env2-amplify", 40}}).poly(6);
        p.mod(ModEnv2, 127, "voice.transpose");
        struck(p, 66, 0, 64, 56);
        // The drums fall from at most an octave above, below the note: the
        // taiko two octaves, the toms most of one, as GM's drums sound.
        if ((program & 7) != 3) p.set({{"env2-amplify", 12}, {"transpose", (program & 7) == 4 ? 54 : 66}});
        break;
    case 7:  // reverse cymbal
        p = plain();
        p.set({{"osc1-mode", OscNoise}, {"osc1-transpose", 110}, {"env1-attack", 86}, {"env1-release", 40}});
        topCut(p, 108);
        break;
    }
    return p;
}

Patch soundEffect(int program) {
    Patch p = plain();
    p.set({{"osc1-mode", OscNoise}, {"osc1-transpose", 96}, {"osc1-colour", 30}, {"filter1-mode", FilterLow},
           {"filter1-cutoff", 100}, {"env1-attack", 30}, {"env1-release", 70}}).poly(4);
    if ((program & 7) == 3 || (program & 7) == 4) {  // bird and telephone: whistles three and a half and four octaves up, unfiltered
        p = pipe(72);
        p.set({{"transpose", (program & 7) == 4 ? 124 : 118}, {"osc1-transpose", (program & 7) == 4 ? 71 : 64},
               {"filter-routing", 0}});
        if ((program & 7) == 3) p.set({{"osc2-level", 0}, {"osc3-level", 0}});
    }
    if ((program & 7) == 5) p.set({{"filter1-cutoff", 76}, {"env1-attack", 80}});  // helicopter: a rumble coming near
    if ((program & 7) == 7)  // gunshot: a boom
        struck(p, 60, 0, 64, 50).set({{"env1-attack", 0}, {"filter1-cutoff", 80}, {"osc1-level", 127},
                                      {"osc2-mode", OscSine}, {"osc2-transpose", 52}, {"osc2-level", 60}});
    return p;
}

Patch drum(DrumGroup g) {
    Patch p = plain();
    p.poly(2).set({{"key-sync-mode", KeySyncRestart}, {"reverb-send", 4}});
    switch (g) {
    case DrumGroup::Kick:
        p.set({{"transpose", 71}, {"osc1-mode", OscSine}, {"osc1-level", 120}, {"osc2-mode", OscTriSaw},
               {"osc2-colour", 64}, {"osc2-level", 24}, {"osc3-mode", OscNoise}, {"osc3-transpose", 110},
               {"filter1-mode", FilterLow}, {"filter1-cutoff", 100}, {"dist-mode", DistOverdrive},
               {"dist-input-gain", 40}, {"voice.dist-param1", 112}, {"env2-decay", 38}, {"env2-release", 38},
               {"env2-amplify", 40}, {"bass-boost", 12}, {"reverb-send", 0}});
        struck(p, 66, 0, 64, 56);
        p.mod(ModEnv2, 127, "voice.transpose").mod(ModEnv2, 100, "voice.osc3-level");
        break;
    case DrumGroup::Snare:
    case DrumGroup::Clap:
        p.set({{"transpose", 64}, {"osc1-mode", OscNoise}, {"osc1-transpose", 115}, {"osc1-colour", 36},
               {"osc1-level", 100}, {"osc2-mode", OscTriSaw}, {"osc2-transpose", 92}, {"osc2-colour", 64},
               {"osc2-level", g == DrumGroup::Snare ? 72 : 0}, {"osc3-mode", OscNoise}, {"osc3-transpose", 100},
               {"osc3-level", 40}, {"filter1-mode", FilterHigh}, {"filter1-cutoff", g == DrumGroup::Snare ? 46 : 70},
               {"env2-decay", 36}, {"env2-release", 36}, {"env2-amplify", 16}, {"reverb-send", 10}});
        struck(p, g == DrumGroup::Snare ? 58 : 52, 0, 64, 52);
        p.mod(ModEnv2, 127, "voice.osc2-transpose");
        break;
    case DrumGroup::ClosedHat:
    case DrumGroup::OpenHat:
    case DrumGroup::Ride:
    case DrumGroup::Crash: {
        // Ring-modulated squares and noise through a resonant high-pass; the
        // length makes the instrument.
        const int decay = g == DrumGroup::ClosedHat ? 46 : g == DrumGroup::OpenHat ? 70 : g == DrumGroup::Ride ? 78 : 88;
        p.set({{"transpose", 100}, {"osc1-mode", OscPulse}, {"osc1-transpose", 102}, {"osc1-colour", 64},
               {"osc1-level", g == DrumGroup::Crash ? 50 : 90}, {"osc2-mode", OscPulse}, {"osc2-ring", 1},
               {"osc2-transpose", 69}, {"osc2-detune", 84}, {"osc2-colour", 64}, {"osc2-level", 110},
               {"osc3-mode", OscNoise}, {"osc3-transpose", 124}, {"osc3-colour", 20},
               {"osc3-level", g == DrumGroup::Crash ? 110 : 70}, {"filter1-mode", FilterHigh},
               {"filter1-cutoff", g == DrumGroup::Ride ? 100 : 108}, {"filter1-resonance", 16},
               {"reverb-send", g == DrumGroup::Crash ? 16 : 6}});
        struck(p, decay, 0, 64, decay);
        if (g == DrumGroup::ClosedHat || g == DrumGroup::OpenHat) p.poly(1);  // one choke group
        break;
    }
    case DrumGroup::Tom:
        p.set({{"transpose", 64}, {"osc1-mode", OscSine}, {"osc1-level", 110}, {"osc2-mode", OscNoise},
               {"osc2-transpose", 90}, {"osc2-level", 16}, {"env2-decay", 44}, {"env2-release", 44},
               {"env2-amplify", 30}, {"reverb-send", 10}}).poly(3);
        struck(p, 72, 0, 64, 64);
        p.mod(ModEnv2, 127, "voice.transpose");
        break;
    case DrumGroup::Percussion:
        // One patch from congas to tambourines: a soft pulse under a low-pass
        // near 3 kHz gives the drums' body, and in parallel a high-pass near
        // 7 kHz, at 0.81 of its gain, leaves the noise's sizzle to the shakers.
        p.set({{"transpose", 76}, {"osc1-mode", OscPulse}, {"osc1-colour", 50}, {"osc1-level", 40},
               {"osc2-mode", OscNoise}, {"osc2-transpose", 112}, {"osc2-level", 64}, {"filter1-mode", FilterLow},
               {"filter1-cutoff", 100}, {"filter1-resonance", 30}, {"filter-routing", 2}, {"filter2-mode", FilterHigh},
               {"filter2-cutoff", 116}, {"filter-balance", 52}}).poly(3);
        struck(p, 56, 0, 64, 48);
        break;
    }
    if (g == DrumGroup::Snare || g == DrumGroup::Clap) topCut(p, 110);
    if (g == DrumGroup::ClosedHat || g == DrumGroup::OpenHat || g == DrumGroup::Ride || g == DrumGroup::Crash)
        topCut(p, 124);
    return p;
}

}  // namespace

DrumGroup gmDrumGroupOf(uint8_t note) {
    switch (note) {
    case 35: case 36: return DrumGroup::Kick;
    case 37: case 38: case 40: return DrumGroup::Snare;
    case 39: return DrumGroup::Clap;
    case 42: case 44: return DrumGroup::ClosedHat;
    case 46: return DrumGroup::OpenHat;
    case 41: case 43: case 45: case 47: case 48: case 50: return DrumGroup::Tom;
    case 49: case 52: case 55: case 57: return DrumGroup::Crash;
    case 51: case 53: case 59: return DrumGroup::Ride;
    default: return DrumGroup::Percussion;
    }
}

const char* gmDrumGroupName(DrumGroup group) {
    static const char* const names[kDrumGroups] = {"kick",  "snare", "closed hat", "open hat",  "toms",
                                                   "crash", "ride",  "clap",       "percussion"};
    return names[static_cast<int>(group)];
}

const std::array<uint8_t, 128>& gmControllerMap() {
    static const std::array<uint8_t, 128> map = [] {
        std::array<uint8_t, 128> m{};
        m[1] = 1;   // modulation -> vibrato
        m[91] = 2;  // reverb send
        m[93] = 3;  // chorus send, played as delay send
        m[10] = 6;  // pan
        m[7] = 7;   // volume (the compiler folds expression, GM 11, into it)
        return m;
    }();
    return map;
}

uint8_t gmControllerDefault(uint8_t gmController) {
    switch (gmController) {
    case 7: return 100;
    case 11: return 127;
    case 10: return 64;
    case 91: return 40;
    default: return 0;
    }
}

namespace {

// Levels in half decibels against the bank's reference (the amounts 96 and
// 96, -6 dB each, so up to +11.8 dB is left above it): what brings each
// program, alone at full velocity, volume and expression, to the level of
// the others as FluidSynth plays them with FluidR3 GM
// (scripts/gm-balance.sh --calibrate prints the corrections).
constexpr int8_t kProgramLevel[128] = {
    -12, -12, 0, -10, 13, 10, -3, -1, -3, -11, -3, -16, 0, -19, -6, -7,  // 0 to 15
    1, 0, -5, -9, -5, -6, -7, -6, 5, 2, 11, 21, -1, 20, 21, 10,  // 16 to 31
    19, 19, 17, 23, 9, 8, 17, 27, 3, 2, 1, -22, -1, 15, 4, -26,  // 32 to 47
    1, 4, 27, 31, 3, 5, 3, 12, -9, 3, 6, -4, -3, -4, 18, 17,  // 48 to 63
    0, 4, 0, -2, -10, -11, -11, -6, -7, -5, -7, -7, -8, -9, -3, -5,  // 64 to 79
    19, 32, 31, 22, 18, 18, 20, 17, 25, -3, 12, 12, 17, 19, 22, 21,  // 80 to 95
    19, 16, 8, 2, 16, -3, 6, 10, 0, -6, -12, -7, -18, 5, 3, -2,  // 96 to 111
    -15, -22, -4, -23, 1, -4, 10, -14, -8, -7, -7, -18, -14, -5, 3, 16,  // 112 to 127
};
constexpr int8_t kDrumLevel[kDrumGroups] = {
    -10, -9, -18, -31, -5, -21, -32, 1, 2};  // kick to percussion

// Sets the two level entries (plain() puts them first) so that their product
// gives the reference gain times `halfDb` half decibels: the closest of all
// pairs of amounts, both above 64 so that 0 stays silent.
void setLevel(Patch& p, int halfDb) {
    constexpr double kReference = (32.0 / 64) * (32.0 / 64);
    constexpr double kHalfDb = 1.0592537251772889;  // 10^(1/40)
    double target = kReference;
    for (int i = 0; i < halfDb; ++i) target *= kHalfDb;
    for (int i = 0; i > halfDb; --i) target /= kHalfDb;
    double best = 1e9;
    for (int c = 65; c < 128; ++c)
        for (int v = 65; v < 128; ++v) {
            const double gain = (c - 64) * (v - 64) / 4096.0;
            const double miss = gain > target ? gain / target : target / gain;
            if (miss >= best) continue;
            best = miss;
            p.mods[0].amount = c;
            p.mods[1].amount = v;
        }
}

// Each program a little off standard pitch, by -3 to +3 steps of 1/128
// semitone (at most 2.3 cents) on all three oscillators, the same program
// always by the same: two programs in unison then drift apart in phase,
// as two instruments do, instead of adding as one louder wave. The
// oscillators run on from note to note (no phase reset), so a note starts
// where that voice's history left it.
void spreadTuning(Patch& p, int program) {
    const int steps = (program * 5) % 7 - 3;
    for (const char* name : {"osc1-detune", "osc2-detune", "osc3-detune"})
        p.record[static_cast<size_t>(indexOf(name))] =
            static_cast<uint8_t>(p.record[static_cast<size_t>(indexOf(name))] + steps);
}

// Pitch bend, up and down, on every melodic patch: 1/32 semitone a step.
void addBend(Patch& p) {
    p.mod(kGmBendUpController, 64 + 64 / kGmBendStepsPerSemitone, "voice.transpose")
        .mod(kGmBendDownController, 64 - 64 / kGmBendStepsPerSemitone, "voice.transpose");
}

}  // namespace

std::vector<uint8_t> gmPatchRecord(int program) {
    using Family = Patch (*)(int);
    static const Family families[16] = {piano, chromatic, organ,  guitar, bass, strings,    ensemble, brass,
                                        reed,  pipe,      lead,   pad,    effects, ethnic, percussive, soundEffect};
    Patch p = families[(program >> 3) & 15](program & 127);
    setLevel(p, kProgramLevel[program & 127]);
    spreadTuning(p, program & 127);
    addBend(p);
    return p.bytes();
}

std::vector<uint8_t> gmDrumRecord(DrumGroup group) {
    Patch p = drum(group);
    setLevel(p, kDrumLevel[static_cast<int>(group)]);
    return p.bytes();
}

const char* gmProgramName(int program) {
    static const char* const names[128] = {
        "acoustic grand piano", "bright acoustic piano", "electric grand piano", "honky-tonk piano",
        "electric piano 1", "electric piano 2", "harpsichord", "clavinet", "celesta", "glockenspiel", "music box",
        "vibraphone", "marimba", "xylophone", "tubular bells", "dulcimer", "drawbar organ", "percussive organ",
        "rock organ", "church organ", "reed organ", "accordion", "harmonica", "tango accordion",
        "acoustic guitar (nylon)", "acoustic guitar (steel)", "electric guitar (jazz)", "electric guitar (clean)",
        "electric guitar (muted)", "overdriven guitar", "distortion guitar", "guitar harmonics", "acoustic bass",
        "electric bass (finger)", "electric bass (pick)", "fretless bass", "slap bass 1", "slap bass 2",
        "synth bass 1", "synth bass 2", "violin", "viola", "cello", "contrabass", "tremolo strings",
        "pizzicato strings", "orchestral harp", "timpani", "string ensemble 1", "string ensemble 2",
        "synth strings 1", "synth strings 2", "choir aahs", "voice oohs", "synth voice", "orchestra hit",
        "trumpet", "trombone", "tuba", "muted trumpet", "french horn", "brass section", "synth brass 1",
        "synth brass 2", "soprano sax", "alto sax", "tenor sax", "baritone sax", "oboe", "english horn",
        "bassoon", "clarinet", "piccolo", "flute", "recorder", "pan flute", "blown bottle", "shakuhachi",
        "whistle", "ocarina", "lead 1 (square)", "lead 2 (sawtooth)", "lead 3 (calliope)", "lead 4 (chiff)",
        "lead 5 (charang)", "lead 6 (voice)", "lead 7 (fifths)", "lead 8 (bass + lead)", "pad 1 (new age)",
        "pad 2 (warm)", "pad 3 (polysynth)", "pad 4 (choir)", "pad 5 (bowed)", "pad 6 (metallic)", "pad 7 (halo)",
        "pad 8 (sweep)", "fx 1 (rain)", "fx 2 (soundtrack)", "fx 3 (crystal)", "fx 4 (atmosphere)",
        "fx 5 (brightness)", "fx 6 (goblins)", "fx 7 (echoes)", "fx 8 (sci-fi)", "sitar", "banjo", "shamisen",
        "koto", "kalimba", "bagpipe", "fiddle", "shanai", "tinkle bell", "agogo", "steel drums", "woodblock",
        "taiko drum", "melodic tom", "synth drum", "reverse cymbal", "guitar fret noise", "breath noise",
        "seashore", "bird tweet", "telephone ring", "helicopter", "applause", "gunshot"};
    return names[program & 127];
}

std::vector<uint8_t> gmGlobalParams() {
    // A medium hall (about 2.5 s), a quiet stereo delay, the master high cut
    // near 17 kHz and a master limiter that holds peaks near -0.75 dBFS
    // (a peak detector on each side with 2 ms of look-ahead, threshold
    // 0.917); the
    // bytes the engine reads, and a zero behind them.
    std::vector<uint8_t> g(kGlobalParamsRead + 1, 0);
    g[GlobalReverbDecay] = 80, g[GlobalReverbBrightness] = 100, g[GlobalReverbLowCut] = 24;
    g[GlobalReverbInputGain] = 50;
    g[GlobalDelayAmount] = 90, g[GlobalDelayFeedback] = 50, g[GlobalDelayLeftTime] = 62, g[GlobalDelayRightTime] = 66;
    g[GlobalDelayModRate] = 0, g[GlobalDelayModDepth] = 0, g[GlobalDelayModPhase] = 64;
    g[GlobalMasterLowCut] = 0, g[GlobalMasterHighCut] = 121;
    g[GlobalCompMode] = 1, g[GlobalCompStereoMode] = 1, g[GlobalCompAutoGain] = 0, g[GlobalCompLookAhead] = 2;
    g[GlobalCompThreshold] = 88, g[GlobalCompRatio] = 127, g[GlobalCompAttack] = 10, g[GlobalCompRelease] = 64;
    g[GlobalCompOutputGain] = 64;
    return g;
}

const std::vector<BankPatch>& gmStarterPatches() {
    static const std::vector<BankPatch> patches = [] {
        std::vector<BankPatch> v;
        for (int program = 0; program < 128; ++program) v.push_back({program, gmProgramName(program), gmPatchRecord(program)});
        return v;
    }();
    return patches;
}

const std::vector<BankPatch>& gmStarterDrumPatches() {
    static const std::vector<BankPatch> patches = [] {
        std::vector<BankPatch> v;
        for (int g = 0; g < kDrumGroups; ++g)
            v.push_back({0, gmDrumGroupName(static_cast<DrumGroup>(g)), gmDrumRecord(static_cast<DrumGroup>(g))});
        return v;
    }();
    return patches;
}

const std::vector<BankPatch>& gmStarterBases() {
    static const std::vector<BankPatch> bases = [] {
        std::vector<BankPatch> v = gmStarterPatches();
        v.insert(v.end(), gmStarterDrumPatches().begin(), gmStarterDrumPatches().end());
        return v;
    }();
    return bases;
}

const ScoreMap& gmScoreMap() {
    static const ScoreMap map = [] {
        ScoreMap m;
        std::array<ScoreController, 128> controllers{};
        const auto& to = gmControllerMap();
        for (size_t c = 0; c < 128; ++c) controllers[c].to = to[c];
        for (uint8_t c : {7, 11, 10, 91}) controllers[c].start = gmControllerDefault(c);
        m.controllers = controllers;
        m.drumChannel = kScoreDrumChannel;
        // The groups in kit order; Percussion takes the notes no group names.
        for (int g = 0; g < kDrumGroups; ++g) {
            const auto group = static_cast<DrumGroup>(g);
            if (group == DrumGroup::Percussion) continue;
            ScoreDrumGroup d{gmDrumGroupName(group), {}, 0};
            for (int n = 0; n < 128; ++n)
                if (gmDrumGroupOf(static_cast<uint8_t>(n)) == group) d.notes.push_back(static_cast<uint8_t>(n));
            m.drumGroups.push_back(std::move(d));
        }
        m.drumOther = gmDrumGroupName(DrumGroup::Percussion);
        m.playedPrograms = true;
        // Velocity, volume and expression on the GM curve, and pitch bend,
        // as gm_controllers.h maps them; events on the MIDI clock.
        m.levels = kGmLevelController;
        m.bend = ScoreBend{kGmBendUpController, kGmBendDownController, kGmBendStepsPerSemitone, 0};
        m.midiClock = true;
        return m;
    }();
    return map;
}

const PatchBank& gmStarterBank() {
    static const PatchBank bank = [] {
        PatchBank b;
        b.globalParams = gmGlobalParams();
        b.patches = gmStarterPatches();
        b.bases = gmStarterDrumPatches();
        b.scoreMap = gmScoreMap();
        return b;
    }();
    return bank;
}
