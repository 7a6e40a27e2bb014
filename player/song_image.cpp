#include "player/song_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/bytes.h"
#include "engine/params.h"
#include "engine/patch.h"
#include "engine/voice.h"

namespace {

// The single blank that every text becomes when an image carries no texts.
const char kBlankText[] = " ";

const uint8_t* readList(ListRef& list, const uint8_t* p, uint32_t bytesPerEvent) {
    list.count = readLe32(p);
    list.data = p + 4;
    return p + 4 + static_cast<uint64_t>(bytesPerEvent) * list.count;
}

// Values of the channel lists and the patch parameters lie from 0 to 127.
constexpr uint32_t kValueMax = 127;
// A patch record's parameter bytes: the voice's, then the channel's.
constexpr uint32_t kPatchParams = kPatchPolyphonyByte;
// The global parameter bytes the engine reads, one per parameter of the
// global block; the block may hold more, which nothing reads.
constexpr uint32_t kGlobalParamsUsed = GlobalParamCount;

// A value that leaves 0 to 127.
struct ValueFault {
    uint64_t at;     // its stored byte, from the start of the list or record
    uint32_t item;   // the event of the list, or the parameter of the record
    uint32_t plane;  // the list's value plane (0 or 1)
    uint32_t value;
};

// Sums each of the list's first `planes` value planes as the scheduler does
// (from 0, modulo 256) and finds the first value above 127.
bool listValueFault(const ListRef& list, uint32_t planes, ValueFault& fault) {
    for (uint32_t j = 0; j < planes; ++j) {
        const uint64_t plane = (kDeltaPlanes + j) * static_cast<uint64_t>(list.count);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < list.count; ++i) {
            sum = static_cast<uint8_t>(sum + listValueByte(list, j, i));
            if (sum > kValueMax) {
                fault = {plane + i, i, j, sum};
                return true;
            }
        }
    }
    return false;
}

// The parameter bytes of a patch record. The rest keeps its whole range:
// polyphony and the entry count are counts, an entry's source and
// destination are codes (12 and above the key, kVoiceParams + kChannelParams
// and above nothing), and
// what an amount adds is clamped to 0 to 128 where it is added.
bool recordValueFault(const uint8_t* record, ValueFault& fault) {
    for (uint32_t b = 0; b < kPatchParams; ++b) {
        if (record[b] > kValueMax) {
            fault = {b, b, 0, record[b]};
            return true;
        }
    }
    return false;
}

// The global parameters the engine reads, within the block's `size` bytes.
bool globalsValueFault(const uint8_t* globals, uint32_t size, ValueFault& fault) {
    for (uint32_t b = 0; b < kGlobalParamsUsed && b < size; ++b) {
        if (globals[b] > kValueMax) {
            fault = {b, b, 0, globals[b]};
            return true;
        }
    }
    return false;
}

bool channelValueFault(const ChannelLists& ch, ValueFault& f) {
    if (listValueFault(ch.notes, 2, f) || listValueFault(ch.programs, 1, f) || listValueFault(ch.bends, 2, f)) {
        return true;
    }
    for (const ListRef& c : ch.controllers) {
        if (listValueFault(c, 1, f)) return true;
    }
    return false;
}

// Every value the player reads from the index: the channel lists' running
// values, the global parameters and the parameter bytes of each record the
// patch map's offset table names, as far as the table and the records lie
// inside the map.
bool valuesInRange(const SongIndex& index) {
    ValueFault f;
    for (const ChannelLists& ch : index.channels) {
        if (ch.notes.count != 0 && channelValueFault(ch, f)) return false;
    }
    if (globalsValueFault(index.globalParams, index.globalParamsSize, f)) return false;
    const uint32_t size = index.patchMapSize;
    if (size < 4) return true;
    const uint32_t records = readLe32(index.patchMap) / 4;
    for (uint32_t p = 0; p < records && 4ull * p + 4 <= size; ++p) {
        const uint32_t off = readLe32(index.patchMap + 4 * p);
        if (static_cast<uint64_t>(off) + kPatchParams <= size && recordValueFault(index.patchMap + off, f))
            return false;
    }
    return true;
}

}  // namespace

