#include "support/temp_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto dir = std::filesystem::temp_directory_path() / "pianola-tests";
    std::filesystem::create_directories(dir);
    const auto path = dir / (std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}
