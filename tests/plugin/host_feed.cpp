/*
 * Splits raw MIDI blocks into single timed messages and plays such messages through a host, cut
 * into blocks whose sizes a callback picks. Message and transport frames count from the start of
 * the whole take; playThrough turns them into offsets within the current block. It walks both
 * lists once, forwards, so each must be in ascending frame order.
 */
#include "plugin/host_feed.h"

#include <algorithm>

void messagesFromBlock(uint64_t frame, const std::vector<uint8_t>& block, uint8_t& status,
                       std::vector<TimedMessage>& messages) {
    bool open = false;  // the last message still takes data bytes
    for (const uint8_t byte : block) {
        if (byte == 0xFD) return;
        if (byte & 0x80) {
            status = byte;
            messages.push_back({frame, {byte}});
            open = true;
            continue;
        }
        // With status 0x90, the data 3C 64 3E 64 gives two messages, 90 3C 64 and 90 3E 64: the
        // first is full after 64, so 3E opens another.
        if (!open) messages.push_back({frame, {status}});  // a new message under the running status
        messages.back().bytes.push_back(byte);
        const size_t length = (status >> 4) == 0xC || (status >> 4) == 0xD ? 2 : 3;
        open = messages.back().bytes.size() < length;
    }
}

BlockSizes fixedBlocks(uint32_t size) {
    return [size](uint64_t) { return size; };
}

BlockSizes randomBlocks(uint32_t seed) {
    return [seed](uint64_t n) {
        // The size follows from seed and n alone, so a seed gives the same division on every run.
        uint32_t x = seed + static_cast<uint32_t>(n) * 2654435761u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        // Half the blocks below 64 frames, the others up to 4096.
        return x % 2 ? 1 + (x >> 1) % 64 : 1 + (x >> 1) % 4096;
    };
}

std::vector<float> playThrough(Lv2Host& host, const std::vector<TimedMessage>& messages, uint64_t frames,
                               const BlockSizes& sizes, const std::vector<TransportChange>& transport,
                               PositionReports reports) {
    std::vector<float> out(2 * frames);
    std::vector<float> left, right;
    size_t next = 0, nextChange = 0;
    float speed = 0;
    uint64_t done = 0, rollStart = 0;
    // Reports the transport's changes up to `frame` (inclusive).
    const auto changesUpTo = [&](uint64_t frame) {
        for (; nextChange < transport.size() && transport[nextChange].frame <= frame; ++nextChange) {
            speed = transport[nextChange].speed;
            // Later reports count from here: a start at frame 1000 makes the block at 1500 report
            // timeline frame 500.
            if (speed != 0) rollStart = transport[nextChange].frame;
            host.position(static_cast<uint32_t>(transport[nextChange].frame - done), speed, 0);
        }
    };
    for (uint64_t n = 0; done < frames; ++n) {
        // The last block is cut to the frames left. sizes(n) must be at least 1, as done advances
        // by it.
        const auto size = static_cast<uint32_t>(std::min<uint64_t>(sizes(n), frames - done));
        // A change at the block's first frame sends its own position, so the regular report is
        // left out.
        const bool changeAtStart = nextChange < transport.size() && transport[nextChange].frame == done;
        if (reports == PositionReports::EveryBlock && !changeAtStart) {
            host.position(0, speed, static_cast<int64_t>(speed != 0 ? done - rollStart : 0));
        }
        while (next < messages.size() && messages[next].frame < done + size) {
            // The host keeps the order of queueing, so changes go in before the message.
            changesUpTo(messages[next].frame);
            host.midi(static_cast<uint32_t>(messages[next].frame - done), messages[next].bytes);
            ++next;
        }
        changesUpTo(done + size - 1);
        left.resize(size);
        right.resize(size);
        host.run(size, left.data(), right.data());
        for (uint32_t i = 0; i < size; ++i) {
            out[2 * (done + i)] = left[i];
            out[2 * (done + i) + 1] = right[i];
        }
        done += size;
    }
    return out;
}

std::vector<TimedMessage> messagesLater(const std::vector<TimedMessage>& messages, uint64_t frames) {
    std::vector<TimedMessage> out = messages;
    for (TimedMessage& m : out) m.frame += frames;
    return out;
}
