// The byte-exact writer of state.json, printing the records straight into one buffer (the same
// bytes as write_json(to_json(state)), without building a JSON tree first) by walking each
// record's field list.
#include "kivo/core/board/state_json.hpp"
#include "record_print.hpp"

namespace kivo::core {
namespace {

// The indented form: two spaces per level, each entry on a line of its own, ": " after a key.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  // "{" or "[" opening a non-empty container; entries follow with field()/item().
  void open(char c) {
    out_ += c;
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    newline();
    out_ += c;
    first_ = false;
  }
  // Starts an object entry: the separator, a new line, the key and ": ".
  void field(std::string_view k) {
    entry();
    out_ += '"';
    out_.append(k);
    out_ += "\": ";
  }
  // Starts an array element.
  void item() { entry(); }
  // An empty array, printed as "[]" on the line of its key.
  void empty_array() {
    out_ += "[]";
    first_ = false;
  }

  void string(std::string_view s) { print::string(out_, s); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }
  void number(std::uint64_t n) { print::number(out_, n); }

 private:
  void entry() {
    if (!first_) out_ += ',';
    first_ = false;
    newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

}  // namespace

std::string write_app_state(const AppState& s) {
  std::string out;
  out.reserve(1024 + s.tasks.size() * 900 + s.projects.size() * 700);
  Printer p(out);
  print::value(p, s);
  return out;
}

}  // namespace kivo::core
