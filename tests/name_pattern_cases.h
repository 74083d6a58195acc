// Patterns and names with what the shell's fnmatch(3) with FNM_PATHNAME
// says of them.
#pragma once

// Feeds a table-driven test: each row pairs a pattern and a text with the expected verdict, and
// the test loops over the rows, so a new row needs no new test code.
struct PatternCase {
    const char* pattern;
    const char* text;
    bool matches;
};

inline const PatternCase kPatternCases[] = {
    {"*.pid", "daemon.pid", true},
    {"*.pid", "daemon.pid.old", false},
    {"*.pid", "sub/daemon.pid", false},
    {"*", "", true},
    {"*", "a/b", false},
    {"lost+found", "lost+found", true},
    {"?", "a", true},
    {"?", "/", false},
    {"?", "", false},
    {"a?c", "abc", true},
    {"a*c", "abbbc", true},
    {"a*c", "abbbd", false},
    {"*a*b*c*", "xxaxxbxxcxx", true},
    {"*a*b*c*", "xxaxxcxxbxx", false},
    {"[abc]x", "bx", true},
    {"[abc]x", "dx", false},
    {"[a-c]x", "cx", true},
    {"[!a-c]x", "dx", true},
    {"[!a-c]x", "ax", false},
    {"[^a-c]x", "ax", false},
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[a-]", "-", true},
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"lock[", "lock[", true},
    {"cache/*", "cache/x", true},
    {"cache/*", "cache/x/y", false},
    {"*/tmp/*.log", "a/tmp/b.log", true},
    {"*/tmp/*.log", "a/b/tmp/c.log", false},
    {"[/]", "/", false},
    {"*.[ch]", "main.c", true},
    {"*.[ch]", "main.o", false},
    {"**", "abc", true},
    {"a**b", "axxb", true},
};
