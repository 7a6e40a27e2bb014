#include "tools/lib/song_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "player/song_image.h"

bool fileRead(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

namespace {
const uint8_t* gBuiltIn = nullptr;
size_t gBuiltInSize = 0;
}  // namespace

void songSetBuiltIn(const uint8_t* image, size_t size) {
    gBuiltIn = image;
    gBuiltInSize = size;
}

bool songLoad(const std::string& path, LoadedSong& song, std::string& error) {
    if (path.empty()) {
        song.name = "built-in song";
        if (gBuiltIn == nullptr) {
            error = "no built-in song in this program: give a SONG";
            return false;
        }
        song.bytes.assign(gBuiltIn, gBuiltIn + gBuiltInSize);
    } else {
        song.name = path;
        if (!fileRead(path, song.bytes, error)) return false;
    }
    if (song.bytes.size() > 0xFFFFFFFFu) {
        error = song.name + ": file too large for a song image";
        return false;
    }
    const SongCheck check = songValidate(song.bytes.data(), static_cast<uint32_t>(song.bytes.size()));
    if (!check.ok) {
        error = song.name + ": byte " + std::to_string(check.offset) + ": " + check.message;
        return false;
    }
    return true;
}

bool fileWriteAtomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
