#pragma once
// The program names of a bank as a MIDNAM document (the MIDI Manufacturers
// Association's MIDI Name Document), which hosts such as Ardour show in
// their patch selectors: every channel offers the bank's programs by name,
// and a channel with macros names their controllers (Ardour's controller
// lanes show them).
#include <string>

// The document for `bankText` under the device model `model` (a name the
// host tells instances apart by); one without patches when the text does
// not parse. Allocates: never on the audio thread.
std::string bankMidnam(const std::string& bankText, const std::string& model);
