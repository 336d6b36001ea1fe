// The kivo command's scripts and their installation in the .kivo folder.
#include "kivo/core/hooks/cli_scripts.hpp"

#include <vector>

#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/kivo_folder.hpp"

namespace kivo::core {

namespace {

constexpr std::string_view usage_text =
    "usage:\n"
    "  kivo send <agent> <message>   deliver a message to a linked agent, returns at once\n"
    "  kivo wait [agent...]          block until a linked agent finishes (or needs the user)\n"
    "  kivo ask <agent> <message>    send, then wait for that agent's answer\n"
    "  kivo list                     linked agents and what they are doing\n"
    "options: --max <seconds>        how long wait/ask may block (default 540)\n"
    "A message of \"-\" is read from stdin.\n";

// --max takes an optional "+" and decimal digits only, held to 5..3600 seconds as the app holds
// it; the request carries the terminal's bus token, so everything it writes is private (umask).
constexpr std::string_view kivo_script = R"sh(#!/bin/sh
# kivo: messages between the agents linked in the Kivo app. The request goes into this task's
# bus folder as a file; the app answers with a reply file that is printed here.
umask 077
usage() {
  cat <<'EOF'
@USAGE@EOF
}
if [ -z "$KIVO_TASK_ID" ] || [ ! -d "$HOME/.kivo/bus" ]; then
  echo "kivo: only works inside a terminal opened by the Kivo app" >&2
  exit 2
fi
bus="$HOME/.kivo/bus/$KIVO_TASK_ID"
mkdir -p "$bus/out" "$bus/in"
verb=${1-}
[ $# -gt 0 ] && shift
max=540
to=
msg=
case $verb in
  send|ask)
    if [ $# -lt 2 ]; then
      usage >&2
      exit 2
    fi
    to=$1
    shift
    ;;
  wait|list) ;;
  -h|--help|help|'')
    usage
    exit 0
    ;;
  *)
    usage >&2
    exit 2
    ;;
esac
while [ $# -gt 0 ]; do
  if [ "$1" = "--max" ]; then
    max=${2-}
    shift
    [ $# -gt 0 ] && shift
    continue
  fi
  if [ "$verb" = wait ]; then
    to="$to $1"
  elif [ -z "$msg" ]; then
    msg=$1
  else
    msg="$msg $1"
  fi
  shift
done
seconds=${max#+}
case $seconds in
  ''|*[!0-9]*)
    echo "kivo: --max takes a number of seconds (5 to 3600)" >&2
    usage >&2
    exit 2
    ;;
esac
seconds=$(printf '%s' "$seconds" | sed 's/^0*//')
if [ ${#seconds} -gt 4 ]; then
  seconds=3600
elif [ "${seconds:-0}" -lt 5 ]; then
  seconds=5
elif [ "$seconds" -gt 3600 ]; then
  seconds=3600
fi
if [ "$msg" = "-" ]; then
  msg=$(cat)
fi
set -f
names=
for name in $(printf '%s' "$to" | tr -d '@'); do
  names="${names:+$names }$name"
done
set +f
id="$(date +%s)-$$"
{
  printf 'op=%s\n' "$verb"
  printf 'to=%s\n' "$names"
  printf 'token=%s\n' "${KIVO_BUS_TOKEN-}"
  printf 'max=%s\n\n' "$seconds"
  printf '%s' "$msg"
} > "$bus/out/$id.tmp" || exit 3
mv -f "$bus/out/$id.tmp" "$bus/out/$id.req" || exit 3
limit=$(( (seconds + 20) * 2 ))
reply="$bus/in/$id.txt"
polls=0
while :; do
  # Only the app's reply is read: a link planted under its name is removed unread.
  if [ -L "$reply" ]; then
    rm -f "$reply"
  elif [ -f "$reply" ]; then
    break
  fi
  if [ "$polls" -gt "$limit" ]; then
    rm -f "$bus/out/$id.req"
    echo "kivo: no reply from the Kivo app (is it open?)" >&2
    exit 3
  fi
  sleep 0.5
  polls=$((polls + 1))
done
status=$(head -n 1 "$reply")
tail -n +2 "$reply"
rm -f "$reply"
[ "$status" = ok ] && exit 0
exit 1
)sh";

constexpr std::string_view kivo_cmd =
    "@echo off\r\n"
    "rem kivo.cmd: runs the kivo command of this folder with Git for Windows' bash.\r\n"
    "setlocal\r\n"
    "set \"KIVO_BASH=%ProgramFiles%\\Git\\bin\\bash.exe\"\r\n"
    "if not exist \"%KIVO_BASH%\" set "
    "\"KIVO_BASH=%LocalAppData%\\Programs\\Git\\bin\\bash.exe\"\r\n"
    "if not exist \"%KIVO_BASH%\" (\r\n"
    "  echo kivo: Git Bash not found; install Git for Windows 1>&2\r\n"
    "  exit /b 2\r\n"
    ")\r\n"
    "\"%KIVO_BASH%\" \"%~dp0kivo\" %*\r\n"
    "exit /b %ERRORLEVEL%\r\n";

constexpr std::string_view kivo_open = R"sh(#!/bin/sh
# kivo-open: the BROWSER of Kivo's WSL terminals. Web and mail addresses go to the Windows URL
# handler (Explorer would show a folder for an address holding a "?"); files and folders open in
# Explorer; anything else is refused.
program() {
  command -v "$1" 2>/dev/null || printf '%s\n' "$2"
}
for target in "$@"; do
  case $target in
    http://*|https://*|mailto:*)
      "$(program rundll32.exe /mnt/c/Windows/System32/rundll32.exe)" url.dll,FileProtocolHandler "$target" >/dev/null 2>&1
      continue
      ;;
  esac
  # Only files and folders that exist go to Explorer: any other text could be a command or an
  # address of a kind that runs something.
  if [ ! -e "$target" ]; then
    printf 'kivo-open: refused %s: not a web or mail address, nor an existing file\n' "$target" >&2
    continue
  fi
  case $target in
    -*) target=./$target ;;
  esac
  if windows_path=$(wslpath -w "$target" 2>/dev/null) && [ -n "$windows_path" ]; then
    target=$windows_path
  fi
  "$(program explorer.exe /mnt/c/Windows/explorer.exe)" "$target" >/dev/null 2>&1
done
exit 0
)sh";

std::string build_kivo_script() {
  std::string text(kivo_script);
  const std::string_view mark = "@USAGE@";
  text.replace(text.find(mark), mark.size(), usage_text);
  return text;
}

}  // namespace

