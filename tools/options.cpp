/*
 * Turns command line text into checked numbers and numbers back into readable text. numberIn wraps
 * numberParse as a CLI11 validator that also rewrites the argument, and numberText spells the
 * limits in the messages of both. The checks run from syntax to wholeness to range, so the first
 * one that fails names the reason.
 */
#include "tools/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string numberText(double value) {
    char text[40];
    // Below 1e15 a double holds whole numbers exactly: 86400 prints in full, while 1e15 itself
    // falls to %g and prints as 1e+15.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%g", value);
    }
    return text;
}

bool numberParse(const std::string& text, double low, double high, bool integer, double& value, std::string& why) {
    const std::string range = "from " + numberText(low) + " to " + numberText(high);
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(start, &end);
    // strtod also takes "nan", "inf" and hexadecimal floats: only decimal
    // digits, a sign, a point and an exponent are numbers here.
    const bool plain = !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string::npos;
    // The end check catches leftovers, as in "1e", where strtod stops after the 1; isfinite
    // catches overflow, as in "1e999".
    if (!plain || end != start + text.size() || !std::isfinite(value)) {
        why = "'" + text + "' is not a number " + range;
        return false;
    }
    if (integer && value != std::floor(value)) {
        why = "'" + text + "' is not a whole number " + range;
        return false;
    }
    if (!(value >= low && value <= high)) {
        why = text + " is not " + range;
        return false;
    }
    return true;
}

CLI::Validator numberIn(double low, double high, bool integer) {
    return CLI::Validator(
        [low, high, integer](std::string& text) {
            double value = 0;
            std::string why;
            if (!numberParse(text, low, high, integer, value, why)) return why;
            char canonical[40];
            std::snprintf(canonical, sizeof canonical, integer ? "%.0f" : "%.17g", value + 0.0);  // no "-0"
            text = canonical;
            // An empty string tells CLI11 that the value passed.
            return std::string();
        },
        "from " + numberText(low) + " to " + numberText(high));
}
