/*
 * Turns a bank's text into one XML string, put together by plain concatenation. The bank is parsed
 * first, then one pass over the macros and one over the channels fill text fragments, and the
 * patch list is built once and repeated in every name set. The fragments are joined at the end, so
 * names from the bank must be escaped when they enter a fragment. The sets, channel assignments
 * and control lists refer to each other by name, and those names must match exactly.
 */
#include "plugin/bank_names.h"

#include <vector>

#include "songs/bank.h"
#include "songs/patch_bank.h"

namespace {

// Text for an XML attribute.
std::string xmlEscaped(const std::string& text) {
    // A single pass over the input keeps the ampersands it inserts from being escaped again. Bytes
    // of multi-byte UTF-8 characters match no case and pass through unchanged.
    std::string out;
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += ch;
        }
    }
    return out;
}

// One ChannelNameSet: the channels it is for, the controller names it
// uses (none when empty) and the bank's programs.
std::string nameSet(const std::string& name, const std::string& available, const std::string& controls,
                    const std::string& patches) {
    // The arguments go in as they are: the fragments already hold markup, and both names are made
    // by the callers here.
    return "    <ChannelNameSet Name=\"" + name + "\">\n      <AvailableForChannels>\n" + available +
           "      </AvailableForChannels>\n" +
           (controls.empty() ? "" : "      <UsesControlNameList Name=\"" + controls + "\"/>\n") +
           "      <PatchBank Name=\"Patches\">\n        <PatchNameList>\n" + patches +
           "        </PatchNameList>\n      </PatchBank>\n    </ChannelNameSet>\n";
}

// The name sets of the channels with macros.
std::string channelSets(const std::string (&own)[17], const std::string& patches) {
    std::string sets;
    for (int ch = 1; ch <= 16; ++ch) {
        // A channel without macros is already listed in the shared set.
        if (own[ch].empty()) continue;
        const std::string name = "Channel " + std::to_string(ch);
        sets += nameSet(name, "        <AvailableChannel Channel=\"" + std::to_string(ch) + "\" Available=\"true\"/>\n",
                        name, patches);
    }
    return sets;
}

}  // namespace

std::string bankMidnam(const std::string& bankText, const std::string& model) {
    PatchBank bank;
    std::vector<std::string> errors;
    // The parse errors are dropped; the document is still built, with empty patch lists.
    if (!bankParse(bankText, "bank", bank, errors)) bank.patches.clear();
    // A channel with macros has a name set of its own, which names its
    // macros' controllers; the others share one.
    std::string channels, available, controls;
    // Indexed by channel number from 1, so a macro whose channel is 9 lands in slot 10; the loops
    // skip slot 0.
    std::string own[17];
    for (const BankMacro& m : bank.macros)
        own[m.channel + 1] += "        <Control Type=\"7bit\" Number=\"" + std::to_string(m.controller) + "\" Name=\"" +
                              xmlEscaped(m.name) + "\"/>\n";
    for (int ch = 1; ch <= 16; ++ch) {
        const std::string n = std::to_string(ch);
        // Must be spelled as in channelSets. With macros on channel 3 alone, that channel gets
        // "Channel 3" and the other fifteen get "Bank".
        const std::string set = own[ch].empty() ? "Bank" : "Channel " + n;
        channels += "        <ChannelNameSetAssign Channel=\"" + n + "\" NameSet=\"" + set + "\"/>\n";
        if (own[ch].empty()) available += "        <AvailableChannel Channel=\"" + n + "\" Available=\"true\"/>\n";
        else controls += "    <ControlNameList Name=\"" + set + "\">\n" + own[ch] + "    </ControlNameList>\n";
    }
    std::string patches;
    for (const BankPatch& p : bank.patches) {
        const std::string number = std::to_string(p.program);
        patches += "          <Patch Number=\"" + number + "\" Name=\"" + xmlEscaped(p.name) + "\" ProgramChange=\"" +
                   number + "\"/>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE MIDINameDocument PUBLIC \"-//MIDI Manufacturers Association//DTD MIDINameDocument 1.0//EN\" "
           "\"http://www.midi.org/dtds/MIDINameDocument10.dtd\">\n"
           "<MIDINameDocument>\n"
           "  <Author>Pianola</Author>\n"
           "  <MasterDeviceNames>\n"
           "    <Manufacturer>Pianola</Manufacturer>\n"
           "    <Model>" +
           xmlEscaped(model) +
           "</Model>\n"
           "    <CustomDeviceMode Name=\"Default\">\n"
           "      <ChannelNameSetAssignments>\n" +
           channels +
           "      </ChannelNameSetAssignments>\n"
           "    </CustomDeviceMode>\n" +
           nameSet("Bank", available, "", patches) + channelSets(own, patches) + controls +
           "  </MasterDeviceNames>\n"
           "</MIDINameDocument>\n";
}
