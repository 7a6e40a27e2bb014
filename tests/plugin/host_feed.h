#pragma once
// Feeding the plugin in a host: MIDI blocks as the player sends them, split
// into the single messages that MIDI events carry, played in host blocks of
// chosen sizes.
#include <cstdint>
#include <functional>
#include <vector>

#include "plugin/lv2_host.h"

struct TimedMessage {
    uint64_t frame;
    std::vector<uint8_t> bytes;  // one channel message with its status byte
};

// Appends the messages of one block (up to its 0xFD end byte) at `frame`;
// `status` carries the running status from one block to the next.
void messagesFromBlock(uint64_t frame, const std::vector<uint8_t>& block, uint8_t& status,
                       std::vector<TimedMessage>& messages);

// Host block sizes: the n-th block's size.
using BlockSizes = std::function<uint32_t(uint64_t n)>;
BlockSizes fixedBlocks(uint32_t size);
BlockSizes randomBlocks(uint32_t seed);  // 1 to 4096, small sizes often

// The host's transport: at `frame` it starts rolling (speed 1) or stops
// (speed 0), told by a time:Position there.
struct TransportChange {
    uint64_t frame;
    float speed;
};

// How the host tells the plugin where its transport is: only when it
// changes, or also at the start of every block, as some hosts do.
enum class PositionReports { OnChange, EveryBlock };

// Plays `frames` frames with the messages at their frames; returns the
// output interleaved. Transport changes come before the messages of their
// frame.
std::vector<float> playThrough(Lv2Host& host, const std::vector<TimedMessage>& messages, uint64_t frames,
                               const BlockSizes& sizes, const std::vector<TransportChange>& transport = {},
                               PositionReports reports = PositionReports::OnChange);

// The messages moved `frames` later.
std::vector<TimedMessage> messagesLater(const std::vector<TimedMessage>& messages, uint64_t frames);
