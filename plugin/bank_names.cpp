#include "plugin/bank_names.h"

#include <vector>

#include "songs/bank.h"
#include "songs/patch_bank.h"

namespace {

// Text for an XML attribute.
std::string xmlEscaped(const std::string& text) {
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

}  // namespace

std::string bankMidnam(const std::string& bankText, const std::string& model) {
    PatchBank bank;
    std::vector<std::string> errors;
    if (!bankParse(bankText, "bank", bank, errors)) bank.patches.clear();
    std::string channels, available;
    for (int ch = 1; ch <= 16; ++ch) {
        const std::string n = std::to_string(ch);
        channels += "        <ChannelNameSetAssign Channel=\"" + n + "\" NameSet=\"Bank\"/>\n";
        available += "        <AvailableChannel Channel=\"" + n + "\" Available=\"true\"/>\n";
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
           "    </CustomDeviceMode>\n"
           "    <ChannelNameSet Name=\"Bank\">\n"
           "      <AvailableForChannels>\n" +
           available +
           "      </AvailableForChannels>\n"
           "      <PatchBank Name=\"Patches\">\n"
           "        <PatchNameList>\n" +
           patches +
           "        </PatchNameList>\n"
           "      </PatchBank>\n"
           "    </ChannelNameSet>\n"
           "  </MasterDeviceNames>\n"
           "</MIDINameDocument>\n";
}
