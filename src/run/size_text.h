// Sizes typed by the user: whole bytes, or with K, M or G after them
// (powers of 1024), and a share of a file system as "P%".
#pragma once

#include <cstdint>
#include <string>

// False, with why, for anything else, or a size past 2^63 - 1 bytes.
bool ParseSize(const std::string& text, std::int64_t& bytes, std::string& problem);

// What --free asks: a number of bytes, or a percent of the file system.
struct FreeTarget {
    std::int64_t bytes = 0;
    int percent = -1;  // -1: bytes
};
bool ParseFreeTarget(const std::string& text, FreeTarget& target, std::string& problem);
