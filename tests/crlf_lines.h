// Checks shared by every test program, on every OS.
#pragma once

#include <string>
#include <vector>

// The lines of a CR LF text; a bare LF or a missing final CR LF fails the test.
std::vector<std::string> CrLfLines(const std::string& text);
