// The sizes the README gives are the sizes the build makes: each "about N
// KB" it states is within 5 % of what it describes.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace {

std::string readme() {
    std::ifstream in(PIANOLA_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    // Line breaks inside a sentence read as spaces.
    std::string s = text.str();
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

// The N of "about N KB" in the sentence of the README that starts with
// `lead` (up to its full stop), in bytes; -1 if there is none.
double statedBytes(const std::string& text, const std::string& lead) {
    const size_t from = text.find(lead);
    if (from == std::string::npos) return -1;
    const size_t stop = text.find(". ", from);
    const size_t about = text.find("about ", from);
    if (about == std::string::npos || about > stop) return -1;
    size_t end = about + 6;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == about + 6 || text.compare(end, 3, " KB") != 0) return -1;
    return std::stod(text.substr(about + 6, end - about - 6)) * 1000.0;
}

void expectAbout(double stated, double actual, const std::string& what) {
    ASSERT_GT(stated, 0) << "the README states no size for " << what;
    EXPECT_NEAR(actual, stated, 0.05 * stated)
        << what << " is " << actual << " bytes; the README says about " << stated / 1000 << " KB";
}

}  // namespace

TEST(Readme, StatesTheSizesThePackedProgramHas) {
#if PIANOLA_SANITIZED
    GTEST_SKIP() << "the normal build holds the figures; the sanitizers make the fast programs larger";
#endif
    const std::string text = readme();
    const std::filesystem::path stub = std::filesystem::path(PIANOLA_TOOL_PATH).parent_path() / "pianola-stub";
    expectAbout(statedBytes(text, "`build/pianola-stub`,"), static_cast<double>(std::filesystem::file_size(stub)),
                "the program without a song");

    const std::filesystem::path small = stub.parent_path() / "pianola-small-stub";
    expectAbout(statedBytes(text, "`build/pianola-small-stub`,"),
                static_cast<double>(std::filesystem::file_size(small)), "the small program without a song");

    struct Packed {
        const char* option;
        const char* stated;
    };
    for (const Packed p :
         {Packed{"", "the built-in song packed is"}, Packed{"--fast", "the built-in song packed fast is"}}) {
        const std::string packed = writeTempFile("readme-packed", {});
        const CommandResult r =
            runCommand(shellQuote(PIANOLA_TOOL_PATH) + " pack " + p.option + " -o " + shellQuote(packed));
        ASSERT_EQ(r.status, 0) << r.err;
        const double size = static_cast<double>(std::filesystem::file_size(packed));
        // pack says what it wrote.
        EXPECT_NE(r.err.find(": " + std::to_string(static_cast<long long>(size)) + " bytes"), std::string::npos)
            << r.err;
        expectAbout(statedBytes(text, p.stated), size, std::string("the packed built-in song ") + p.option);
    }
}
