#pragma once
// Marks a function as an export of the browser build's WebAssembly modules.
#define WEB_EXPORT extern "C" __attribute__((used, visibility("default")))
