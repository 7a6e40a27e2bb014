#include "tools/lib/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

#include "audio_out/audio_out.h"

// libsndfile's view of the output: a file it may seek in. On a stream the
// bytes are held until 64 KiB have gathered (libsndfile rewrites its header
// at the end, which lands in the held bytes for short audio); bytes it
// rewrites behind what has gone out are dropped.
struct AudioWriter::Sink {
    OutputFile out;
    bool wav = false;
    uint64_t frameBytes = 4;
    uint64_t frames = 0;   // known length, or 0
    uint64_t pos = 0;      // libsndfile's position
    uint64_t length = 0;   // bytes libsndfile has written in all
    uint64_t filePos = 0;  // position of the output (seekable outputs)
    uint64_t sent = 0;     // bytes gone out to a stream
    std::vector<uint8_t> held;
    std::string error;
    // What a callback threw (memory running out): libsndfile, a C library,
    // cannot pass an exception on, so it is thrown again once it returns.
    std::exception_ptr thrown;
    void rethrow() {
        if (!thrown) return;
        std::exception_ptr e = thrown;
        thrown = nullptr;
        std::rethrow_exception(e);
    }

    static constexpr size_t kHold = 65536;

    // Gives the WAV header its final sizes, or 0xFFFFFFFF when the length is
    // not known, before it goes out for good.
    void finishHeader() {
        if (!wav || held.size() < 12 || std::memcmp(held.data(), "RIFF", 4) != 0) return;
        auto put = [this](size_t at, uint64_t value) {
            const uint32_t v = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
            for (int b = 0; b < 4; ++b) held[at + b] = static_cast<uint8_t>(v >> (8 * b));
        };
        // Chunks start after the 12-byte RIFF header, and an odd-sized one is followed by a pad
        // byte. A 16-byte format chunk at 12 puts the next at 36; if that is "data" with 1000
        // frames of 4 bytes, its size becomes 4000 and the RIFF size, which leaves out the first 8
        // bytes, 4036.
        for (size_t at = 12; at + 8 <= held.size();) {
            uint32_t size = 0;
            std::memcpy(&size, held.data() + at + 4, 4);
            if (std::memcmp(held.data() + at, "data", 4) == 0) {
                const uint64_t data = frames ? frames * frameBytes : 0xFFFFFFFFu;
                put(at + 4, data);
                put(4, frames ? at + 8 + data - 8 : 0xFFFFFFFFu);
                return;
            }
            if (std::memcmp(held.data() + at, "fact", 4) == 0 && at + 12 <= held.size() && frames) put(at + 8, frames);
            at += 8 + size + (size & 1);
        }
    }
    bool flushHeld(bool final) {
        if (held.empty()) return true;
        // Only a first flush in mid-render needs the patch, as the header leaves before libsndfile
        // can correct it. On a final flush with nothing sent, libsndfile has already rewritten it
        // in the held bytes.
        if (!final && sent == 0) finishHeader();
        if (!out.write(held.data(), held.size(), error)) return false;
        sent += held.size();
        held.clear();
        return true;
    }

    // Returns 0 on failure with the reason in `error` and the position unmoved, which libsndfile
    // takes as a short write.
    sf_count_t write(const void* data, sf_count_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        const auto n = static_cast<uint64_t>(count);
        if (out.seekable()) {
            if (filePos != pos && !out.seek(pos, error)) return 0;
            if (!out.write(p, n, error)) return 0;
            filePos = pos + n;
        } else {
            // Only bytes at or after what has gone out can still be written.
            const uint64_t end = pos + n;
            // With 65536 bytes sent, a write of 10 bytes at 65530 drops the first 6 and puts the
            // other 4 at the start of the held bytes. A position beyond the held bytes leaves a
            // gap that resize fills with zeros.
            if (end > sent) {
                const uint64_t from = std::max(pos, sent);
                const size_t at = static_cast<size_t>(from - sent), m = static_cast<size_t>(end - from);
                if (held.size() < at + m) held.resize(at + m);
                std::memcpy(held.data() + at, p + (from - pos), m);
            }
            if (held.size() >= kHold && !flushHeld(false)) return 0;
        }
        pos += n;
        length = std::max(length, pos);
        return count;
    }
    // Moves only the virtual position; a seekable output is moved by the next write, and only if
    // the two differ.
    sf_count_t seek(sf_count_t offset, int whence) {
        const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(pos)
                             : whence == SEEK_END ? static_cast<int64_t>(length)
                                                  : 0;
        if (base + offset < 0) return -1;
        pos = static_cast<uint64_t>(base + offset);
        return static_cast<sf_count_t>(pos);
    }
};

