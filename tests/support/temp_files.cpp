#include "support/temp_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// What this test process left in the folder (its files and folders are
// named "PID-...") goes when the process ends, so that runs do not pile up.
struct SweepAtExit {
    ~SweepAtExit() {
        std::error_code e;
        const auto dir = std::filesystem::temp_directory_path(e) / "pianola-tests";
        const std::string mine = std::to_string(::getpid()) + "-";
        for (const auto& entry : std::filesystem::directory_iterator(dir, e))
            if (entry.path().filename().string().rfind(mine, 0) == 0) std::filesystem::remove_all(entry.path(), e);
    }
} gSweepAtExit;

}  // namespace

std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto dir = std::filesystem::temp_directory_path() / "pianola-tests";
    std::filesystem::create_directories(dir);
    const auto path = dir / (std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}
