#pragma once
// Numbers on the command line: every one read through numberIn, which takes
// plain decimal numbers (also written as 1e3), refuses NaN, infinities and
// values out of range, and names the range readably.
#include <CLI/CLI.hpp>

#include <string>

// A transform for a numeric option: checks the text against [low, high]
// (whole numbers only when `integer`) and hands on its canonical spelling.
CLI::Validator numberIn(double low, double high, bool integer);

// A number as the messages write it: whole numbers in full, others in
// at most 6 significant digits.
std::string numberText(double value);

// Parses `text` as a finite number in [low, high]; on failure returns false
// with why, as in "'nan' is not a number from 0 to 86400".
bool numberParse(const std::string& text, double low, double high, bool integer, double& value, std::string& why);
