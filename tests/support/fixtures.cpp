#include "support/fixtures.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

SongData fixtureSongBase() {
    SongData song;
    song.timeDivision = 128;
    song.globals.push_back({0, 371519, 4, 4, 8});
    song.globalParams.assign(23, 0);
    song.patchMap = patchMapBuild({fixturePatchRecord()});
    return song;
}

std::vector<uint8_t> fixturePatchRecord() {
    std::vector<uint8_t> r(90, 0);
    r[88] = 8;
    return r;
}

SongData fixtureWorkedExample() {
    SongData song = fixtureSongBase();
    const int channels[] = {0, 1, 2, 5, 6, 7, 8, 9, 10};
    const uint8_t programs[] = {0, 1, 2, 4, 5, 6, 7, 8, 9};
    const uint8_t volumes[] = {92, 100, 90, 80, 70, 60, 50, 40, 30};
    for (int i = 0; i < 9; ++i) {
        ChannelData& c = song.channels[channels[i]];
        c.programs = {{0, programs[i], 0}, {1, programs[i], 0}};
        c.bends = {{1, 0, 64}};
        c.controllers[5] = {{1, 12, 0}};
        c.controllers[6] = {{1, volumes[i], 0}};
        c.notes = {{200, 60, 90}, {210, 60, 0}};
    }
    song.channels[1].notes = {{1, 48, 100}, {36, 48, 0}};
    std::vector<std::vector<uint8_t>> patches(10, fixturePatchRecord());
    song.patchMap = patchMapBuild(patches);
    return song;
}

std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto dir = std::filesystem::temp_directory_path() / "pianola-tests";
    std::filesystem::create_directories(dir);
    const auto path = dir / (std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

CommandResult runCommand(const std::string& command) {
    const std::string errPath = writeTempFile("stderr.txt", {});
    FILE* pipe = ::popen((command + " 2>" + shellQuote(errPath)).c_str(), "r");
    CommandResult result{-1, "", ""};
    if (!pipe) return result;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    std::stringstream ss;
    ss << err.rdbuf();
    result.err = ss.str();
    return result;
}

#include "engine/engine.h"
#include "player/player.h"
#include "tools/lib/playback.h"

BlockRecorder::BlockRecorder() { engineSetMidiHook(hook, this); }
BlockRecorder::~BlockRecorder() { engineSetMidiHook(nullptr, nullptr); }
void BlockRecorder::start() {
    base_ = engineFramesDelivered();
    started_ = true;
}

void BlockRecorder::hook(void* self, const uint8_t* block) {
    auto* r = static_cast<BlockRecorder*>(self);
    Block b{!r->started_, engineFramesDelivered() - r->base_, playerInstance().currentTime, {}};
    for (const uint8_t* p = block;; ++p) {
        b.bytes.push_back(*p);
        if (*p == 0xFD) break;
    }
    r->blocks.push_back(std::move(b));
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

namespace {
SeedSequence gSeed{1};
}  // namespace

bool openInPlayer(const std::vector<uint8_t>& image, int32_t sampleRate) {
    gSeed.state = 1;
    engineSetSeedSource(seedSequenceNext, &gSeed);
    playerInit(1000);
    return playerOpen(image.data(), sampleRate) == 1;
}