bool songRead(SongIndex& index, const uint8_t* image) {
    index.timeDivision = readLe32(image);
    index.songLength = readLe32(image + 4);
    index.globalEventCount = readLe32(image + 8);
    index.tickDivisor = index.timeDivision * 10000u;
    // A tick divisor of 0 would divide every span by zero.
    if (index.tickDivisor == 0) return false;
    index.globalEvents = image + 12;
    const uint8_t* p = image + 12 + static_cast<uint64_t>(kGlobalEventBytes) * index.globalEventCount;
    for (ChannelLists& ch : index.channels) {
        ch = ChannelLists{};
        p = readList(ch.notes, p, kNoteEventBytes);
        if (ch.notes.count == 0) continue;
        p = readList(ch.programs, p, kProgramEventBytes);
        p = readList(ch.bends, p, kBendEventBytes);
        for (ListRef& c : ch.controllers) p = readList(c, p, kControllerEventBytes);
    }
    index.globalParamsSize = readLe32(p);
    if (index.globalParamsSize > kGlobalParamsLimit) return false;
    index.globalParams = p + 4;
    p += 4 + static_cast<uint64_t>(index.globalParamsSize);
    index.patchMapSize = readLe32(p);
    if (index.patchMapSize > kPatchMapLimit) return false;
    index.patchMap = p + 4;
    p += 4 + static_cast<uint64_t>(index.patchMapSize);
    if (!valuesInRange(index)) return false;
    index.speechTextsSize = readLe32(p);
    index.speechTexts = p + 4;
    if (index.speechTextsSize >= 1 && index.speechTextsSize < kSpeechTextsLimit) {
        // Entries past the song's own texts point at the blank text, never
        // at a previously opened song that may be gone.
        for (const char*& t : index.speechTextTable) t = kBlankText;
        const uint32_t count = readLe32(index.speechTexts);
        for (uint32_t i = 0; i < count && i < kSpeechTextTable; ++i) {
            index.speechTextTable[i] =
                reinterpret_cast<const char*>(index.speechTexts + readLe32(index.speechTexts + 4 + 4 * i));
        }
    } else {
        for (const char*& t : index.speechTextTable) t = kBlankText;
    }
    return true;
}

namespace {

// Walks an image of known length, stopping at the first fault, whose
// message it formats into the fault record (no C++ library strings, so the
// small program carries none).
class Checker {
public:
    Checker(const uint8_t* image, uint32_t length, SongFault& fault) : image_(image), length_(length), fault_(fault) {
        fault_.offset = 0;
        fault_.message[0] = '\0';
    }

