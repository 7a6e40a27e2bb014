#pragma once
// The programs the end-to-end tests run, each test on every one: today's
// program with the vector lanes, and the built-in song packed as the small
// program that `pianola-tool pack` writes by default.
#include <ostream>
#include <string>

struct ProgramUnderTest {
    const char* name;
    const char* path;
    const char* packOption;  // what makes `pack` write this kind
};

inline const ProgramUnderTest kProgramsUnderTest[] = {
    {"fast", PIANOLA_PROGRAM_PATH, "--fast"},
    {"small", PIANOLA_SMALL_PROGRAM_PATH, ""},
};

inline std::ostream& operator<<(std::ostream& out, const ProgramUnderTest& p) { return out << p.name; }

inline std::string programTestName(const ::testing::TestParamInfo<ProgramUnderTest>& info) { return info.param.name; }
