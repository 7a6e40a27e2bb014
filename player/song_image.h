#pragma once
// Reading a song image: the index of references into the image that the
// scheduler walks (the image stays in place and unchanged while open).
#include <cstdint>
#include <string>

#include "player/song_lists.h"

constexpr uint32_t kGlobalParamsLimit = 16384;
constexpr uint32_t kPatchMapLimit = 1048576;
constexpr uint32_t kSpeechTextsLimit = 8192;  // sizes 1..8191 are read
constexpr int kSpeechTextTable = 256;

struct ChannelLists {
    ListRef notes;
    ListRef programs;
    ListRef bends;
    ListRef controllers[kControllerLists];
};

struct SongIndex {
    uint32_t timeDivision;
    uint32_t songLength;
    uint32_t globalEventCount;
    uint32_t tickDivisor;  // timeDivision * 10000
    const uint8_t* globalEvents;
    ChannelLists channels[16];
    const uint8_t* globalParams;
    uint32_t globalParamsSize;
    const uint8_t* patchMap;
    uint32_t patchMapSize;
    const uint8_t* speechTexts;
    uint32_t speechTextsSize;
    const char* speechTextTable[kSpeechTextTable];
};

// Reads an image as the player does: trusts counts and offsets, fails on
// the two block size limits and on a value outside 0 to 127 (a running value
// of a channel list, one of the global parameters the engine reads, or a
// parameter byte of a patch record). Entries of speechTextTable that the
// image does not set keep their previous contents.
bool songRead(SongIndex& index, const uint8_t* image);

// Where and why an image is not well-formed.
struct SongCheck {
    bool ok;
    uint32_t offset;      // byte offset of the fault in the image
    std::string message;  // what is wrong
};

// The first fault songCheckImage finds: where, and what is wrong.
struct SongFault {
    uint32_t offset;
    char message[160];
};

// Validates an image of `length` bytes: every list and block inside the
// image, at most 256 texts with every offset inside its block and zero-ended,
// the patch map's offset table and every record with its modulation entries
// inside the map, a byte for each global parameter the engine reads
// (GlobalParamCount), and the values songRead refuses (so an image that
// validates is one the player opens).
SongCheck songValidate(const uint8_t* image, uint32_t length);
// The same check without the C++ library's strings (for the small program):
// true when the image is valid, otherwise fault holds the first fault.
bool songCheckImage(const uint8_t* image, uint32_t length, SongFault& fault);