    __attribute__((format(printf, 3, 4))) bool fail(uint64_t offset, const char* format, ...) {
        if (ok_) {
            ok_ = false;
            fault_.offset = static_cast<uint32_t>(offset > length_ ? length_ : offset);
            va_list args;
            va_start(args, format);
            std::vsnprintf(fault_.message, sizeof fault_.message, format, args);
            va_end(args);
        }
        return false;
    }
    // True when n bytes from the cursor lie inside the image.
    bool has(uint64_t n) const { return pos_ + n <= length_; }
    bool word(uint32_t& v, const char* what) {
        if (!has(4)) return fail(pos_, "image ends inside %s", what);
        v = readLe32(image_ + pos_);
        pos_ += 4;
        return true;
    }
    bool skip(uint64_t n, const char* what) {
        if (!has(n)) {
            return fail(pos_, "%s of %llu bytes runs past the end of the image (%llu bytes left)", what,
                        static_cast<unsigned long long>(n), static_cast<unsigned long long>(length_ - pos_));
        }
        pos_ += n;
        return true;
    }
    uint64_t pos() const { return pos_; }
    const uint8_t* at(uint64_t off) const { return image_ + off; }
    bool ok() const { return ok_; }

private:
    const uint8_t* image_;
    uint32_t length_;
    SongFault& fault_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

const char* const kControllerNames[7] = {"controller 1 list", "controller 2 list", "controller 3 list",
                                         "controller 4 list", "controller 5 list", "controller 6 list",
                                         "controller 7 list"};

// A list's name: "channel N " and the list's own.
struct ListName {
    char text[48];
    ListName(int channel, const char* list) { std::snprintf(text, sizeof text, "channel %d %s", channel + 1, list); }
};

// A list of `planes` values per event, its count read: inside the image and
// every running value from 0 to 127.
bool checkList(Checker& c, uint32_t count, uint32_t planes, const char* name, const char* const (&valueNames)[2]) {
    const uint64_t start = c.pos();
    if (!c.skip((kDeltaPlanes + planes) * static_cast<uint64_t>(count), name)) return false;
    ValueFault f;
    if (!listValueFault(ListRef{count, c.at(start)}, planes, f)) return true;
    return c.fail(start + f.at, "%s: %s of event %u sums to %u, above 127", name, valueNames[f.plane], f.item, f.value);
}

bool checkCountedList(Checker& c, uint32_t planes, const char* name, const char* const (&valueNames)[2]) {
    char what[64];
    std::snprintf(what, sizeof what, "%s count", name);
    uint32_t n = 0;
    return c.word(n, what) && checkList(c, n, planes, name, valueNames);
}

const char* const kNoteValues[2] = {"note number", "velocity"};
const char* const kBendValues[2] = {"LSB", "MSB"};
const char* const kProgramValues[2] = {"program number", ""};
const char* const kControllerValues[2] = {"value", ""};

bool checkChannels(Checker& c) {
    for (int ch = 0; ch < 16; ++ch) {
        uint32_t notes = 0;
        if (!c.word(notes, ListName(ch, "note count").text)) return false;
        if (notes == 0) continue;
        if (!checkList(c, notes, 2, ListName(ch, "note list").text, kNoteValues) ||
            !checkCountedList(c, 1, ListName(ch, "program list").text, kProgramValues) ||
            !checkCountedList(c, 2, ListName(ch, "pitch-bend list").text, kBendValues)) {
            return false;
        }
        for (const char* name : kControllerNames) {
            if (!checkCountedList(c, 1, ListName(ch, name).text, kControllerValues)) return false;
        }
    }
    return true;
}

// The patch map: an offset table of N words (N = first offset / 4) and N
// records of kPatchHeaderBytes + 3n bytes, each inside the map.
bool checkPatchMap(Checker& c, uint64_t start, uint32_t size) {
    if (size == 0) return true;
    if (size < 4) return c.fail(start, "patch map of %u bytes holds no offset table", size);
    const uint32_t first = readLe32(c.at(start));
    if (first == 0 || first % 4 != 0 || first > size) {
        return c.fail(start, "patch map's first offset %u does not end an offset table inside the map of %u bytes",
                      first, size);
    }
    for (uint32_t p = 0; p < first / 4; ++p) {
        const uint64_t entry = start + 4ull * p;
        const uint32_t off = readLe32(c.at(entry));
        if (static_cast<uint64_t>(off) + kPatchHeaderBytes > size) {
            return c.fail(entry, "patch %u record at map offset %u runs past the patch map's end (%u bytes)", p, off,
                          size);
        }
        const uint32_t mods = c.at(start + off)[kPatchModCountByte];
        if (static_cast<uint64_t>(off) + kPatchHeaderBytes + 3ull * mods > size) {
            return c.fail(start + off + kPatchModCountByte,
                          "patch %u's %u modulation entries run past the patch map's end", p, mods);
        }
        ValueFault f;
        if (recordValueFault(c.at(start + off), f)) {
            const bool voice = f.item < kVoiceParams;
            return c.fail(start + off + f.at, "patch %u %s parameter %u is %u, above 127", p,
                          voice ? "voice" : "channel", voice ? f.item : f.item - kVoiceParams, f.value);
        }
    }
    return true;
}

bool checkTexts(Checker& c, uint64_t start, uint32_t size) {
    if (size == 0 || size >= kSpeechTextsLimit) return true;  // ignored: every text is a blank
    if (size < 4) return c.fail(start, "speech text block of %u bytes holds no text count", size);
    const uint32_t count = readLe32(c.at(start));
    if (count > kSpeechTextTable) return c.fail(start, "speech text count %u exceeds 256", count);
    if (4ull + 4ull * count > size) return c.fail(start, "speech text offset table runs past its block");
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = start + 4 + 4ull * i;
        const uint32_t off = readLe32(c.at(entry));
        if (off >= size) {
            return c.fail(entry, "speech text %u offset %u lies outside its block of %u bytes", i, off, size);
        }
        if (std::memchr(c.at(start + off), 0, size - off) == nullptr) {
            return c.fail(start + off, "speech text %u has no zero byte before its block ends", i);
        }
    }
    return true;
}

// Every check in the order of the image's parts; false at the first fault.
bool checkImage(Checker& c, const uint8_t* image) {
    uint32_t value = 0, globals = 0;
    if (!c.word(value, "header") || !c.word(value, "header") || !c.word(globals, "header")) return false;
    if (readLe32(image) * 10000u == 0) return c.fail(0, "time division %u gives no tick length", readLe32(image));
    if (!c.skip(static_cast<uint64_t>(kGlobalEventBytes) * globals, "global event list")) return false;
    if (!checkChannels(c)) return false;

    uint32_t size = 0;
    uint64_t at = c.pos();
    if (!c.word(size, "global parameter size")) return false;
    if (size > kGlobalParamsLimit) return c.fail(at, "global parameter block of %u bytes exceeds 16384", size);
    if (size < kGlobalParamsUsed) {
        return c.fail(at, "global parameter block of %u bytes is shorter than %u", size, kGlobalParamsUsed);
    }
    const uint64_t globalStart = c.pos();
    if (!c.skip(size, "global parameter block")) return false;
    ValueFault f;
    if (globalsValueFault(c.at(globalStart), size, f)) {
        return c.fail(globalStart + f.at, "global parameter %u is %u, above 127", f.item, f.value);
    }

    at = c.pos();
    if (!c.word(size, "patch map size")) return false;
    if (size > kPatchMapLimit) return c.fail(at, "patch map of %u bytes exceeds 1048576", size);
    const uint64_t mapStart = c.pos();
    if (!c.skip(size, "patch map") || !checkPatchMap(c, mapStart, size)) return false;

    if (!c.word(size, "speech text size")) return false;
    const uint64_t textStart = c.pos();
    return c.skip(size, "speech text block") && checkTexts(c, textStart, size);
}

}  // namespace

bool songCheckImage(const uint8_t* image, uint32_t length, SongFault& fault) {
    Checker c(image, length, fault);
    return checkImage(c, image);
}

SongCheck songValidate(const uint8_t* image, uint32_t length) {
    SongFault fault;
    const bool ok = songCheckImage(image, length, fault);
    return {ok, fault.offset, fault.message};
}
