#include "sweep/name_pattern.h"

#include <algorithm>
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

// One piece of a pattern: a run of stars, the separator, or one that
// matches a single character ('?', a set, a literal).
enum class PieceKind { Stars, Separator, One };

struct Piece {
    PieceKind kind;
    std::size_t end;  // just past the piece in the pattern
};

Piece PieceAt(const std::string& pattern, std::size_t p) {
    if (pattern[p] == '*') {
        while (p < pattern.size() && pattern[p] == '*') ++p;
        return {PieceKind::Stars, p};
    }
    if (pattern[p] == '[') {
        std::size_t end = 0;
        MatchesSet(pattern, p + 1, 'a', end);
        // An unclosed "[" stands for itself.
        return {PieceKind::One, end == std::string::npos ? p + 1 : end};
    }
    const bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
    const char literal = pattern[escaped ? p + 1 : p];
    return {literal == kSeparator ? PieceKind::Separator : PieceKind::One, p + (escaped ? 2 : 1)};
}

// Whether the single-character piece at `p`, ending at `end`, matches `c`
// (never the separator).
bool PieceMatches(const std::string& pattern, std::size_t p, std::size_t end, char c) {
    if (pattern[p] == '?') return true;
    if (pattern[p] == '[' && end > p + 1) {
        std::size_t setEnd = 0;
        return MatchesSet(pattern, p + 1, c, setEnd);
    }
    return c == pattern[end - 1];
}

// The pieces in [p, patternEnd) against text[t, textEnd), which holds no
// separator. Greedy, with one point to go back to: the last run of stars
// and the text position it was tried from. A mismatch lets that run take one
// more character and tries again from just after it. Going back to an
// earlier run is never needed, as a later run can take any characters the
// earlier one would have (none of them is a separator). So there are at
// most as many tries as text characters, each walking the pattern at most
// once: time in proportion to the text's length times the pattern's, never
// exponential in the stars.
bool SegmentMatches(const std::string& pattern, std::size_t p, std::size_t patternEnd,
                    const std::string& text, std::size_t t, std::size_t textEnd) {
    std::size_t retryPiece = std::string::npos;
    std::size_t retryText = 0;
    while (t < textEnd) {
        if (p < patternEnd) {
            const Piece piece = PieceAt(pattern, p);
            if (piece.kind == PieceKind::Stars) {
                p = retryPiece = piece.end;
                retryText = t;
                continue;
            }
            if (PieceMatches(pattern, p, piece.end, text[t])) {
                p = piece.end;
                ++t;
                continue;
            }
        }
        if (retryPiece == std::string::npos) return false;
        p = retryPiece;
        t = ++retryText;
    }
    // The text is used up: only stars may be left.
    return p == patternEnd || (pattern[p] == '*' && PieceAt(pattern, p).end == patternEnd);
}

// Where the pattern's segment that begins at `p` ends: its separator, or
// the pattern's end.
std::size_t SegmentEnd(const std::string& pattern, std::size_t p) {
    while (p < pattern.size()) {
        const Piece piece = PieceAt(pattern, p);
        if (piece.kind == PieceKind::Separator) return p;
        p = piece.end;
    }
    return p;
}

}  // namespace

// Only a separator in the pattern matches one in the text, so the two
// split into segments that must pair up in order, each matched alone.
bool MatchesPattern(const std::string& pattern, const std::string& text) {
    std::size_t p = 0;
    std::size_t t = 0;
    for (;;) {
        const std::size_t patternEnd = SegmentEnd(pattern, p);
        const std::size_t textEnd = std::min(text.find(kSeparator, t), text.size());
        if (!SegmentMatches(pattern, p, patternEnd, text, t, textEnd)) return false;
        const bool patternGoesOn = patternEnd < pattern.size();
        if (patternGoesOn != (textEnd < text.size())) return false;
        if (!patternGoesOn) return true;
        p = PieceAt(pattern, patternEnd).end;
        t = textEnd + 1;
    }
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
