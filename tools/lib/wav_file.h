#pragma once
// WAV output through libsndfile, written to a temporary name and renamed
// into place when complete, so a failed run leaves no output file.
#include <cstdint>
#include <string>

enum class SampleFormat { Pcm16, Float };

class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string& path, int sampleRate, SampleFormat format, std::string& error);
    // Appends interleaved stereo frames.
    bool write(const float* stereo, uint32_t frames, std::string& error);
    // Finishes the file and moves it into place.
    bool close(std::string& error);

private:
    void abandon();
    void* file_ = nullptr;  // SNDFILE*
    std::string path_, temp_;
    SampleFormat format_ = SampleFormat::Float;
};
