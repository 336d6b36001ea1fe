#!/usr/bin/env bash
# By hand (make agents-check), not in CI: installs the real agent programs from npm into a cache
# folder outside the tree, then runs tests/agents/agents_check.py against the built kivo --serve:
# per agent its detection, its launch line, whether it takes the files Kivo wrote for it, and
# whole turns against the stand-in model server (tests/agents/model_standin.py).
#
#   KIVO_AGENTS_CACHE  where the programs go (default ~/.cache/kivo-agents-check)
#   KIVO_EXE           the kivo to check (default build/ci/apps/desktop/kivo)
#   AGENTS             which agents (default: claude codex gemini copilot opencode)
set -euo pipefail
cd "$(dirname "$0")/.."
cache="${KIVO_AGENTS_CACHE:-$HOME/.cache/kivo-agents-check}"
kivo="${KIVO_EXE:-build/ci/apps/desktop/kivo}"
packages=(@anthropic-ai/claude-code @openai/codex @google/gemini-cli @github/copilot opencode-ai)

if [ ! -x "$kivo" ]; then
  echo "agents-check: $kivo is not built (cmake --build --preset ci --target kivo)" >&2
  exit 1
fi
mkdir -p "$cache"
if [ -z "${AGENTS_CHECK_NO_INSTALL:-}" ]; then
  echo "agents-check: installing ${packages[*]} into $cache"
  # npm's own download cache lives beside them and is emptied afterwards: only the programs stay.
  npm install --prefix "$cache" --cache "$cache/.npm" --no-audit --no-fund --loglevel=error \
    "${packages[@]/%/@latest}"
  npm cache clean --force --cache "$cache/.npm" >/dev/null 2>&1 || true
fi
# Debian's python3, which has python3-pyte (the screens as a terminal shows them) when installed.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" tests/agents/agents_check.py --kivo "$kivo" --bin "$cache/node_modules/.bin" \
  --work "$cache/runs" ${AGENTS:+--agents $AGENTS}
