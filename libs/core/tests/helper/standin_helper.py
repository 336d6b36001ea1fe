#!/usr/bin/env python3
# A stand-in git helper for the client's tests. Usage: standin_helper.py <dir> <modes>
# <modes> is a comma-separated list; start number N (counted in <dir>/starts) uses the Nth mode,
# the last one for later starts. Every start and received message is logged in <dir>/log.
#   record  hello, then answers every "do" with ok [op, args...] after REPLY_DELAY seconds
#   once    as record, but exits after its first answer
#   exit    exits at once with status 3          plain   prints a shell's error, exits 127
#   stderr  writes "boom" on stderr, exits 1     version hello with protocol number 2
#   silent  hello, then reads and never answers  mute    no hello, stays until its input ends
#   stray   as record, after an ok for an id never sent and a second hello of protocol 2
#   badkind hello, then answers every "do" with a fail of a kind that does not exist
import os, struct, sys, threading, time

d, modes = sys.argv[1], sys.argv[2].split(",")
starts_file = os.path.join(d, "starts")
n = int(open(starts_file).read()) if os.path.exists(starts_file) else 0
open(starts_file, "w").write(str(n + 1))
mode = modes[min(n, len(modes) - 1)]
lock = threading.Lock()

def log(line):
    with lock, open(os.path.join(d, "log"), "a") as f:
        f.write(line + "\n")

def frame(*fields):
    body = b"".join(struct.pack("<I", len(x)) + x for x in fields)
    return struct.pack("<I", len(body)) + body

def send(*fields):
    with lock:
        sys.stdout.buffer.write(frame(*fields))
        sys.stdout.buffer.flush()

def read_exact(k):
    data = b""
    while len(data) < k:
        more = sys.stdin.buffer.read(k - len(data))
        if not more:
            return None
        data += more
    return data

log("start %d %s" % (n + 1, mode))
if mode == "exit":
    sys.exit(3)
if mode == "plain":
    sys.stdout.write("sh: 1: exec: kivo-git-helper: not found\n")
    sys.exit(127)
if mode == "stderr":
    sys.stderr.write("boom\n")
    sys.exit(1)
if mode == "version":
    send(b"hello", b"kivo-git-helper", struct.pack("<Q", 2), b"9.9.9")
    sys.stdin.buffer.read()
    sys.exit(0)
if mode != "mute":
    send(b"hello", b"kivo-git-helper", struct.pack("<Q", 1), b"0.8.6")
if mode == "stray":
    send(b"ok", struct.pack("<Q", 999), b"stray")
    send(b"hello", b"kivo-git-helper", struct.pack("<Q", 2), b"9.9.9")
delay = float(os.environ.get("REPLY_DELAY", "0"))

def answer(i, fields):
    time.sleep(delay)
    send(b"ok", struct.pack("<Q", i), *fields)
    if mode == "once":
        os._exit(0)

while True:
    head = read_exact(4)
    if head is None:
        log("end of input")
        sys.exit(0)
    body = read_exact(struct.unpack("<I", head)[0])
    fields, pos = [], 0
    while pos < len(body):
        k = struct.unpack("<I", body[pos:pos + 4])[0]
        fields.append(body[pos + 4:pos + 4 + k])
        pos += 4 + k
    i = struct.unpack("<Q", fields[1])[0]
    if fields[0] == b"do":
        limit = struct.unpack("<Q", fields[2])[0]
        log("do %d %d %s" % (i, limit, b" ".join(fields[3:]).decode()))
        if mode == "badkind":
            send(b"fail", struct.pack("<Q", i), b"exploded", b"")
        if mode in ("record", "once", "stray"):
            threading.Thread(target=answer, args=(i, fields[3:]), daemon=True).start()
    else:
        log("cancel %d" % i)
