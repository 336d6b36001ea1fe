#!/usr/bin/env python3
"""The real agent programs against the built `kivo --serve` (run by scripts/agents-check.sh, by
hand, never in CI). For each agent it checks, through Kivo's own bridge as the page uses it:

  version   what `<agent> --version` prints in the login shell
  detected  whether available_agents names it for a local project
  started   whether the program still runs ten seconds after its task terminal opened (it did
            not exit, and the shell did not say "command not found")
  files     whether its screen shows no configuration error or unknown option, so it took the
            launch line and the files Kivo wrote for it (settings, hooks, plugin)
  turn      for Claude Code, Codex and OpenCode, pointed at the stand-in model server
            (model_standin.py): the statuses and columns the task went through by the agent's
            own hooks, and where the turn stopped when it did not end

Everything lives in a temporary home: the login profile that puts the programs on PATH and
points them at the stand-in, their own settings (onboarding done, the folder trusted, the
custom provider), a git project, and kivo's data. It prints one block per agent with the last
screen, then a summary table, and keeps the folder (its path is printed) for a closer look.
"""

import argparse
import base64
import http.client
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

try:
    import pyte  # Debian's python3-pyte: the screen as a terminal shows it
except ImportError:
    pyte = None

HERE = os.path.dirname(os.path.abspath(__file__))
ALL_AGENTS = ["claude", "codex", "gemini", "copilot", "opencode"]
TURN_AGENTS = {"claude", "codex", "opencode", "gemini"}
PROMPT = "Reply with the word hello."
# What an agent prints when it refuses its command line or a configuration file.
REFUSALS = re.compile(
    r"unknown option|unrecognized option|unexpected argument|invalid option|unknown argument|"
    r"invalid settings|settings error|error in settings|configuration error|config error|"
    r"failed to parse|failed to load|could not parse|invalid config|invalid value|"
    r"is not valid|schema|command not found|no such file",
    re.IGNORECASE)


# ---- the bridge: calls over HTTP, events and terminal bytes over the page's WebSocket

