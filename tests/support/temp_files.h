#pragma once
// Files in the tests' temporary folder, named after the test process so that
// tests running side by side never share one.
#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to a fresh file under the test's temporary folder.
std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes);