std::string_view kivo_script_text() {
  static const std::string text = build_kivo_script();
  return text;
}
std::string_view kivo_cmd_text() { return kivo_cmd; }
std::string_view kivo_open_text() { return kivo_open; }
std::string_view kivo_usage_text() { return usage_text; }

std::string lf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

Status install_kivo_command(const Location& at, std::string_view task_id) {
  auto dir = kivo_dir(at);
  if (!dir) return std::move(dir).take_error();
  const std::string id(task_id);
  for (const std::string& folder :
       {std::string("bin"), std::string("bus/turns"), "bus/" + id + "/out", "bus/" + id + "/in"}) {
    if (auto made = make_kivo_folders(dir->openable, folder); !made) return made;
  }
  const std::string kivo = lf_line_ends(kivo_script_text());
  switch (at.kind) {
    case LocationKind::windows:
      if (auto written = write_kivo_file(dir->openable, "bin/kivo", kivo); !written) return written;
      return write_kivo_file(dir->openable, "bin/kivo.cmd", kivo_cmd_text());
    case LocationKind::local:
      return write_kivo_file(dir->openable, "bin/kivo", kivo, FileMode::executable);
    case LocationKind::wsl:
      return install_cli_scripts(at.distro, dir->inside, dir->openable,
                                 {{"kivo", kivo}, {"kivo-open", std::string(kivo_open_text())}});
  }
  return {};
}

Status install_kivo_open(const Location& at) {
  auto dir = kivo_dir(at);
  if (!dir) return std::move(dir).take_error();
  if (auto made = make_kivo_folders(dir->openable, "bin"); !made) return made;
  return install_cli_scripts(at.distro, dir->inside, dir->openable,
                             {{"kivo-open", std::string(kivo_open_text())}});
}

void clear_stale_bus_files(const Location& at, std::string_view task_id) {
  auto dir = kivo_dir(at);
  if (!dir) return;
  const std::string id(task_id);
  remove_kivo_file(dir->openable, "bus/turns/" + id + ".json");
  empty_kivo_folder(dir->openable, "bus/" + id + "/out");
}

}  // namespace kivo::core
