#!/usr/bin/env python3
"""A stand-in model server on 127.0.0.1 for running the real agent programs through whole turns
without a real model. It speaks the streamed forms the agents can be pointed at:

  POST /v1/messages          the Anthropic Messages API (Claude Code), streamed or not
  POST /v1/chat/completions  the OpenAI Chat Completions API, streamed or not
  POST /v1/responses         the OpenAI Responses API, streamed
  POST /v1beta/models/<m>:streamGenerateContent, :generateContent   the Gemini API
  GET  /v1/models            one model, "stand-in"

Every answer is one short text ("Kivo stand-in: done.") that ends the turn. Each request is
logged as one JSON line (method, path, whether it streamed, whether it offered tools) to the file
named by --log, so a check can tell what each agent asked. It prints "port <n>" once it listens
and serves until it is killed.
"""

import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWER = "Kivo stand-in: done."
MODEL = "stand-in"

log_lock = threading.Lock()
log_path = None
counter = [0]


def next_id(prefix):
    with log_lock:
        counter[0] += 1
        return f"{prefix}_{counter[0]:06d}"


def note(entry):
    if not log_path:
        return
    with log_lock, open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet: the log file holds what matters
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return {}

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def start_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def event(self, name, value):
        data = value if isinstance(value, str) else json.dumps(value)
        text = (f"event: {name}\n" if name else "") + "data: " + data + "\n\n"
        self.wfile.write(text.encode())
        self.wfile.flush()

    def do_GET(self):
        note({"method": "GET", "path": self.path})
        if self.path.split("?")[0].rstrip("/").endswith("/models"):
            return self.send_json(200, {"object": "list", "data": [
                {"id": MODEL, "object": "model", "created": 0, "owned_by": "kivo",
                 "type": "model", "display_name": "Stand-in"}]})
        self.send_json(404, {"error": {"message": "not here", "type": "not_found"}})

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        path = self.path.split("?")[0].rstrip("/")
        req = self.body()
        stream = bool(req.get("stream"))
        note({"method": "POST", "path": self.path, "stream": stream,
              "tools": bool(req.get("tools")), "model": req.get("model")})
        if path.endswith("/messages/count_tokens"):
            return self.send_json(200, {"input_tokens": 12})
        if path.endswith("/messages"):
            return self.anthropic(req, stream)
        if path.endswith("/chat/completions"):
            return self.chat(req, stream)
        if path.endswith("/responses"):
            return self.openai_responses(req)
        if ":streamGenerateContent" in path or ":generateContent" in path:
            return self.gemini(":stream" in path)
        if path.endswith(":countTokens"):
            return self.send_json(200, {"totalTokens": 12})
        self.send_json(404, {"error": {"message": "not here", "type": "not_found"}})

    # Anthropic Messages.
    def anthropic(self, req, stream):
        mid = next_id("msg")
        model = req.get("model") or MODEL
        if not stream:
            return self.send_json(200, {
                "id": mid, "type": "message", "role": "assistant", "model": model,
                "content": [{"type": "text", "text": ANSWER}], "stop_reason": "end_turn",
                "stop_sequence": None, "usage": {"input_tokens": 12, "output_tokens": 6}})
        self.start_stream()
        self.event("message_start", {"type": "message_start", "message": {
            "id": mid, "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None,
            "usage": {"input_tokens": 12, "output_tokens": 1}}})
        self.event("content_block_start", {"type": "content_block_start", "index": 0,
                                           "content_block": {"type": "text", "text": ""}})
        for piece in ("Kivo stand-in: ", "done."):
            self.event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                               "delta": {"type": "text_delta", "text": piece}})
        self.event("content_block_stop", {"type": "content_block_stop", "index": 0})
        self.event("message_delta", {"type": "message_delta",
                                     "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                                     "usage": {"output_tokens": 6}})
        self.event("message_stop", {"type": "message_stop"})

    # OpenAI Chat Completions.
    def chat(self, req, stream):
        cid = next_id("chatcmpl")
        model = req.get("model") or MODEL
        created = int(time.time())
        usage = {"prompt_tokens": 12, "completion_tokens": 6, "total_tokens": 18}
        if not stream:
            return self.send_json(200, {
                "id": cid, "object": "chat.completion", "created": created, "model": model,
                "choices": [{"index": 0, "finish_reason": "stop",
                             "message": {"role": "assistant", "content": ANSWER}}],
                "usage": usage})
        self.start_stream()

        def chunk(delta, finish=None, with_usage=False):
            value = {"id": cid, "object": "chat.completion.chunk", "created": created,
                     "model": model,
                     "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            if with_usage:
                value["usage"] = usage
            self.event(None, value)

        chunk({"role": "assistant", "content": ""})
        for piece in ("Kivo stand-in: ", "done."):
            chunk({"content": piece})
        chunk({}, "stop", True)
        self.event(None, "[DONE]")

    # Gemini generateContent, streamed as server-sent events (alt=sse).
    def gemini(self, stream):
        usage = {"promptTokenCount": 12, "candidatesTokenCount": 6, "totalTokenCount": 18}

        def answer(text, finish):
            candidate = {"content": {"role": "model", "parts": [{"text": text}]}, "index": 0}
            if finish:
                candidate["finishReason"] = "STOP"
            return {"candidates": [candidate], "usageMetadata": usage, "modelVersion": MODEL}

        if not stream:
            return self.send_json(200, answer(ANSWER, True))
        self.start_stream()
        self.event(None, answer("Kivo stand-in: ", False))
        self.event(None, answer("done.", True))

    # OpenAI Responses.
    def openai_responses(self, req):
        rid, item = next_id("resp"), next_id("msg")
        model = req.get("model") or MODEL
        base = {"id": rid, "object": "response", "created_at": int(time.time()), "model": model,
                "status": "in_progress", "output": []}
        self.start_stream()
        self.event("response.created", {"type": "response.created", "response": base})
        self.event("response.in_progress", {"type": "response.in_progress", "response": base})
        self.event("response.output_item.added", {
            "type": "response.output_item.added", "output_index": 0,
            "item": {"type": "message", "id": item, "role": "assistant", "status": "in_progress",
                     "content": []}})
        self.event("response.content_part.added", {
            "type": "response.content_part.added", "item_id": item, "output_index": 0,
            "content_index": 0, "part": {"type": "output_text", "text": "", "annotations": []}})
        for piece in ("Kivo stand-in: ", "done."):
            self.event("response.output_text.delta", {
                "type": "response.output_text.delta", "item_id": item, "output_index": 0,
                "content_index": 0, "delta": piece})
        self.event("response.output_text.done", {
            "type": "response.output_text.done", "item_id": item, "output_index": 0,
            "content_index": 0, "text": ANSWER})
        message = {"type": "message", "id": item, "role": "assistant", "status": "completed",
                   "content": [{"type": "output_text", "text": ANSWER, "annotations": []}]}
        self.event("response.content_part.done", {
            "type": "response.content_part.done", "item_id": item, "output_index": 0,
            "content_index": 0, "part": message["content"][0]})
        self.event("response.output_item.done", {"type": "response.output_item.done",
                                                 "output_index": 0, "item": message})
        done = dict(base, status="completed", output=[message], usage={
            "input_tokens": 12, "input_tokens_details": {"cached_tokens": 0},
            "output_tokens": 6, "output_tokens_details": {"reasoning_tokens": 0},
            "total_tokens": 18})
        self.event("response.completed", {"type": "response.completed", "response": done})


def main():
    global log_path
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()
    log_path = args.log
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