class Page:
    """One page of kivo: its token and id, its WebSocket read on a thread of its own."""

    def __init__(self, address):
        m = re.match(r"http://127\.0\.0\.1:(\d+)/#t=(\S+)", address)
        if not m:
            raise RuntimeError(f"not a page address: {address}")
        self.port, self.token = int(m.group(1)), m.group(2)
        self.page_id = "agents-check"
        self.lock = threading.Lock()
        self.events = []           # (time, name, payload)
        self.channels = {}         # channel id -> bytearray
        self.channel_terms = {}    # channel id -> terminal id (for pty_shown)
        self.acked = {}            # channel id -> bytes acknowledged
        self.sock = socket.create_connection(("127.0.0.1", self.port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws?t={self.token} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                           f"Origin: http://127.0.0.1:{self.port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the WebSocket closed during its handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"WebSocket refused: {head[:200]!r}")
        self.buffer = head.split(b"\r\n\r\n", 1)[1]
        self.send_text(json.dumps({"page": self.page_id}))
        self.reader = threading.Thread(target=self.read_frames, daemon=True)
        self.reader.start()

    def send_frame(self, opcode, data):
        mask = os.urandom(4)
        header = bytes([0x80 | opcode])
        n = len(data)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + body)

    def send_text(self, text):
        self.send_frame(1, text.encode())

    def recv_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_frames(self):
        try:
            while True:
                b0, b1 = self.recv_exact(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack(">H", self.recv_exact(2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", self.recv_exact(8))[0]
                data = self.recv_exact(n)
                opcode = b0 & 0x0F
                if opcode == 9:
                    self.send_frame(10, data)
                elif opcode == 8:
                    return
                elif opcode == 2 and len(data) >= 8:
                    channel = struct.unpack("<I", data[:4])[0]
                    with self.lock:
                        self.channels.setdefault(channel, bytearray()).extend(data[8:])
                    self.acknowledge(channel)
                elif opcode == 1:
                    message = json.loads(data)
                    if "event" in message:
                        with self.lock:
                            self.events.append((time.time(), message["event"],
                                                message.get("payload")))
        except (EOFError, OSError):
            return

    def acknowledge(self, channel):
        """Tells kivo the bytes were shown, as the page does, so the terminal keeps flowing."""
        with self.lock:
            term = self.channel_terms.get(channel)
            total = len(self.channels.get(channel, b""))
            shown = total - self.acked.get(channel, 0)
            if not term or shown < 4096:
                return
            self.acked[channel] = total
        threading.Thread(target=self.call, args=("pty_shown", {"id": term, "bytes": shown}),
                         daemon=True).start()

    def call(self, name, args=None):
        body = json.dumps(args or {})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        conn.request("POST", f"/ipc/{name}", body=body, headers={
            "Content-Type": "application/json", "X-Kivo-Token": self.token,
            "X-Kivo-Page": self.page_id, "Origin": f"http://127.0.0.1:{self.port}"})
        response = conn.getresponse()
        text = response.read().decode("utf-8", "replace")
        conn.close()
        value = json.loads(text) if text else None
        if response.status != 200:
            raise RuntimeError(f"{name}: {response.status} {value}")
        return value

    def output(self, channel):
        with self.lock:
            return bytes(self.channels.get(channel, b""))

    def task_events(self, task_id, since=0.0):
        with self.lock:
            return [(t, name, p) for t, name, p in self.events
                    if t >= since and isinstance(p, dict) and p.get("task_id") == task_id]


def screen_text(raw, cols=120, rows=40):
    """The terminal's screen as text: through pyte when it is there, else with escapes cut."""
    text = raw.decode("utf-8", "replace")
    if pyte:
        class Screen(pyte.Screen):
            def select_graphic_rendition(self, *attrs, private=False):
                if not private:  # CSI > … m (key modifier options) is no rendition
                    super().select_graphic_rendition(*attrs)

        screen = Screen(cols, rows)
        try:
            pyte.Stream(screen).feed(text)
            lines = [line.rstrip() for line in screen.display]
            while lines and not lines[-1]:
                lines.pop()
            return "\n".join(lines)
        except Exception:  # a sequence pyte cannot take: the rough text below
            pass
    text = re.sub(r"\x1b\][^\x07\x1b]*(\x07|\x1b\\)", "", text)
    text = re.sub(r"\x1b\[[0-9;?<>=!]*[ -/]*[@-~]", " ", text)
    text = re.sub(r"\x1b[()][0-9A-Za-z]|\x1b[=>78MDEHc]", "", text)
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    lines = [re.sub(r" {2,}", " ", line).rstrip() for line in text.split("\n")]
    return "\n".join(line for line in lines if line.strip())[-4000:]


def all_output_text(raw):
    """Every text the terminal ever showed, escapes cut: refusals may flash and be redrawn."""
    text = raw.decode("utf-8", "replace")
    text = re.sub(r"\x1b\][^\x07\x1b]*(\x07|\x1b\\)", "", text)
    text = re.sub(r"\x1b\[[0-9;?<>=!]*[ -/]*[@-~]", " ", text)
    return re.sub(r"\s+", " ", text)


# ---- the agents' own settings in the temporary home

def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def prepare_home(home, bin_dir, model_port):
    base = f"http://127.0.0.1:{model_port}"
    write(os.path.join(home, ".bash_profile"), "\n".join([
        f'export PATH="{bin_dir}:$PATH"',
        # Claude Code: the stand-in, no traffic anywhere else.
        f"export ANTHROPIC_BASE_URL={base}",
        "export ANTHROPIC_AUTH_TOKEN=dummy",
        "export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
        "export DISABLE_TELEMETRY=1 DISABLE_AUTOUPDATER=1",
        # Codex's custom provider reads its key from here.
        "export KIVO_STANDIN_KEY=dummy",
        # OpenCode and Gemini CLI: no updates, no telemetry.
        "export OPENCODE_DISABLE_AUTOUPDATE=1 OPENCODE_DISABLE_SHARE=1",
        f"export GEMINI_API_KEY=dummy GOOGLE_GEMINI_BASE_URL={base} GEMINI_CLI_NO_RELAUNCH=true",
        ""]))
    write(os.path.join(home, ".codex", "config.toml"), "\n".join([
        'model = "stand-in"',
        'model_provider = "kivo"',
        "",
        "[model_providers.kivo]",
        'name = "Kivo stand-in"',
        f'base_url = "{base}/v1"',
        'env_key = "KIVO_STANDIN_KEY"',
        'wire_api = "responses"', ""]))
    # Gemini CLI: the API key chosen as its way in (Kivo adds its hooks to the same file).
    write(os.path.join(home, ".gemini", "settings.json"), json.dumps({
        "security": {"auth": {"selectedType": "gemini-api-key"}},
        "general": {"disableAutoUpdate": True}, "privacy": {"usageStatisticsEnabled": False}},
        indent=2))
    write(os.path.join(home, ".config", "opencode", "opencode.json"), json.dumps({
        "$schema": "https://opencode.ai/config.json",
        "provider": {"kivo": {
            "npm": "@ai-sdk/openai-compatible", "name": "Kivo stand-in",
            "options": {"baseURL": f"{base}/v1", "apiKey": "dummy"},
            "models": {"stand-in": {"name": "Stand-in"}}}},
        "model": "kivo/stand-in", "small_model": "kivo/stand-in",
        "autoupdate": False, "share": "disabled"}, indent=2))


def log_opencode_events(home, log):
    """An OpenCode plugin of the check's own beside Kivo's: the type of every event, so that the
    statuses Kivo's plugin wrote can be read against what OpenCode said."""
    write(os.path.join(home, ".config", "opencode", "plugins", "check-events.js"), f"""
import {{ appendFileSync }} from "node:fs";
export const CheckEvents = async () => ({{
  event: async ({{ event }}) => {{
    try {{
      const status = event?.properties?.status?.type;
      appendFileSync({json.dumps(log)}, `${{Date.now()}} ${{event.type}}${{status ? " " + status : ""}}\\n`);
    }} catch {{}}
  }},
}});
""")


def trust_folder(home, folder):
    """Claude Code's onboarding done and the folder trusted; Codex's trust of the folder."""
    path = os.path.join(home, ".claude.json")
    try:
        with open(path, encoding="utf-8") as f:
            claude = json.load(f)
    except (OSError, ValueError):
        claude = {}
    claude["hasCompletedOnboarding"] = True
    claude.setdefault("projects", {})
    for p in (home, folder):
        claude["projects"].setdefault(p, {})["hasTrustDialogAccepted"] = True
    write(path, json.dumps(claude, indent=2))
    # Gemini CLI's and Copilot CLI's folder trust.
    gemini = os.path.join(home, ".gemini", "trustedFolders.json")
    trusted = json.load(open(gemini)) if os.path.exists(gemini) else {}
    trusted[folder] = "TRUST_FOLDER"
    write(gemini, json.dumps(trusted, indent=2))
    copilot = os.path.join(home, ".copilot", "config.json")
    try:
        config = json.load(open(copilot))
    except (OSError, ValueError):  # none yet, or written by Copilot in a form of its own
        config = {}
    config.setdefault("trusted_folders", []).append(folder)
    write(copilot, json.dumps(config, indent=2))
    codex = os.path.join(home, ".codex", "config.toml")
    with open(codex, encoding="utf-8") as f:
        text = f.read()
    if folder not in text:
        text += f'\n[projects."{folder}"]\ntrust_level = "trusted"\n'
        write(codex, text)


def make_project(home):
    folder = os.path.join(home, "src", "demo")
    os.makedirs(folder)
    write(os.path.join(folder, "README.md"), "# demo\n")
    env = dict(os.environ, HOME=home, GIT_AUTHOR_NAME="Kivo", GIT_AUTHOR_EMAIL="k@example.test",
               GIT_COMMITTER_NAME="Kivo", GIT_COMMITTER_EMAIL="k@example.test")
    for args in (["init", "-q", "-b", "main"], ["add", "."], ["commit", "-q", "-m", "first"]):
        subprocess.run(["git", *args], cwd=folder, env=env, check=True)
    return folder


def version_of(home, agent):
    try:
        out = subprocess.run(["bash", "-lc", f"{agent} --version"], env=dict(
            os.environ, HOME=home), capture_output=True, text=True, timeout=60)
        text = (out.stdout or out.stderr).strip().splitlines()
        return text[0] if text else f"(exit {out.returncode})"
    except subprocess.TimeoutExpired:
        return "(no answer in 60 s)"


def agent_running(kivo_pid):
    """Whether a terminal of kivo still runs its launch script (the agent step not over)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent != kivo_pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
            if b"-lic" in args:
                return True
        except (OSError, ValueError, IndexError):
            continue
    return False


# ---- one agent

def check_agent(page, kivo_pid, home, project_id, agent, detected, channel, turn_seconds):
    result = {"agent": agent, "version": version_of(home, agent), "detected": agent in detected}
    if not result["detected"]:
        result.update(started="no (not detected)", files="-", turn="-")
        return result, ""
    task = page.call("create_task", {"input": {"project_id": project_id, "prompt": PROMPT,
                                               "agent": agent}})
    trust_folder(home, task["worktree"])
    term = f"check-{agent}"
    with page.lock:
        page.channel_terms[channel] = term
    opened_at = time.time()
    page.call("open_task_terminal", {"taskId": task["id"], "termId": term, "cols": 120,
                                     "rows": 40, "onData": {"__channel": channel}})
    time.sleep(10)
    running = agent_running(kivo_pid)
    seen = all_output_text(page.output(channel))
    refusals = sorted({m.group(0).lower() for m in REFUSALS.finditer(seen)})
    result["started"] = "yes" if running else "no (the program ended)"
    result["files"] = "yes" if not refusals else "no: " + ", ".join(refusals)

    if agent in TURN_AGENTS and running:
        deadline = opened_at + turn_seconds
        while time.time() < deadline:
            statuses = [p["status"] for _, n, p in page.task_events(task["id"], opened_at)
                        if n == "task-status"]
            if "done" in statuses:
                break
            time.sleep(0.5)
        events = page.task_events(task["id"], opened_at)
        statuses = [f'{p["status"]} {t - opened_at:.1f}s' for t, n, p in events
                    if n == "task-status"]
        columns = [f'{p["column"]} {t - opened_at:.1f}s' for t, n, p in events
                   if n == "task-column"]
        status_file = os.path.join(home, ".kivo", "status", task["id"])
        word = open(status_file).read() if os.path.exists(status_file) else "(none)"
        ended = any(s.startswith("done") for s in statuses)
        result["turn"] = ("moved the card" if ended and columns else
                          "ended, the card did not move" if ended else "did not end")
        result["statuses"] = ", ".join(statuses) or "(none)"
        result["columns"] = ", ".join(columns) or "(none)"
        result["status_file"] = word
    else:
        result["turn"] = "not tried" if agent not in TURN_AGENTS else "-"
    screen = screen_text(page.output(channel))
    if agent == "codex" and running:
        # Its warnings, as F2 shows them.
        page.call("pty_write", {"id": term, "data": "\x1bOQ"})
        time.sleep(2)
        result["warnings_screen"] = screen_text(page.output(channel))
        page.call("pty_write", {"id": term, "data": "\x1b[C"})
        time.sleep(1.5)
        result["warnings_screen"] += "\n" + screen_text(page.output(channel))
    page.call("pty_kill", {"id": term})
    time.sleep(1)
    try:
        page.call("delete_task", {"taskId": task["id"]})
    except RuntimeError as e:
        result["delete"] = str(e)
    return result, screen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kivo", required=True)
    parser.add_argument("--bin", required=True, help="the folder holding the agent programs")
    parser.add_argument("--agents", nargs="*", default=ALL_AGENTS)
    parser.add_argument("--turn-seconds", type=float, default=90)
    # Codex refuses to set up its helpers in a home under the system's temporary folder.
    parser.add_argument("--work", default=os.path.expanduser("~/.cache/kivo-agents-check/runs"),
                        help="the folder the run's own folder is made in")
    args = parser.parse_args()
    kivo, bin_dir = os.path.abspath(args.kivo), os.path.abspath(args.bin)

    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=args.work)
    home = os.path.join(work, "home")
    os.makedirs(home)
    model = subprocess.Popen([sys.executable, os.path.join(HERE, "model_standin.py"), "--log",
                              os.path.join(work, "model.log")], stdout=subprocess.PIPE, text=True)
    port = int(model.stdout.readline().split()[1])
    prepare_home(home, bin_dir, port)
    events_log = os.path.join(work, "opencode-events.log")
    log_opencode_events(home, events_log)
    folder = make_project(home)
    env = dict(os.environ, HOME=home, SHELL="/bin/bash", KIVO_DATA_DIR=os.path.join(work, "data"))
    env.pop("BROWSER", None)
    kivo_log = open(os.path.join(work, "kivo.log"), "w")
    server = subprocess.Popen([kivo, "--serve"], env=env, stdout=subprocess.PIPE, stderr=kivo_log,
                              text=True)
    results, screens = [], {}
    try:
        page = Page(server.stdout.readline().strip())
        time.sleep(0.5)
        project = page.call("add_project", {"path": folder})
        detected = page.call("available_agents", {"projectId": project["id"]})
        for n, agent in enumerate(args.agents, start=1):
            result, screen = check_agent(page, server.pid, home, project["id"], agent, detected, n,
                                         args.turn_seconds)
            results.append(result)
            screens[agent] = screen
            with open(os.path.join(work, f"{agent}.screen.txt"), "w") as f:
                f.write(screen)
            with open(os.path.join(work, f"{agent}.bytes"), "wb") as f:
                f.write(page.output(n))
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
        model.terminate()
        model.wait()

    for r in results:
        print(f"=== {r['agent']}: {r['version']}")
        for key in ("detected", "started", "files", "turn", "statuses", "columns",
                    "status_file", "delete"):
            if key in r:
                print(f"  {key}: {r[key]}")
        if r.get("warnings_screen"):
            print("  warnings (F2):")
            for line in r["warnings_screen"].splitlines():
                if line.strip():
                    print("    | " + line)
        if r["agent"] == "opencode" and os.path.exists(events_log):
            lines = open(events_log).read().split("\n")
            first = int(lines[0].split()[0]) if lines and lines[0] else 0
            told = [f"{l.split(' ', 1)[1]} {(int(l.split()[0]) - first) / 1000:.1f}s"
                    for l in lines if l and not l.split()[1].startswith(("message.part",
                                                                         "lsp", "file"))]
            print("  opencode events: " + ", ".join(told))
        print("  last screen:")
        for line in (screens.get(r["agent"]) or "").splitlines()[-25:]:
            print("    | " + line)
    print()
    print(f"{'agent':9} {'version':34} {'detected':9} {'started':9} {'files':7} turn")
    for r in results:
        print(f"{r['agent']:9} {r['version'][:34]:34} {str(r['detected']).lower():9} "
              f"{r['started'].split()[0]:9} {r['files'].split(':')[0]:7} {r['turn']}")
    print(f"\nkept: {work} (screens, bytes, kivo.log, model.log)")


if __name__ == "__main__":
    main()
