#!/usr/bin/env python3
"""A stand-in for the coding agents Kivo drives, installed under each agent's command name
(claude, codex, agy, gemini, opencode, copilot). It reads its configuration where and as the
real agent does (command-line options, per-task settings, the user's hook files, OpenCode
plugins loaded under Node), reports what it received, and runs the configured hooks when the
test types a command into its terminal:

  start [text]   a turn starts (the user submitted a prompt)
  tool           a tool was used (Claude Code's PostToolUse)
  ask [kind]     the agent asks the user (a permission prompt unless another kind is given)
  answer         the user answered (OpenCode's permission.replied)
  end [text]     the turn ends with `text` as the agent's final answer
  status         Claude Code redraws its status line
  run <command>  the agent runs a shell command as its tool (sh -c), reported with its output
  exit [code]    the agent exits

With STANDIN_CLEAR_SCREEN set in its environment, the screen is cleared after each command.

A bracketed paste (ESC [200~ … ESC [201~, then Enter) is a prompt the agent works on at once:
it is reported as {"event": "paste", "text": <what was pasted, markers removed>}, then the turn
starts and ends with "done: <text>" as the final answer (the start and end hooks run).

For OpenCode the argument of start, end, ask and answer is the session id (default s1).
Every report is one line "STANDIN <json>" on standard output; each command ends with
{"event": "done", "command": <verb>}.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tomllib

NAME = os.path.basename(sys.argv[0])
ARGS = sys.argv[1:]
HERE = os.path.dirname(os.path.realpath(__file__))
HOME = os.environ.get("HOME", "")


def say(event, **fields):
    print("STANDIN " + json.dumps({"event": event, **fields}), flush=True)
    # With STANDIN_CLEAR_SCREEN set, the agent redraws its screen after each command, as a
    # full-screen agent does, so its screen never keeps the text of its reports.
    if event in ("ready", "done") and os.environ.get("STANDIN_CLEAR_SCREEN"):
        print("\x1b[2J\x1b[H", end="", flush=True)


def refuse(message, code=1):
    """How a real agent answers a configuration it cannot use: a message and a failed exit."""
    say("config-error", message=message)
    print(f"{NAME}: {message}", file=sys.stderr, flush=True)
    sys.exit(code)


def read_json(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        refuse(f"invalid {what} {path}: {e}")


def option_value(args, i, name):
    """The value of --name=value or --name value at args[i]; (value, next index)."""
    a = args[i]
    if a.startswith(name + "="):
        return a[len(name) + 1:], i + 1
    if i + 1 >= len(args):
        refuse(f"option {name} needs a value")
    return args[i + 1], i + 2


def run_hook(shell, command, payload, label):
    try:
        done = subprocess.run([shell, "-c", command], input=json.dumps(payload).encode(),
                              capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        say("hook", label=label, command=command, timeout=True)
        return ""
    out = done.stdout.decode("utf-8", "replace")
    say("hook", label=label, command=command, exit=done.returncode, output=out,
        stderr=done.stderr.decode("utf-8", "replace"))
    return out


def command_hooks(groups, where):
    """[(matcher, command)] of a Claude Code / Gemini CLI event list, checked as they do."""
    if not isinstance(groups, list):
        refuse(f"{where} must be a list")
    found = []
    for group in groups:
        if not isinstance(group, dict) or not isinstance(group.get("hooks"), list):
            refuse(f"{where}: every group needs a hooks list")
        for hook in group["hooks"]:
            if not isinstance(hook, dict) or hook.get("type") != "command" or not isinstance(hook.get("command"), str):
                refuse(f"{where}: every hook needs type command and a command text")
            found.append((group.get("matcher"), hook["command"]))
    return found


class Agent:
    shell = "sh"

    def __init__(self):
        self.prompt = None
        self.session = None
        self.resume = None
        self.hooks = {}  # event -> [(matcher, command)]
        self.details = {}

    def report(self):
        env = {k: v for k, v in os.environ.items()
               if k.startswith("KIVO_") or k in ("PORT", "COMPOSE_PROJECT_NAME", "BROWSER", "WSLENV")}
        say("start", agent=NAME, args=ARGS, cwd=os.getcwd(), env=env, prompt=self.prompt,
            session=self.session, resume=self.resume,
            hooks={e: [c for _, c in hs] for e, hs in self.hooks.items()}, **self.details)

    def fire(self, event, payload, match=None):
        out = ""
        for matcher, command in self.hooks.get(event, []):
            if matcher and match is not None and not re.fullmatch(matcher, match):
                continue
            out += run_hook(self.shell, command, payload, event)
        return out

    def handle(self, verb, arg):
        raise NotImplementedError


class Claude(Agent):
    def __init__(self):
        super().__init__()
        settings = None
        i = 0
        while i < len(ARGS):
            a = ARGS[i]
            if a == "--":
                self.prompt = ARGS[i + 1] if i + 1 < len(ARGS) else None
                break
            if a == "--settings":
                settings, i = option_value(ARGS, i, a)
            elif a == "--session-id":
                self.session, i = option_value(ARGS, i, a)
                self.resume = "new"
            elif a == "--resume":
                self.session, i = option_value(ARGS, i, a)
                self.resume = "resume"
            elif a == "--continue":
                self.resume = "continue"
                i += 1
            elif a.startswith("-"):
                refuse(f"error: unknown option '{a}'")
            else:
                self.prompt = a
                i += 1
        self.status_line = None
        if settings is not None:
            data = read_json(settings, "settings file")
            if data is None:
                refuse(f"settings file not found: {settings}")
            if not isinstance(data, dict):
                refuse("settings must be an object")
            for event, groups in (data.get("hooks") or {}).items():
                self.hooks[event] = command_hooks(groups, f"hooks.{event}")
            line = data.get("statusLine")
            if line is not None:
                if not isinstance(line, dict) or line.get("type") != "command" or not isinstance(line.get("command"), str):
                    refuse("statusLine needs type command and a command text")
                self.status_line = line["command"]
            self.details["permissions"] = data.get("permissions")
            self.details["status_line"] = line
        self.open_session()

    def session_file(self):
        key = re.sub(r"[^A-Za-z0-9]", "-", os.getcwd())
        return os.path.join(HOME, ".claude", "projects", key, f"{self.session}.jsonl")

    def open_session(self):
        if self.session is None:
            return
        path = self.session_file()
        if self.resume == "resume" and not os.path.exists(path):
            refuse(f"No conversation found with session ID: {self.session}")
        if self.resume == "new" and os.path.exists(path):
            refuse(f"Session ID {self.session} is already in use.")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"type": "session", "prompt": self.prompt}) + "\n")

    def base(self, event):
        return {"session_id": self.session, "cwd": os.getcwd(), "hook_event_name": event}

    def handle(self, verb, arg):
        if verb == "start":
            out = self.fire("UserPromptSubmit", {**self.base("UserPromptSubmit"), "prompt": arg})
            say("prompt-context", text=out)
        elif verb == "tool":
            self.fire("PostToolUse", {**self.base("PostToolUse"), "tool_name": "Bash"}, match="Bash")
        elif verb == "ask":
            kind = arg or "permission_prompt"
            self.fire("Notification", {**self.base("Notification"), "notification_type": kind,
                                       "message": "Claude needs your permission to use Bash"}, match=kind)
        elif verb == "end":
            self.fire("Stop", {**self.base("Stop"), "stop_hook_active": False, "last_assistant_message": arg})
        elif verb == "status":
            if self.status_line:
                status = {"session_id": self.session, "model": {"id": "stand-in"},
                          "rate_limits": {"five_hour": {"used_percentage": 12.5, "resets_at": 4102444800},
                                          "seven_day": {"used_percentage": 40, "resets_at": 4102444800}}}
                say("status-line", text=run_hook("sh", self.status_line, status, "statusLine"))


class Gemini(Agent):
    def __init__(self):
        super().__init__()
        i = 0
        while i < len(ARGS):
            a = ARGS[i]
            if a == "--prompt-interactive" or a.startswith("--prompt-interactive=") or a == "-i":
                self.prompt, i = option_value(ARGS, i, "--prompt-interactive" if a != "-i" else "-i")
            elif a == "--resume" or a.startswith("--resume="):
                self.session, i = option_value(ARGS, i, "--resume")
                self.resume = "resume"
            else:
                refuse(f"Unknown argument: {a}")
        settings = read_json(os.path.join(HOME, ".gemini", "settings.json"), "settings file")
        if settings is not None:
            if not isinstance(settings, dict):
                refuse("settings must be an object")
            hooks = settings.get("hooks", {})
            if not isinstance(hooks, dict):
                refuse("hooks must be an object")
            for event, groups in hooks.items():
                self.hooks[event] = command_hooks(groups, f"hooks.{event}")

    def handle(self, verb, arg):
        if verb == "start":
            self.fire("BeforeAgent", {"hook_event_name": "BeforeAgent", "prompt": arg})
        elif verb == "ask":
            self.fire("Notification", {"hook_event_name": "Notification", "notification_type": arg or "ToolPermission"})
        elif verb == "end":
            self.fire("AfterAgent", {"hook_event_name": "AfterAgent", "prompt_response": arg})


class Antigravity(Agent):
    def __init__(self):
        super().__init__()
        i = 0
        while i < len(ARGS):
            a = ARGS[i]
            if a == "--settings":
                path, i = option_value(ARGS, i, a)
                data = read_json(path, "settings file")
                if not isinstance(data, dict):
                    refuse(f"settings file {path} must hold an object")
                self.details["settings"] = data
            elif a == "--continue":
                self.resume = "continue"
                i += 1
            elif a == "--prompt-interactive" or a.startswith("--prompt-interactive="):
                self.prompt, i = option_value(ARGS, i, "--prompt-interactive")
            else:
                refuse(f"unknown flag: {a}")
        config = read_json(os.path.join(HOME, ".gemini", "config", "hooks.json"), "hooks file")
        if config is not None:
            if not isinstance(config, dict):
                refuse("hooks.json must hold an object")
            for name, entry in config.items():
                if not isinstance(entry, dict) or not entry.get("enabled", True):
                    continue
                for event, hooks in entry.items():
                    if event == "enabled":
                        continue
                    if not isinstance(hooks, list):
                        refuse(f"{name}.{event} must be a list")
                    for hook in hooks:
                        if not isinstance(hook, dict) or hook.get("type") != "command":
                            refuse(f"{name}.{event}: hooks need type command")
                        self.hooks.setdefault(event, []).append((None, hook["command"]))

    def handle(self, verb, arg):
        if verb == "end":
            self.fire("Stop", {"hook_event_name": "Stop", "response": arg})


class Copilot(Agent):
    shell = "bash"

    def __init__(self):
        super().__init__()
        i = 0
        while i < len(ARGS):
            a = ARGS[i]
            if a.startswith("--session-id"):
                self.session, i = option_value(ARGS, i, "--session-id")
            elif a in ("--resume", "--continue"):
                self.resume = a[2:]
                i += 1
            elif a == "--interactive" or a.startswith("--interactive="):
                self.prompt, i = option_value(ARGS, i, "--interactive")
            else:
                refuse(f"error: unknown option '{a}'")
        folder = os.environ.get("COPILOT_HOME") or os.path.join(HOME, ".copilot")
        for path in sorted(glob.glob(os.path.join(folder, "hooks", "*.json"))):
            data = read_json(path, "hooks file")
            if not isinstance(data, dict) or data.get("version") != 1 or not isinstance(data.get("hooks"), dict):
                refuse(f"{path}: expected version 1 and a hooks object")
            for event, hooks in data["hooks"].items():
                for hook in hooks:
                    if hook.get("type") != "command" or not isinstance(hook.get("bash"), str):
                        refuse(f"{path}: {event} hooks need type command and bash")
                    self.hooks.setdefault(event, []).append((None, hook["bash"]))
        if self.session:
            state = os.path.join(folder, "session-state", self.session)
            self.resume = "resume" if os.path.isdir(state) else "new"
            os.makedirs(state, exist_ok=True)

    def handle(self, verb, arg):
        if verb == "start":
            self.fire("userPromptSubmitted", {"prompt": arg})
        elif verb == "ask":
            kind = arg or "permission_prompt"
            self.fire("notification", {"notificationType": kind, "message": "Allow this tool?"})
        elif verb == "end":
            self.fire("agentStop", {"reason": "end_turn"})


class OpenCode(Agent):
    def __init__(self):
        super().__init__()
        i = 0
        while i < len(ARGS):
            a = ARGS[i]
            if a == "--prompt" or a.startswith("--prompt="):
                self.prompt, i = option_value(ARGS, i, "--prompt")
            elif a in ("--continue", "-c"):
                self.resume = "continue"
                i += 1
            else:
                refuse(f"unknown option {a}")
        plugins = os.path.join(HOME, ".config", "opencode", "plugins")
        self.host = None
        if glob.glob(os.path.join(plugins, "*.js")):
            node = shutil.which("node")
            if not node:
                refuse("node is needed to load the plugins")
            self.host = subprocess.Popen([node, os.path.join(HERE, "opencode_plugins.mjs"), plugins],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            loaded = self.host.stdout.readline()
            if not loaded:
                refuse("the plugins did not load")
            self.details["plugins"] = json.loads(loaded)

    def send(self, event):
        if self.host:
            self.host.stdin.write(json.dumps(event) + "\n")
            self.host.stdin.flush()
            say("plugin-event", type=event["type"], reply=self.host.stdout.readline().strip())

    def handle(self, verb, arg):
        sid = arg or "s1"
        if verb == "start":
            self.send({"type": "session.status", "properties": {"sessionID": sid, "status": {"type": "busy"}}})
        elif verb == "ask":
            self.send({"type": "permission.asked", "properties": {"sessionID": sid, "id": "p1"}})
        elif verb == "answer":
            self.send({"type": "permission.replied", "properties": {"sessionID": sid, "id": "p1"}})
        elif verb == "end":
            self.send({"type": "session.idle", "properties": {"sessionID": sid}})


class Codex(Agent):
    def __init__(self):
        super().__init__()
        self.config = {}
        i = 0
        rest = []
        while i < len(ARGS):
            a = ARGS[i]
            if a == "-c":
                pair, i = option_value(ARGS, i, "-c")
                key, eq, value = pair.partition("=")
                if not eq:
                    refuse(f"Invalid override (missing '='): {pair}")
                try:
                    self.config[key] = tomllib.loads(f"v = {value}")["v"]
                except tomllib.TOMLDecodeError:
                    self.config[key] = value  # taken as a plain string, as Codex does
            elif a == "--":
                self.prompt = ARGS[i + 1] if i + 1 < len(ARGS) else None
                break
            else:
                rest.append(a)
                i += 1
        if rest[:1] == ["resume"]:
            self.resume = "picker" if rest == ["resume"] else "last" if rest == ["resume", "--last"] else None
            if self.resume is None:
                refuse(f"unexpected arguments {rest}")
        elif rest:
            refuse(f"unexpected arguments {rest}")
        notify = self.config.get("notify")
        if notify is not None and (not isinstance(notify, list) or not all(isinstance(x, str) for x in notify)):
            refuse("notify must be an array of strings")
        self.notify = notify
        self.details["config"] = self.config

    def handle(self, verb, arg):
        if verb == "end" and self.notify:
            message = json.dumps({"type": "agent-turn-complete", "turn-id": "1",
                                  "input-messages": [], "last-assistant-message": arg})
            done = subprocess.run(self.notify + [message], capture_output=True, timeout=20)
            say("hook", label="notify", command=self.notify, exit=done.returncode,
                output=done.stdout.decode("utf-8", "replace"), stderr=done.stderr.decode("utf-8", "replace"))


AGENTS = {"claude": Claude, "gemini": Gemini, "agy": Antigravity, "copilot": Copilot,
          "opencode": OpenCode, "codex": Codex}


PASTE_START, PASTE_END = "\x1b[200~", "\x1b[201~"


def run_command(command):
    done = subprocess.run(["sh", "-c", command], capture_output=True, timeout=120)
    say("ran", command=command, exit=done.returncode, stdout=done.stdout.decode("utf-8", "replace"),
        stderr=done.stderr.decode("utf-8", "replace"))


def main():
    if NAME not in AGENTS:
        refuse(f"unknown agent name {NAME}")
    agent = AGENTS[NAME]()
    agent.report()
    say("ready")
    lines = iter(sys.stdin)
    for line in lines:
        line = line.rstrip("\r\n")
        if line.startswith(PASTE_START):
            # A paste of several lines arrives as several lines; it ends at its end marker.
            while not line.endswith(PASTE_END):
                more = next(lines, None)
                if more is None:
                    break
                line += "\n" + more.rstrip("\r\n")
            text = line[len(PASTE_START):]
            text = text[:-len(PASTE_END)] if text.endswith(PASTE_END) else text
            say("paste", text=text)
            agent.handle("start", text)
            agent.handle("end", "done: " + text)
            say("done", command="paste")
            continue
        verb, _, arg = line.partition(" ")
        if verb == "run":
            run_command(arg)
            say("done", command="run")
            continue
        if verb == "exit":
            say("done", command="exit")
            sys.exit(int(arg or 0))
        if verb:
            agent.handle(verb, arg)
            say("done", command=verb)


if __name__ == "__main__":
    main()
