#include "files/toml_bounds.h"

#include <vector>

namespace {

// Skips a string starting at text[i] (a quote); returns the index of its
// last character, counting the lines it spans. Basic strings ("...",
// """...""") have backslash escapes, literal ones ('...', '''...''') none;
// a multi-line string may end in up to two extra quotes.
size_t skipString(const std::string& text, size_t i, int& line) {
    const char q = text[i];
    const bool multi = text.compare(i, 3, std::string(3, q)) == 0;
    size_t j = i + (multi ? 3 : 1);
    for (; j < text.size(); ++j) {
        const char c = text[j];
        if (c == '\n') {
            ++line;
            if (!multi) return j - 1;  // not valid TOML; the parser stops here
        } else if (c == '\\' && q == '"') {
            if (j + 1 < text.size() && text[j + 1] == '\n') ++line;
            ++j;
        } else if (c == q && (!multi || text.compare(j, 3, std::string(3, q)) == 0)) {
            if (!multi) return j;
            j += 2;
            for (int extra = 0; extra < 2 && j + 1 < text.size() && text[j + 1] == q; ++extra) ++j;
            return j;
        }
    }
    return text.size() - 1;
}

// The line where the nesting of `text` first goes beyond `limit`, or 0.
// Levels are counted as the TOML library makes tables: a [table] or
// [[array]] header's segments (plus one for the array), each segment of a
// dotted key, each array and inline table. The count is an upper bound for
// every valid document; in an invalid one the library stops at the first
// fault, before anything this scan may have misread.
int deepLine(const std::string& text, int limit) {
    struct Open {
        char kind;  // '[' array or '{' inline table
        int level, valueLevel;
    };
    std::vector<Open> open;
    int line = 1;
    int tableLevel = 0;  // levels of the current [table]
    int level = 0;       // levels of the table that keys are read into
    int valueLevel = 0;  // levels of the value being read
    int dots = 0;        // dots of the key (or header) being read
    bool key = true, header = false, lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            if (open.empty()) {
                key = true;
                header = false;
                dots = 0;
                level = tableLevel;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        const bool first = lineStart;
        lineStart = false;
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            i = skipString(text, i, line);
        } else if (header) {
            if (c == '.') ++dots;
            if (c == ']') {
                header = false;
                tableLevel = level = dots + 2;
                if (tableLevel > limit) return line;
            }
        } else if (key) {
            if (c == '[' && first && open.empty()) {
                header = true;
                dots = 0;
            } else if (c == '.') {
                ++dots;
            } else if (c == '=') {
                valueLevel = level + dots + 1;
                if (valueLevel > limit) return line;
                key = false;
                dots = 0;
            } else if (c == '}' && !open.empty() && open.back().kind == '{') {
                level = open.back().level;
                valueLevel = open.back().valueLevel;
                open.pop_back();
                key = false;
            }
        } else if (c == '[' || c == '{') {
            open.push_back({c, level, valueLevel});
            if (c == '{') {
                level = valueLevel;
                key = true;
                dots = 0;
            } else {
                ++valueLevel;
                if (valueLevel > limit) return line;
            }
        } else if ((c == ']' || c == '}') && !open.empty() && open.back().kind == (c == ']' ? '[' : '{')) {
            level = open.back().level;
            valueLevel = open.back().valueLevel;
            open.pop_back();
        } else if (c == ',' && !open.empty() && open.back().kind == '{') {
            key = true;
            dots = 0;
        }
    }
    return 0;
}

}  // namespace

bool tomlCheckBounds(const std::string& text, const std::string& name, std::string& error) {
    if (text.size() > kMaxTomlBytes) {
        error = name + ": larger than " + std::to_string(kMaxTomlBytes >> 20) + " MiB, the most a patch bank may take";
        return false;
    }
    if (const int line = deepLine(text, kMaxTomlDepth)) {
        error = name + ":" + std::to_string(line) + ": tables and keys nested deeper than " +
                std::to_string(kMaxTomlDepth) + " levels";
        return false;
    }
    return true;
}
