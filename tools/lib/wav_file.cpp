/*
 * Writes stereo WAV, as 16-bit or float samples, in the order open(), any number of write() calls,
 * close(). The handle doubles as the state: while file_ is set, an unfinished file exists under
 * the temporary name. A run that stops before close(), after a failed write for instance, leaves
 * it set, and the destructor then closes and deletes that file.
 */
#include "tools/lib/wav_file.h"

#include <sndfile.h>

#include <cstdio>
#include <vector>

#include "audio_out/audio_out.h"

WavWriter::~WavWriter() { abandon(); }

void WavWriter::abandon() {
    if (file_) {
        sf_close(static_cast<SNDFILE*>(file_));
        file_ = nullptr;
        std::remove(temp_.c_str());
    }
}

bool WavWriter::open(const std::string& path, int sampleRate, SampleFormat format, std::string& error) {
    path_ = path;
    temp_ = path + ".part";
    format_ = format;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* f = sf_open(temp_.c_str(), SFM_WRITE, &info);
    if (!f) {
        // There is no handle to ask after a failed open, so the null argument fetches libsndfile's
        // global error.
        error = path + ": cannot create: " + sf_strerror(nullptr);
        return false;
    }
    // libsndfile's PEAK chunk carries a time stamp; without it the same
    // render always gives the same bytes.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    file_ = f;
    return true;
}

bool WavWriter::write(const float* stereo, uint32_t frames, std::string& error) {
    SNDFILE* f = static_cast<SNDFILE*>(file_);
    sf_count_t done;
    if (format_ == SampleFormat::Pcm16) {
        // Exactly the audio output's conversion: scale 32768, ties to even,
        // clipped at +-32600.
        std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
        audioOutConvert(stereo, reinterpret_cast<uint8_t*>(pcm.data()), 2 * frames, 32768.0f);
        done = sf_writef_short(f, pcm.data(), frames);
    } else {
        done = sf_writef_float(f, stereo, frames);
    }
    if (done != static_cast<sf_count_t>(frames)) {
        error = path_ + ": write failed: " + sf_strerror(f);
        return false;
    }
    return true;
}

bool WavWriter::close(std::string& error) {
    SNDFILE* f = static_cast<SNDFILE*>(file_);
    // Cleared first, since sf_close ends the handle whatever it returns; the destructor then finds
    // nothing to abandon.
    file_ = nullptr;
    // The rename runs only after sf_close has succeeded, so a file with an unfinished header never
    // reaches the final name.
    if (sf_close(f) != 0 || std::rename(temp_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": cannot finish the file";
        std::remove(temp_.c_str());
        return false;
    }
    return true;
}
