/*
 * Turns the [layout] table into the bank's trailing bytes, speech block and two block layouts, and
 * writes them back as TOML. The readers report a bad value and go on, so one pass can collect
 * several errors. The trailing bytes and the speech block may stand inline or as a file name; for
 * a file only the name is stored here, and the writer prefers it to the bytes.
 */
#include "songs/bank_layout.h"

#include "songs/bank_writer.h"

namespace {

// The runs of bytes no record covers: [[layout.NAME.fill]] tables.
void readFill(BankReader& r, const toml::node& n, const std::string& what, BlockLayout& layout) {
    const toml::array* a = n.as_array();
    // Takes the outer brackets off `what`: "[layout.speech]" gives "layout.speech", and the
    // message then names [[layout.speech.fill]].
    if (!a)
        return r.error(n, what + " fill: runs are written as [[" + what.substr(1, what.size() - 2) + ".fill]] tables");
    for (const toml::node& run : *a) {
        const toml::table* t = run.as_table();
        if (!t || !t->get("at") || !t->get("bytes")) {
            r.error(run, what + " fill: each run needs 'at' and 'bytes'");
            continue;
        }
        r.onlyKeys(*t, what + " fill", {"at", "bytes"});
        ByteRun b;
        // A run is kept only when both values read well. A bad `at` ends the test, so its `bytes`
        // go unread.
        if (r.word(*t->get("at"), what + " fill at", b.at) && r.bytes(*t->get("bytes"), what + " fill bytes", b.bytes))
            layout.fill.push_back(std::move(b));
    }
}

void readBlockLayout(BankReader& r, const toml::node& node, const std::string& what, BlockLayout& layout) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, what + " must be a table");
    layout.line = static_cast<int>(node.source().begin.line);
    r.onlyKeys(*t, what, {"size", "offsets", "fill"});
    uint32_t v = 0;
    // The size stays unset unless the number is good, so a missing size and a given 0 stay apart.
    if (const toml::node* n = t->get("size"); n && r.word(*n, what + " size", v)) layout.size = v;
    if (const toml::node* n = t->get("offsets")) {
        // Read into a local list first, as words() fills its output even when it fails.
        std::vector<uint32_t> offsets;
        if (r.words(*n, what + " offsets", offsets)) layout.offsets = offsets;
    }
    if (const toml::node* n = t->get("fill")) readFill(r, *n, what, layout);
}

void readSpeechBlock(BankReader& r, const toml::node& n, PatchBank& bank) {
    std::vector<uint8_t> block;
    std::string why;
    // fileRef is true for any table, even a faulty one, so a table is never tried as hex text too.
    if (r.fileRef(n, "[layout] speech-block", bank.speechBlockFile)) {
        // Set but empty: bankWriteLayout looks at speechBlock, not at the file, to see whether
        // there is a block to write.
        bank.speechBlock.emplace();  // read by the compiler
    } else if (r.bytes(n, "[layout] speech-block", block)) {
        if (!bankSpeechBlockFits(block, why)) {
            r.error(n, "[layout] speech-block: " + why);
        } else {
            bank.speechBlock = std::move(block);
        }
    }
}

void writeBlockLayout(std::ostringstream& out, const BlockLayout& layout, const char* name) {
    if (layout.plain()) return;
    out << "\n[layout." << name << "]\n";
    if (layout.size) out << "size = " << *layout.size << "\n";
    if (layout.offsets) out << "offsets = " << bankWordList(*layout.offsets) << "\n";
    for (const ByteRun& run : layout.fill)
        out << "\n[[layout." << name << ".fill]]\nat = " << run.at << "\nbytes = " << bankHexText(run.bytes) << "\n";
}

}  // namespace

void bankReadLayout(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[layout] must be a table");
    bank.layoutLine = static_cast<int>(node.source().begin.line);
    r.onlyKeys(*t, "[layout]", {"trailing", "speech-block", "patch-map", "speech"});
    if (const toml::node* n = t->get("trailing")) {
        if (!r.fileRef(*n, "[layout] trailing", bank.trailingFile)) r.bytes(*n, "[layout] trailing", bank.trailing);
    }
    if (const toml::node* n = t->get("speech-block")) readSpeechBlock(r, *n, bank);
    if (const toml::node* n = t->get("patch-map")) readBlockLayout(r, *n, "[layout.patch-map]", bank.patchMapLayout);
    if (const toml::node* n = t->get("speech")) readBlockLayout(r, *n, "[layout.speech]", bank.speechLayout);
}

void bankWriteLayout(std::ostringstream& out, const PatchBank& bank) {
    if (bank.trailing.empty() && !bank.trailingFile && !bank.speechBlock && bank.patchMapLayout.plain() &&
        bank.speechLayout.plain())
        return;
    out << "\n# How the song image lays out its blocks where the compiler's own layout differs.\n[layout]\n";
    if (bank.trailingFile) {
        out << "trailing = { file = " << bankQuoted(bank.trailingFile->name) << " }\n";
    } else if (!bank.trailing.empty()) {
        out << "trailing = " << bankHexText(bank.trailing) << "\n";
    }
    if (bank.speechBlockFile) {
        out << "speech-block = { file = " << bankQuoted(bank.speechBlockFile->name) << " }\n";
    } else if (bank.speechBlock) {
        out << "speech-block = " << bankHexText(*bank.speechBlock) << "\n";
    }
    // These come last because they open tables of their own: a trailing or speech-block key behind
    // such a header would belong to that table.
    writeBlockLayout(out, bank.patchMapLayout, "patch-map");
    writeBlockLayout(out, bank.speechLayout, "speech");
}
