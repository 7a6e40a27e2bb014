#pragma once
// Warnings about what a compile leaves out of a score, one line per kind of
// event a file: which channels had it and how many there were, the kind by
// its name ("bank select (controller 0) on 9 channels: 212 ignored").
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// "bank select (controller 0)", or "controller 3" for a number without a
// common name.
std::string midiControllerName(uint8_t controller);

// "text", "marker", "key signature", ...; "meta event 0x60" for a type the
// file format does not name.
std::string midiMetaName(uint8_t type);

// Counts of left-out events by kind, with the channels (0 to 15) they came on.
class ScoreDrops {
public:
    void add(const std::string& kind, int channel, size_t count = 1);
    void addGlobal(const std::string& kind, size_t count = 1);  // not on a channel (meta, SysEx)
    // One line per kind, in kind order: "NAME: KIND on CHANNELS: N WHAT".
    void report(const std::string& name, const std::string& what, std::vector<std::string>& warnings) const;
    bool empty() const { return kinds_.empty(); }

private:
    struct Count {
        std::set<int> channels;
        size_t events = 0;
    };
    std::map<std::string, Count> kinds_;
};

// "channel 3", "channels 1 and 3", "channels 1, 3 and 5", or "9 channels"
// past four.
std::string channelsPhrase(const std::set<int>& channels);
