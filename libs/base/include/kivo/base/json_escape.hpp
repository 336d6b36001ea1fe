// The escapes of a JSON string that stand for one character each (\" \\ \/ \b \f \n \r \t),
// shared by the readers that scan JSON text themselves.
#pragma once

#include <string>

namespace kivo::base {

// Appends the character that the escape `\<letter>` stands for; false when the letter starts no
// such escape (a \u escape, which the reader decodes itself, or no escape at all).
inline bool append_short_escape(char letter, std::string& out) {
  switch (letter) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    default: return false;
  }
}

}  // namespace kivo::base
