#pragma once
// Texts that would change a PostgREST query if they were not quoted and encoded:
// its separators, quotes, operators, URL metacharacters and non-ASCII. The query
// builder's unit tests and the round trips through the local backend share them.
#include <string>
#include <vector>

namespace tarnwick::testing {

inline const std::vector<std::string> kHostileValues = {
    "plain",
    "O'Brien, Ltd (UK)",
    "comma,inside",
    "paren)close",
    "(open",
    "quote\"inside",
    "\"fully quoted\"",
    "back\\slash",
    "trailing\\",
    "50% off + more",
    "a&b=eq.c",
    "x#frag?y",
    "Zoë Ünal — 東京",
    " leading and trailing ",
    "in.(a,b)",
    "not.is.null",
    "",
    "*",
    "\t\n",
};

}  // namespace tarnwick::testing