namespace {

AudioWriter::Sink& sinkOf(void* user) { return *static_cast<AudioWriter::Sink*>(user); }

SF_VIRTUAL_IO sinkIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) { return static_cast<sf_count_t>(sinkOf(u).length); };
    io.seek = [](sf_count_t offset, int whence, void* u) { return sinkOf(u).seek(offset, whence); };
    io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.write = [](const void* data, sf_count_t count, void* u) -> sf_count_t {
        try {
            return sinkOf(u).write(data, count);
        } catch (...) {
            sinkOf(u).thrown = std::current_exception();
            return 0;
        }
    };
    io.tell = [](void* u) { return static_cast<sf_count_t>(sinkOf(u).pos); };
    return io;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Without a slash, slash + 1 wraps round to 0, so ".wav" counts as a name without an
    // extension, just like "out/.wav". A dot in a folder name, as in "a.b/song", is not an
    // extension either.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// Returns 0 with `error` set when the kind cannot be written. Standard output and names without an
// extension become WAV; for Ogg the sample format makes no difference to the result.
int audioFileFormat(const std::string& path, SampleFormat format, std::string& error) {
    const std::string ext = path == "-" ? "" : extensionOf(path);
    if (ext.empty() || ext == "wav" || ext == "wave")
        return SF_FORMAT_WAV | (format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    if (ext == "flac") {
        if (format == SampleFormat::Float) {
            error = path + ": FLAC holds no float samples: give --format pcm16 or a .wav file";
            return 0;
        }
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    }
    if (ext == "ogg" || ext == "oga") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    error = path + ": unknown kind of audio file '." + ext + "': write .wav, .flac or .ogg";
    return 0;
}

AudioWriter::AudioWriter() = default;
AudioWriter::~AudioWriter() { abandon(); }

// The encoder is closed while the Sink still exists, because sf_close may write through the
// callbacks. It can be called repeatedly, as both pointers are cleared.
void AudioWriter::abandon() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    if (sink_) sink_->out.abandon();
    sink_.reset();
}

bool AudioWriter::open(const std::string& path, int sampleRate, SampleFormat format, uint64_t frames,
                       std::string& error) {
    abandon();
    format_ = format;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = audioFileFormat(path, format, error);
    if (info.format == 0) return false;
    if (!sf_format_check(&info)) {
        error = path + ": this build of libsndfile cannot write that kind of file";
        return false;
    }
    sink_ = std::make_unique<Sink>();
    Sink& s = *sink_;
    s.wav = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    s.frameBytes = format == SampleFormat::Pcm16 ? 4 : 8;
    s.frames = frames;
    if (!s.out.open(path, error)) return false;
    SF_VIRTUAL_IO io = sinkIo();
    // libsndfile keeps the Sink's address for its callbacks, so the Sink must not be replaced
    // before sf_close.
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &s);
    if (!f) {
        error = s.error.empty() ? path + ": cannot write: " + sf_strerror(nullptr) : s.error;
        abandon();
        return false;
    }
    // libsndfile's PEAK chunk carries a time stamp; without it the same
    // render always gives the same bytes.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    file_ = f;
    return true;
}

bool AudioWriter::write(const float* stereo, uint32_t frames, std::string& error) {
    SNDFILE* f = static_cast<SNDFILE*>(file_);
    sf_count_t done;
    if (format_ == SampleFormat::Pcm16) {
        // Exactly the audio output's conversion: scale 32768, ties to even,
        // clipped at +-32600.
        pcm_.resize(2 * static_cast<size_t>(frames));
        audioOutConvert(stereo, reinterpret_cast<uint8_t*>(pcm_.data()), 2 * frames, 32768.0f);
        done = sf_writef_short(f, pcm_.data(), frames);
    } else {
        done = sf_writef_float(f, stereo, frames);
    }
    sink_->rethrow();
    if (done != static_cast<sf_count_t>(frames)) {
        error = !sink_->error.empty() ? sink_->error : sink_->out.path() + ": cannot write: " + sf_strerror(f);
        return false;
    }
    return true;
}

bool AudioWriter::close(std::string& error) {
    SNDFILE* f = static_cast<SNDFILE*>(file_);
    file_ = nullptr;
    std::string& e = sink_->error;
    const bool closed = sf_close(f) == 0;
    sink_->rethrow();
    const bool ok = closed && e.empty() && sink_->flushHeld(true) && sink_->out.commit(e);
    if (!ok) {
        error = e.empty() ? sink_->out.path() + ": cannot finish the file" : e;
        abandon();
        return false;
    }
    sink_.reset();
    return true;
}
