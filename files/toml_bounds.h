#pragma once
// Bounds on TOML text, checked before it goes to the TOML library: the
// library recurses once per level of nesting, and a few thousand levels
// overflow its stack.
#include <cstddef>
#include <string>

// 8 MiB: twice a bank of 128 patches that each carry 255 modulation
// entries in the form the decompiler writes.
constexpr size_t kMaxTomlBytes = size_t{8} << 20;

// The deepest nesting on the way to a value: tables, dotted key segments,
// arrays and inline tables. A bank needs 3.
constexpr int kMaxTomlDepth = 64;

// At most kMaxTomlBytes bytes and kMaxTomlDepth levels. On failure returns
// false with "NAME:LINE: what" (or "NAME: what" for the size).
bool tomlCheckBounds(const std::string& text, const std::string& name, std::string& error);
