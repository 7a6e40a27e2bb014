/*
 * Reads and writes a bank's two lists of texts, which are held in memory as plain bytes. On
 * reading, readText takes a text either as a TOML string or as hex bytes; on writing, isUtf8
 * chooses between the same two forms, so a text in another encoding survives the round trip. A
 * text that is refused is reported and left out, and the rest of its list is still read.
 */
#include "songs/bank_speech.h"

#include "songs/bank_writer.h"

namespace {

// A text: a string, or { bytes = "hex" } for one that is not UTF-8.
bool readText(BankReader& r, const toml::node& node, const std::string& what, std::string& out) {
    if (auto str = node.as_string()) {
        out = str->get();
    } else if (const toml::table* t = node.as_table(); t && t->size() == 1 && t->get("bytes")) {
        std::vector<uint8_t> b;
        if (!r.bytes(*t->get("bytes"), what, b)) return false;
        out.assign(b.begin(), b.end());
    } else {
        r.error(node, what + ": every text must be a string or { bytes = \"hex\" }");
        return false;
    }
    if (out.find('\0') != std::string::npos) {
        r.error(node, what + ": a text cannot hold a zero character (it ends the text)");
        return false;
    }
    return true;
}

// True for well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), which a TOML string can hold.
bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        // The lead byte gives the sequence's length n and the top bits of the code point. A
        // continuation byte in this place (0x80 to 0xBF) or a byte from 0xF8 up matches no case
        // and fails.
        if (c < 0x80) {
            n = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else return false;
        // A sequence cut off by the end of the text fails here, before the loop below would read
        // past it.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 =
            // 0xE9.
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n bytes, indexed by n. C0 80 decodes to 0, which is
        // below 0x80, so this overlong form is refused.
        static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// The single byte E9 is not UTF-8 and becomes { bytes = "e9" }. Past 32 bytes the hex is an array
// of strings, which the reader's bytes() takes too.
std::string textValue(const std::string& t) {
    if (isUtf8(t)) return bankQuoted(t);
    return "{ bytes = " + bankHexText(std::vector<uint8_t>(t.begin(), t.end())) + " }";
}

}  // namespace

void bankReadSpeech(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[speech] must be a table");
    r.onlyKeys(*t, "[speech]", {"texts", "unused-texts"});
    for (const char* key : {"texts", "unused-texts"}) {
        const toml::node* value = t->get(key);
        if (!value) continue;
        const std::string what = std::string("[speech] ") + key;
        // The first letter tells "texts" from "unused-texts", here and where the target list is
        // chosen. The line is noted before the type check, so it is set even when the value is no
        // array.
        if (key[0] == 't') bank.textsLine = static_cast<int>(value->source().begin.line);
        const toml::array* a = value->as_array();
        if (!a) {
            r.error(*value, what + ": an array of texts is needed");
            continue;
        }
        std::vector<std::string>& out = key[0] == 't' ? bank.texts : bank.unusedTexts;
        for (const toml::node& s : *a) {
            std::string one;
            if (readText(r, s, what, one)) out.push_back(std::move(one));
        }
    }
}

void bankWriteSpeech(std::ostringstream& out, const PatchBank& bank) {
    if (bank.texts.empty() && bank.unusedTexts.empty()) return;
    out << "\n[speech]\n";
    for (const auto* list : {&bank.texts, &bank.unusedTexts}) {
        if (list->empty()) continue;
        out << (list == &bank.texts ? "texts" : "unused-texts") << " = [\n";
        // The comma after the last text is valid in a TOML array, so the last entry needs no
        // special case.
        for (const std::string& t : *list) out << "  " << textValue(t) << ",\n";
        out << "]\n";
    }
}
