// The tool as a careful user and an attacker try it: outputs that are not
// plain files, failing writes, planted links, outputs equal to inputs, inputs
// that are not what they claim, and nonsense on the command line. Each
// refusal is one line, exit 2, and leaves every file as it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "player/song_image.h"
#include "songs/song_compile.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = PIANOLA_TOOL_PATH;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every entry below `dir`: its kind, and the bytes of regular files or the
// target of links.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const fs::file_status st = e.symlink_status();
        std::string what = std::to_string(static_cast<int>(st.type())) + ":";
        if (fs::is_symlink(st)) what += fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(st)) what += readText(e.path());
        entries[fs::relative(e.path(), dir).string()] = what;
    }
    return entries;
}

fs::path freshDir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / "pianola-tests" / (std::to_string(getpid()) + "-files-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

CommandResult toolIn(const fs::path& dir, const std::string& args, bool sizeLimited = false) {
    const std::string tool = shellQuote(kTool) + " " + args;
    // A file size limit of one block (SIGXFSZ ignored, so writes fail).
    return runCommand("cd " + shellQuote(dir.string()) + " && " +
                      (sizeLimited ? "(trap '' XFSZ; ulimit -f 1; exec " + tool + ")" : tool));
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A song of 400 short notes (an image and a score of some KB), a copy of it
// under an audio name, and the score and bank it decompiles to.
void writeSongFiles(const fs::path& dir) {
    SongData s = fixtureToneSong(3, 60, 128);
    s.channels[0].notes.clear();
    for (uint32_t i = 0; i < 200; ++i) s.channels[0].notes.push_back({i * 2, static_cast<uint8_t>(40 + i % 40), 100});
    for (uint32_t i = 0; i < 200; ++i) s.channels[0].notes.push_back({i * 2 + 1, static_cast<uint8_t>(40 + i % 40), 0});
    std::sort(s.channels[0].notes.begin(), s.channels[0].notes.end(),
              [](const auto& a, const auto& b) { return a.tick < b.tick; });
    writeBytes(dir / "song.bin", songBuild(s));
    fs::copy_file(dir / "song.bin", dir / "song.wav");
    const CommandResult r = toolIn(dir, "decompile song.bin -o pair");
    EXPECT_EQ(r.status, 0) << r.err;
}

// A song that plays for about two weeks: one note from tick 0 to the
// longest delta, at the slowest tempo.
std::vector<uint8_t> endlessSong() {
    SongData s = fixtureToneSong(3, 60, 128);
    s.globals = {{0, kMaxTempo, 4, 4, 8}};
    s.channels[0].notes = {{0, 60, 100}, {kMaxDeltaTicks, 60, 0}};
    return songBuild(s);
}

}  // namespace

TEST(ToolFiles, EveryRefusalIsOneLineAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setup;  // in the case's folder, after the song files
        std::string args;                            // run in the case's folder
        std::string message;                         // part of the one line after "pianola-tool: "
    };
    std::string deepKey = "a";
    for (int i = 0; i < 50000; ++i) deepKey += ".a";
    deepKey += " = 1\n";
    const std::vector<Case> cases = {
        // Outputs that are not plain files.
        {"directory output", [](const fs::path& d) { fs::create_directory(d / "out.wav"); },
         "render song.bin --seconds 0.1 -o out.wav", "out.wav: is a directory"},
        {"dangling link output", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "out.wav"); },
         "render song.bin --seconds 0.1 -o out.wav", "out.wav: is a symbolic link to nothing"},
        {"full device", nullptr, "render song.bin --seconds 0.1 -o /dev/full",
         "/dev/full: cannot write: No space left on device"},
        {"compile to a full device", nullptr, "compile pair/score.mid pair/bank.toml -o /dev/full",
         "/dev/full: cannot write: No space left on device"},
        {"closed descriptor", nullptr, "render song.bin --seconds 0.1 -o /dev/fd/9",
         "/dev/fd/9: descriptor 9 is not open"},
        {"descriptor open for reading", nullptr, "render song.bin --seconds 0.1 -o /proc/self/fd/0 </dev/null",
         "/proc/self/fd/0: is open for reading only"},
        {"unknown extension", nullptr, "render song.bin --seconds 0.1 -o out.mp3", "unknown kind of audio file '.mp3'"},
        // Failed writes over existing files (a file size limit of 1 block).
        {"render over a file", [](const fs::path& d) { writeText(d / "out.wav", "precious"); },
         "render song.bin --seconds 1 -o out.wav", "out.wav: cannot write: File too large"},
        {"compile over a file", [](const fs::path& d) { writeText(d / "out.bin", "precious"); },
         "compile pair/score.mid pair/bank.toml -o out.bin", "out.bin: cannot write: File too large"},
        {"decompile over a pair",
         [](const fs::path& d) {
             fs::create_directory(d / "old");
             writeText(d / "old/score.mid", "precious score");
             writeText(d / "old/bank.toml", "precious bank");
         },
         "decompile song.bin -o old", "cannot write: File too large"},
        // Outputs equal to an input.
        {"render over its song", nullptr, "render song.wav -o song.wav", "song.wav: is also an input of this command"},
        {"render over a link to its song", [](const fs::path& d) { fs::create_symlink("song.wav", d / "link.wav"); },
         "render song.wav -o link.wav", "link.wav: is also an input of this command"},
        {"render over a hard link to its song",
         [](const fs::path& d) { fs::create_hard_link(d / "song.wav", d / "hard.wav"); }, "render song.wav -o hard.wav",
         "hard.wav: is also an input of this command"},
        {"compile over its bank", nullptr, "compile pair/score.mid pair/bank.toml -o pair/bank.toml",
         "pair/bank.toml: is also an input of this command"},
        // Inputs that are directories, too large or endless.
        {"directory song", nullptr, "info pair", "pair: is a directory, not a song image"},
        {"directory bank", nullptr, "compile pair/score.mid pair -o out.bin", "pair: is a directory, not a patch bank"},
        {"directory score", nullptr, "compile pair pair/bank.toml -o out.bin", "pair: is a directory, not a MIDI file"},
        {"endless song input", nullptr, "info /dev/zero",
         "/dev/zero: larger than 64 MiB, the most a song image may take"},
        {"oversized song file", [](const fs::path& d) { fs::resize_file(d / "song.bin", (64 << 20) + 1); },
         "render song.bin -o out.wav", "song.bin: larger than 64 MiB"},
        {"oversized bank",
         [](const fs::path& d) {
             writeText(d / "big.toml", "");
             fs::resize_file(d / "big.toml", (8 << 20) + 1);
         },
         "audition big.toml --program 0 -o out.wav", "big.toml: larger than 8 MiB, the most a patch bank may take"},
        // Banks the TOML library could not survive, and one the player would refuse.
        {"deep dotted key", [&](const fs::path& d) { writeText(d / "deep.toml", deepKey); },
         "compile pair/score.mid deep.toml -o out.bin", "deep.toml:1: tables and keys nested deeper than 64 levels"},
        {"deep table header",
         [](const fs::path& d) {
             std::string h = "[globals]\n[t";
             for (int i = 0; i < 20000; ++i) h += ".t";
             writeText(d / "deep.toml", h + "]\nx = 1\n");
         },
         "audition deep.toml --program 0 -o out.wav", "deep.toml:2: tables and keys nested deeper than 64 levels"},
        {"deep inline tables",
         [](const fs::path& d) {
             std::string v = "1";
             for (int i = 0; i < 100; ++i) v = "{ a = " + v + " }";
             writeText(d / "deep.toml", "x = " + v + "\n");
         },
         "compile pair/score.mid deep.toml -o out.bin", "deep.toml:1: tables and keys nested deeper than 64 levels"},
        {"oversized globals list",
         [](const fs::path& d) {
             std::string bank = readText(d / "pair/bank.toml");
             const size_t at = bank.find("unused = [");
             ASSERT_NE(at, std::string::npos) << bank;
             std::string unused = "unused = [";
             for (int i = 0; i < 16384 - GlobalParamCount + 1; ++i) unused += i ? ", 0" : "0";
             writeText(d / "pair/big.toml", bank.replace(at, bank.find('\n', at) - at, unused + "]"));
         },
         "compile pair/score.mid pair/big.toml -o out.bin",
         "[globals] takes 16385 bytes in the song with its unused list, at most 16384"},
        // Work without end.
        {"endless render", [](const fs::path& d) { writeBytes(d / "endless.bin", endlessSong()); },
         "render endless.bin --max-seconds 2 -o out.wav",
         "endless.bin: still playing after 2 s: give --max-seconds to render longer, or --seconds for a fixed length"},
        {"endless trace", [](const fs::path& d) { writeBytes(d / "endless.bin", endlessSong()); },
         "blocks endless.bin --max-seconds 2 >/dev/null", "endless.bin: still playing after 2 s: give --max-seconds"},
        {"enormous beat table",
         [](const fs::path& d) {
             SongData s = fixtureToneSong(3, 60, 128);
             s.globals = {{0, 500000, 4, 4, 8}, {4096, 500000, 4, 4, 8}};
             s.songLength = 10;  // before the last tempo change
             writeBytes(d / "beats.bin", songBuild(s));
         },
         "beats beats.bin", "beats.bin: cannot build the beat table: it would have more than 4194304 entries"},
        // Numbers that are none, or out of range.
        {"NaN seconds", nullptr, "render song.bin --seconds NaN -o out.wav",
         "--seconds: 'NaN' is not a number from 0 to 86400"},
        {"infinite seconds", nullptr, "render song.bin --seconds inf -o out.wav", "--seconds: 'inf' is not a number"},
        {"NaN length", nullptr, "audition pair/bank.toml --program 0 --length nan -o out.wav",
         "--length: 'nan' is not a number from 0.05 to 60"},
        {"hexadecimal note", nullptr, "say aa --note 0x3c -o out.wav", "--note: '0x3c' is not a number from 0 to 127"},
        {"negative start", nullptr, "render song.bin --from -1 -o out.wav", "--from: -1 is not from 0 to 2147483647"},
        {"fractional chunk", nullptr, "render song.bin --chunk 2.5 -o out.wav",
         "--chunk: '2.5' is not a whole number from 1 to 1048576"},
        {"huge rate", nullptr, "blocks song.bin --rate 1e300", "--rate: 1e300 is not from 8000 to 96468"},
        {"missing output", nullptr, "render song.bin", "--output is required"},
        // A score or a song where a bank is meant.
        {"MIDI file as a bank", nullptr, "audition pair/score.mid --program 0 -o out.wav",
         "pair/score.mid: a Standard MIDI File, not a patch bank (TOML)"},
        {"song image as a bank", nullptr, "compile pair/score.mid song.bin -o out.bin",
         "song.bin: a song image, not a patch bank (TOML); pianola-tool decompile song.bin -o FOLDER writes the bank "
         "it carries"},
        // A MIDI file where a song is meant.
        {"MIDI given to info", nullptr, "info pair/score.mid",
         "pair/score.mid: a Standard MIDI File, not a song image: render and play take it as it is, and the other "
         "commands take the song compile makes of it, as in: pianola-tool compile pair/score.mid [BANK.toml] -o "
         "SONG.bin"},
    };
    for (const Case& c : cases) {
        const fs::path dir = freshDir("case");
        writeSongFiles(dir);
        ASSERT_TRUE(fs::exists(dir / "pair/bank.toml")) << c.name;
        if (c.setup) c.setup(dir);
        const auto before = snapshot(dir);
        const bool limited = std::string(c.name).find(" over a") != std::string::npos;
        const CommandResult r = toolIn(dir, c.args, limited);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("pianola-tool: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_EQ(snapshot(dir), before) << c.name << ": a file was changed, left behind or removed";
    }
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full was replaced";
}

