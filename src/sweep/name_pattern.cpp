#include "sweep/name_pattern.h"

#include <cstddef>

namespace {

constexpr char kSeparator = '/';

// The set at `p` (just past its "["), matched against `c`; `end` is set
// past its "]". False with `end` npos when the set is not closed.
bool MatchesSet(const std::string& pattern, std::size_t p, char c, std::size_t& end) {
    bool negated = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negated = true;
        ++p;
    }
    bool matched = false;
    bool first = true;
    while (p < pattern.size() && (pattern[p] != ']' || first)) {
        first = false;
        char low = pattern[p];
        if (low == '\\' && p + 1 < pattern.size()) low = pattern[++p];
        char high = low;
        if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
            high = pattern[p + 2];
            if (high == '\\' && p + 3 < pattern.size()) high = pattern[++p + 2];
            p += 2;
        }
        const auto u = static_cast<unsigned char>(c);
        if (static_cast<unsigned char>(low) <= u && u <= static_cast<unsigned char>(high))
            matched = true;
        ++p;
    }
    if (p >= pattern.size()) {
        end = std::string::npos;
        return false;
    }
    end = p + 1;
    return c != kSeparator && matched != negated;
}

bool Matches(const std::string& pattern, std::size_t p, const std::string& text, std::size_t t) {
    while (p < pattern.size()) {
        const char pc = pattern[p];
        if (pc == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            // Each place the rest may start, up to the next separator.
            for (std::size_t from = t;; ++from) {
                if (Matches(pattern, p, text, from)) return true;
                if (from >= text.size() || text[from] == kSeparator) return false;
            }
        }
        if (t >= text.size()) return false;
        if (pc == '?') {
            if (text[t] == kSeparator) return false;
            ++p;
        } else if (pc == '[') {
            std::size_t end = 0;
            const bool inSet = MatchesSet(pattern, p + 1, text[t], end);
            if (end == std::string::npos) {
                // An unclosed "[" stands for itself.
                if (text[t] != '[') return false;
                ++p;
            } else if (!inSet) {
                return false;
            } else {
                p = end;
            }
        } else {
            const char literal = pc == '\\' && p + 1 < pattern.size() ? pattern[++p] : pc;
            if (text[t] != literal) return false;
            ++p;
        }
        ++t;
    }
    return t == text.size();
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& text) {
    return Matches(pattern, 0, text, 0);
}

std::string PatternProblem(const std::string& pattern) {
    if (pattern.empty()) return "an empty pattern";
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '\\') {
            if (p + 1 == pattern.size()) return "a \"\\\" at its end";
            ++p;
        } else if (pattern[p] == '[') {
            std::size_t end = 0;
            MatchesSet(pattern, p + 1, 'a', end);
            if (end == std::string::npos) return "a \"[\" never closed";
            p = end - 1;
        }
    }
    return "";
}
