// What the recognizer's raw transcript becomes before the page sees it: annotations in square
// brackets and the known noise words in parentheses removed, control characters made blanks
// (so dictated text can never press Ctrl+C, Ctrl+D or end a bracketed paste), and white space
// normalised to single blanks.
#pragma once

#include <string>
#include <string_view>

namespace kivo::desktop {

// The annotations removed when they stand alone in parentheses.
inline constexpr std::string_view NOISE_WORDS[] = {
    "música",   "music",   "risos",     "laughs",    "laughter", "aplausos", "applause",
    "silêncio", "silence", "inaudível", "inaudible", "ruído",    "noise",    "tosse",
};

// One pass from left to right, without nesting: every "[…]" span is dropped; a "(…)" span is
// dropped when its inner text, trimmed, lower-cased and without trailing dots, is a noise word.
// An opening bracket without its closing one is kept with the rest.
std::string strip_noise_tags(std::string_view text);

// C0 controls, DEL and C1 controls become blanks; then the words between Unicode white space
// are joined with single blanks, none at either end.
std::string tidy_transcript(std::string_view text);

// The answer made of a raw transcript: invalid UTF-8 replaced, strip_noise_tags, tidy_transcript.
std::string finish_transcript(std::string_view raw);

}  // namespace kivo::desktop
