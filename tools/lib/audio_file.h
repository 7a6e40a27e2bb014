#pragma once
// Audio output through libsndfile onto an OutputFile: WAV, FLAC or Ogg
// Vorbis as the output's extension says (WAV for "-" and for names without
// one), also to standard output and pipes.
//
// A stream cannot seek back to finish the WAV header, so it is written with
// its final sizes when the length is known in advance (or the audio is
// short enough to be held until the end), and otherwise with the sizes
// 0xFFFFFFFF, which readers take as "up to the end of the stream".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/output_file.h"

enum class SampleFormat { Pcm16, Float };

class AudioWriter {
public:
    AudioWriter();
    ~AudioWriter();
    // `frames`: the length when known in advance, else 0.
    bool open(const std::string& path, int sampleRate, SampleFormat format, uint64_t frames, std::string& error);
    // Appends interleaved stereo frames.
    bool write(const float* stereo, uint32_t frames, std::string& error);
    // Finishes the file and puts it in place.
    bool close(std::string& error);

    struct Sink;

private:
    void abandon();
    void* file_ = nullptr;  // SNDFILE*
    std::unique_ptr<Sink> sink_;
    SampleFormat format_ = SampleFormat::Float;
    std::vector<int16_t> pcm_;
};

// The container an output path asks for: an SF_FORMAT_* major format, or 0
// with a message when the extension names none the tool writes.
int audioFileFormat(const std::string& path, SampleFormat format, std::string& error);
