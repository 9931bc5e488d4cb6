#!/usr/bin/env python3
"""zub_double.py: a sound `zub hook-check` as a plugin written in Python would have it.

ZUB_READ picks how it waits for its input: asyncio (default; the event loop's selector
watches standard input) or thread (a second thread reads it while the main one waits for
that thread). It parses the input with json and records the sentinel once, with link(): of
any number of concurrent runs exactly one offers the primer. It writes nothing to standard
error, and every run exits 0.

ZUB_FAULT makes it wrong the way hooks written in haste are:
  sentinel_in_cwd  the sentinel is the bare name last-seen-version.json, in whatever folder
                   the hook runs in (the user's project, on a real host)
  umask_777        os.umask(0o777) where 0o077 was meant: what it makes, nobody may use
  byte_order_mark  stdout opened with the encoding utf-8-sig, which writes a byte order mark
"""
import json
import os
import sys
import threading

COMMANDS = ["/live", "/clear", "/commune", "/list-agents", "/send", "/signoff"]


def primer_text(version):
    return (
        "<qor-primer>\n"
        "--- QOR Getting Started ---\n"
        "The QOR plugin is installed! Do you want a brief primer?\n"
        'Ask the user to answer "Yes" for a two-minute tour or "Skip" to carry on.\n'
        "This offer is made once; the commands are always there: " + ", ".join(COMMANDS) + ".\n"
        "<version>" + version + "</version>\n"
        "</qor-primer>"
    )


def read_with_asyncio():
    # Imported where it is used: a plugin that reads on a thread never loads it.
    import asyncio

    async def read():
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader(limit=1 << 30)
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        return await reader.read()

    return asyncio.run(read())


def read_on_a_thread():
    got = []
    reader = threading.Thread(target=lambda: got.append(sys.stdin.buffer.read()))
    reader.start()
    reader.join()
    return got[0]


def record_once(sentinel, content):
    """Creates the sentinel exclusively; True for the one run that created it."""
    temp = "%s.%d.tmp" % (os.path.join(os.path.dirname(sentinel), ".last-seen-version.json"),
                          os.getpid())
    with open(temp, "x") as out:
        out.write(content)
    try:
        os.link(temp, sentinel)
        return True
    except FileExistsError:
        return False
    finally:
        os.unlink(temp)


def main():
    if os.environ.get("ZUB_READ", "asyncio") == "thread":
        data = read_on_a_thread()
    else:
        data = read_with_asyncio()
    try:
        payload = json.loads(data.decode("utf-8"))
    except ValueError:
        return
    if not isinstance(payload, dict) or "agent_id" in payload:
        return
    if os.environ.get("ZUB_ECHO_COMMUNE") == "1":
        return
    fault = os.environ.get("ZUB_FAULT", "")
    home = os.environ.get("QOR_HOME") or os.path.join(os.environ.get("HOME", ""), ".qor")
    version = os.environ.get("QOR_OVERRIDE_PKG_VERSION") or "0.0.0"
    if fault == "umask_777":
        os.umask(0o777)
    os.makedirs(home, exist_ok=True)
    sentinel = os.path.join(home, "last-seen-version.json")
    if fault == "sentinel_in_cwd":
        sentinel = "last-seen-version.json"
    if record_once(sentinel, json.dumps({"version": version}, separators=(",", ":"))):
        envelope = {"hookSpecificOutput": {"hookEventName": "PreToolUse",
                                           "additionalContext": primer_text(version)}}
        out = sys.stdout
        if fault == "byte_order_mark":
            out = open(sys.stdout.fileno(), "w", encoding="utf-8-sig", closefd=False)
        out.write(json.dumps(envelope, ensure_ascii=False, separators=(",", ":")) + "\n")
        out.flush()


main()