TEST(ToolFiles, OutputsGoToStreamsDevicesAndThroughLinks) {
    const fs::path dir = freshDir("outputs");
    writeSongFiles(dir);
    // The reference: a plain file.
    ASSERT_EQ(toolIn(dir, "render song.bin -o ref.wav").status, 0);
    const std::vector<float> ref = readWav((dir / "ref.wav").string());
    ASSERT_GT(ref.size(), 2u * 44100u);

    // Standard output, through a pipe: the length is not known in advance,
    // so the header says "to the end of the stream".
    CommandResult r = toolIn(dir, "render song.bin -o - | cat > piped.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string piped = readText(dir / "piped.wav");
    ASSERT_GT(piped.size(), 44u);
    EXPECT_EQ(piped.compare(4, 4, "\xff\xff\xff\xff"), 0);
    EXPECT_EQ(readWav((dir / "piped.wav").string()), ref);
    // With --seconds the header has its final sizes, as in a file.
    r = toolIn(dir, "render song.bin --seconds 1 -o - | cat > second.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(toolIn(dir, "render song.bin --seconds 1 -o second-ref.wav").status, 0);
    EXPECT_EQ(readText(dir / "second.wav"), readText(dir / "second-ref.wav"));

    // A FIFO is written in place, and stays a FIFO.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    r = runCommand("cd " + shellQuote(dir.string()) + " && (cat fifo > from-fifo.wav & " + shellQuote(kTool) +
                   " render song.bin -o fifo; wait)");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(readWav((dir / "from-fifo.wav").string()), ref);
    // /dev/null takes it and stays what it is.
    ASSERT_EQ(toolIn(dir, "render song.bin -o /dev/null").status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // The extension chooses the container; FLAC keeps the 16-bit samples.
    ASSERT_EQ(toolIn(dir, "render song.bin -o song.flac").status, 0);
    EXPECT_EQ(readText(dir / "song.flac").substr(0, 4), "fLaC");
    EXPECT_EQ(readWav((dir / "song.flac").string()), ref);
    ASSERT_EQ(toolIn(dir, "render song.bin -o song.ogg").status, 0);
    EXPECT_EQ(readText(dir / "song.ogg").substr(0, 4), "OggS");
    EXPECT_EQ(readWav((dir / "song.ogg").string()).size(), ref.size());

    // A link to a file: the file is replaced and the link stays a link; a
    // planted link where an old tool put its temporary changes nothing.
    writeText(dir / "victim", "precious");
    fs::create_symlink("victim", dir / "t.wav.part");
    writeText(dir / "target.wav", "old");
    fs::permissions(dir / "target.wav", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("target.wav", dir / "t.wav");
    r = toolIn(dir, "render song.bin -o t.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "t.wav"));
    EXPECT_EQ(readWav((dir / "target.wav").string()), ref);
    EXPECT_EQ(fs::status(dir / "target.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);  // the replaced file keeps its mode
    EXPECT_EQ(readText(dir / "victim"), "precious");
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

// A path that names a descriptor is written through it, as a stream: output
// appended to a file appends to what the file holds, with or without /proc.
TEST(ToolFiles, DescriptorPathsWriteThroughTheDescriptor) {
    const fs::path dir = freshDir("descriptors");
    writeSongFiles(dir);
    ASSERT_EQ(toolIn(dir, "render song.bin --seconds 1 -o - > ref.wav").status, 0);
    const std::string ref = readText(dir / "ref.wav");
    ASSERT_GT(ref.size(), 44u);
    fs::create_symlink("/dev/stdout", dir / "link-to-stdout");
    for (const std::string redirect : {"-o /dev/stdout >> log", "-o /dev/fd/1 >> log", "-o /proc/self/fd/1 >> log",
                                       "-o link-to-stdout >> log", "-o /dev/fd/3 3>> log"}) {
        writeText(dir / "log", "kept\n");
        const CommandResult r = toolIn(dir, "render song.bin --seconds 1 " + redirect);
        ASSERT_EQ(r.status, 0) << redirect << ": " << r.err;
        const std::string log = readText(dir / "log");
        EXPECT_EQ(log.substr(0, 5), "kept\n") << redirect;
        EXPECT_NE(log.find(ref), std::string::npos) << redirect << ": " << log.size() << " bytes";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "log"))) << redirect;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link-to-stdout"));
}

// Ctrl+C, SIGTERM or any other signal that ends the process during a long
// render: the temporary goes, and the file that was there before stays as
// it was.
TEST(ToolFiles, SignalsRemoveTheTemporary) {
    const int rt = SIGRTMIN + 3;
    const std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM,
                                      SIGUSR1, SIGXCPU, SIGXFSZ, SIGVTALRM, rt};
    for (const int sig : signals) {
        const fs::path dir = freshDir("signal");
        writeText(dir / "out.wav", "precious");
        const pid_t pid = fork();
        if (pid == 0) {
            for (int s : signals) signal(s, SIG_DFL);
            const struct rlimit noCore { 0, 0 };
            setrlimit(RLIMIT_CORE, &noCore);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl(kTool.c_str(), "pianola-tool", "render", "--seconds", "80000", "-o", "out.wav",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        bool temporary = false;
        for (int i = 0; i < 250 && !temporary; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (const auto& e : fs::directory_iterator(dir)) temporary |= e.path().filename() != "out.wav";
        }
        EXPECT_TRUE(temporary) << "no temporary seen";
        kill(pid, sig);
        const int status = waitFor(pid, std::chrono::milliseconds(5000));
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(snapshot(dir), (std::map<std::string, std::string>{{"out.wav", "1:precious"}})) << sig;
    }
    // The file size limit itself sends SIGXFSZ.
    const fs::path dir = freshDir("size-limit");
    writeText(dir / "out.wav", "precious");
    const CommandResult r =
        runCommand("cd " + shellQuote(dir.string()) + " && (ulimit -c 0; ulimit -f 64; exec " + shellQuote(kTool) +
                   " render --seconds 30 -o out.wav) 2>/dev/null; echo \"ended by $?\"");
    EXPECT_NE(r.out.find("ended by " + std::to_string(128 + SIGXFSZ)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(snapshot(dir), (std::map<std::string, std::string>{{"out.wav", "1:precious"}}));
}
