#!/usr/bin/python3
"""A fake OpenAI-compatible model endpoint for tests and benchmarks, on loopback only.

GET  .../models             a model list
POST .../chat/completions   a chat-completions event stream (text deltas, a tool call, [DONE])
POST .../responses          a responses event stream (output text deltas, a function call,
                            response.completed)
GET  /__requests            what was received so far (JSON); POST /__reset forgets it

Behaviour is chosen by a path prefix "/s/<options>/" (the rest is the real path) or by the
header "x-fake-scenario: <options>". Options, comma-separated:
  status=N          answer with this status (an error JSON body unless raw/body is given)
  stall_head=MS     wait before the head
  drip=MS           wait between body pieces
  stall_after=K     after K pieces, stop sending (until the client goes or 300 s pass)
  reset_after=K     after K pieces, reset the connection
  forever           repeat text deltas every drip ms until the client goes away
  big=BYTES         a completions stream of at least BYTES bytes, written in piece=BYTES writes
  body=B64          the whole body (base64url), one piece
  raw=B64.B64...    the body as these pieces (base64url each, '.'-separated)
  headers           add request-id, x-request-id, retry-after and x-other to the head
  ct8bit            a content-type holding a byte above 0x7e
  tools             add a tool call to the stream
  scenario=NAME     answer from the scripted conversation NAME (below)

Scripted conversations. A scenario is a JSON object, read from NAME.json in the --scenarios
folder (default: scenarios/ beside this script, which holds "demo" and "journey") or stored with
POST /__scenarios/NAME (the body is the scenario):
  {"turns": [TURN, ...], "title": TURN}
A TURN says what the "model" sends in one reply, in either wire format:
  {"text": ["delta", ...],                       text deltas, in order
   "tool_calls": [{"id": "call_1", "name": "quinlet_ui", "arguments": {...}}, ...],
   "status": 401,                                answer this HTTP error instead
   "drip_ms": 20,                                pause between pieces
   "stall": true,                                send the text, then hold the stream open
   "hold": true}                                 send nothing, not even the head, until the client
                                                 goes (a model still thinking; at most 300 s)
Which turn answers is read from the request itself: the number of assistant replies already in
the conversation (chat messages of role "assistant"; in the responses format, runs of assistant
message, reasoning and function_call items). A request without tools (a title request) gets
"title". Past the last turn the model says "(end of scenario)". Every request is recorded and can
be read at /__requests as before (with "first_byte_at", the wall-clock second its body began).
An argument value "{{ref:PATTERN}}" (a whole string) becomes the element reference of the latest
page snapshot line, in the request's tool results, that the regular expression PATTERN matches
(the line's first word, before "<" or a blank), as a model copies it from what it observed; with
no such line it is sent as it stands.
A TURN with "requires": PATTERN answers only when a line of the request's tool results matches
PATTERN; otherwise its "otherwise" TURN answers (or "(end of scenario)"). A scenario with
"per_message": true counts replies from the last user message on, so each new message in a
conversation plays it from the first turn again.
A record's "done" turns true once its stream was sent to the end, "closed" once the client went
away before that: a model request with neither is still open.
The first line printed is the port.
"""

import argparse
import base64
import json
import os
import re
import select
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORDS = []
RECORDS_LOCK = threading.Lock()
SCENARIOS = {}
SCENARIO_DIR = None

DEFAULT_MODELS = {
    "object": "list",
    "data": [
        {"id": "fake-small", "object": "model", "owned_by": "fake"},
        {"id": "fake-large", "object": "model", "owned_by": "fake",
         "capabilities": {"reasoning": True, "input": ["text", "image"], "contextWindow": 200000,
                          "maxTokens": 32000}},
    ],
}

TEXT_DELTAS = ["Hello", ", ", "\u4e16\u754c", "! This is ", "the fake model."]


def b64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def parse_options(text):
    options = {}
    for part in filter(None, (text or "").split(",")):
        key, _, value = part.partition("=")
        options[key] = value
    return options


def sse(data, event=None):
    head = f"event: {event}\n" if event else ""
    return (head + "data: " + json.dumps(data, ensure_ascii=False, separators=(",", ":")) + "\n\n").encode()


def completion_chunk(model, delta, finish=None):
    return {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "created": 1700000000, "model": model,
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


LOOKUP_CALL = {"id": "call_1", "name": "lookup", "arguments": '{"query":"manual"}'}


def argument_text(call):
    args = call.get("arguments", {})
    return args if isinstance(args, str) else json.dumps(args, ensure_ascii=False, separators=(",", ":"))


def argument_pieces(text):
    # Two pieces, so that clients must join streamed arguments.
    cut = max(1, len(text) // 2)
    return [text[:cut], text[cut:]] if len(text) > 1 else [text]


def completions_pieces(model, tools, texts=TEXT_DELTAS, calls=None):
    calls = calls if calls is not None else ([LOOKUP_CALL] if tools else [])
    yield sse(completion_chunk(model, {"role": "assistant", "content": ""}))
    for text in texts:
        yield sse(completion_chunk(model, {"content": text}))
    for index, call in enumerate(calls):
        yield sse(completion_chunk(model, {"tool_calls": [{"index": index, "id": call.get("id", f"call_{index + 1}"),
                                                           "type": "function",
                                                           "function": {"name": call["name"], "arguments": ""}}]}))
        for part in argument_pieces(argument_text(call)):
            yield sse(completion_chunk(model, {"tool_calls": [{"index": index, "function": {"arguments": part}}]}))
    yield sse(completion_chunk(model, {}, "tool_calls" if calls else "stop"))
    yield sse({"id": "chatcmpl-fake", "object": "chat.completion.chunk", "created": 1700000000, "model": model,
               "choices": [], "usage": {"prompt_tokens": 5, "completion_tokens": 9, "total_tokens": 14}})
    yield b"data: [DONE]\n\n"


def responses_pieces(model, tools, texts=TEXT_DELTAS, calls=None):
    calls = calls if calls is not None else ([LOOKUP_CALL] if tools else [])
    response = {"id": "resp_fake", "object": "response", "created_at": 1700000000, "status": "in_progress",
                "model": model, "output": []}
    yield sse({"type": "response.created", "sequence_number": 0, "response": response}, "response.created")
    seq = 0
    output = []
    if texts or not calls:
        item = {"id": "msg_1", "type": "message", "status": "in_progress", "role": "assistant", "content": []}
        seq += 1
        yield sse({"type": "response.output_item.added", "sequence_number": seq, "output_index": 0, "item": item},
                  "response.output_item.added")
        for text in texts:
            seq += 1
            yield sse({"type": "response.output_text.delta", "sequence_number": seq, "item_id": "msg_1",
                       "output_index": 0, "content_index": 0, "delta": text}, "response.output_text.delta")
        full = "".join(texts)
        seq += 1
        yield sse({"type": "response.output_text.done", "sequence_number": seq, "item_id": "msg_1",
                   "output_index": 0, "content_index": 0, "text": full}, "response.output_text.done")
        message = {"id": "msg_1", "type": "message", "status": "completed", "role": "assistant",
                   "content": [{"type": "output_text", "text": full, "annotations": []}]}
        seq += 1
        yield sse({"type": "response.output_item.done", "sequence_number": seq, "output_index": 0, "item": message},
                  "response.output_item.done")
        output.append(message)
    for index, wanted in enumerate(calls, start=1):
        arguments = argument_text(wanted)
        item_id = f"fc_{index}"
        call = {"id": item_id, "type": "function_call", "status": "in_progress",
                "call_id": wanted.get("id", f"call_{index}"), "name": wanted["name"], "arguments": ""}
        seq += 1
        yield sse({"type": "response.output_item.added", "sequence_number": seq, "output_index": index, "item": call},
                  "response.output_item.added")
        for part in argument_pieces(arguments):
            seq += 1
            yield sse({"type": "response.function_call_arguments.delta", "sequence_number": seq, "item_id": item_id,
                       "output_index": index, "delta": part}, "response.function_call_arguments.delta")
        seq += 1
        yield sse({"type": "response.function_call_arguments.done", "sequence_number": seq, "item_id": item_id,
                   "output_index": index, "arguments": arguments}, "response.function_call_arguments.done")
        done_call = dict(call, status="completed", arguments=arguments)
        seq += 1
        yield sse({"type": "response.output_item.done", "sequence_number": seq, "output_index": index,
                   "item": done_call}, "response.output_item.done")
        output.append(done_call)
    seq += 1
    done = dict(response, status="completed", output=output,
                usage={"input_tokens": 5, "output_tokens": 9, "total_tokens": 14})
    yield sse({"type": "response.completed", "sequence_number": seq, "response": done}, "response.completed")


def big_pieces(model, total, piece_size):
    line = sse(completion_chunk(model, {"content": "0123456789abcdef" * 8}))
    block = line * max(1, piece_size // len(line))
    sent = 0
    while sent < total:
        yield block
        sent += len(block)
    yield b"data: [DONE]\n\n"


def load_scenario(name):
    with RECORDS_LOCK:
        if name in SCENARIOS:
            return SCENARIOS[name]
    if SCENARIO_DIR and name.replace("-", "").replace("_", "").isalnum():
        try:
            with open(os.path.join(SCENARIO_DIR, name + ".json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            pass
    return None


def assistant_replies(request):
    """How many assistant replies the conversation in a request body already holds."""
    if isinstance(request.get("messages"), list):
        return sum(1 for m in request["messages"] if isinstance(m, dict) and m.get("role") == "assistant")
    replies = 0
    in_reply = False
    for item in request.get("input") or []:
        if not isinstance(item, dict):
            continue
        kind = item.get("type")
        assistant_item = kind in ("function_call", "reasoning") or (
            kind in ("message", None) and item.get("role") == "assistant")
        if assistant_item and not in_reply:
            replies += 1
        in_reply = assistant_item
    return replies


def content_text(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "\n".join(p["text"] for p in content if isinstance(p, dict) and isinstance(p.get("text"), str))
    return ""


def tool_result_texts(request):
    """The texts of the tool results in a request, oldest first, in either wire format."""
    items = request.get("messages") if isinstance(request.get("messages"), list) else request.get("input")
    texts = []
    for item in items if isinstance(items, list) else []:
        if isinstance(item, dict) and item.get("role") == "tool":
            texts.append(content_text(item.get("content")))
        elif isinstance(item, dict) and item.get("type") == "function_call_output":
            texts.append(content_text(item.get("output")))
    return texts


REF_PLACEHOLDER = re.compile(r"\{\{ref:(.+)\}\}", re.S)


def resolve_refs(value, texts):
    if isinstance(value, list):
        return [resolve_refs(v, texts) for v in value]
    if isinstance(value, dict):
        return {k: resolve_refs(v, texts) for k, v in value.items()}
    placeholder = REF_PLACEHOLDER.fullmatch(value) if isinstance(value, str) else None
    if placeholder is None:
        return value
    pattern = re.compile(placeholder.group(1))
    for text in reversed(texts):
        for line in text.split("\n"):
            if pattern.search(line):
                return re.split(r"[< ]", line, maxsplit=1)[0]
    return value


def is_tool_result(item):
    return isinstance(item, dict) and (item.get("role") == "tool" or item.get("type") == "function_call_output")


def since_last_user(request):
    """The request with its conversation cut to what follows the last user message. A user message
    right after a tool result that carries images holds that result's images (the chat format has no
    other place for them): it is part of the result, not a new message. A question after a tool call
    that never got its result (a run cut off by the page leaving) is a new message."""
    key = "messages" if isinstance(request.get("messages"), list) else "input"
    items = request.get(key) if isinstance(request.get(key), list) else []

    def carries_images(item):
        content = item.get("content")
        return isinstance(content, list) and any(
            isinstance(part, dict) and part.get("type") in ("image_url", "input_image") for part in content)

    last = max((i for i, item in enumerate(items) if isinstance(item, dict) and item.get("role") == "user"
                and not (i > 0 and is_tool_result(items[i - 1]) and carries_images(item))), default=-1)
    return dict(request, **{key: items[last + 1:]})


def scenario_turn(scenario, request):
    if not request.get("tools"):
        return scenario.get("title") or {"text": ['{"title":"Scripted conversation"}']}
    if scenario.get("per_message"):
        request = since_last_user(request)
    turns = scenario.get("turns") or []
    index = assistant_replies(request)
    turn = turns[index] if index < len(turns) else {"text": ["(end of scenario)"]}
    if "requires" in turn:
        lines = [line for text in tool_result_texts(request) for line in text.split("\n")]
        if not any(re.search(turn["requires"], line) for line in lines):
            turn = turn.get("otherwise") or {"text": ["(end of scenario)"]}
    if turn.get("tool_calls"):
        texts = tool_result_texts(request)
        turn = dict(turn, tool_calls=[dict(call, arguments=resolve_refs(call.get("arguments", {}), texts))
                                      for call in turn["tool_calls"]])
    return turn


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeModel/1"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def handle_any(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        options = parse_options(self.headers.get("x-fake-scenario"))
        if path.startswith("/s/"):
            opts, _, rest = path[3:].partition("/")
            options.update(parse_options(opts))
            path = "/" + rest
        if path == "/__requests":
            with RECORDS_LOCK:
                data = json.dumps(RECORDS).encode()
            return self.simple(200, "application/json", data)
        if path == "/__reset":
            with RECORDS_LOCK:
                RECORDS.clear()
            return self.simple(200, "application/json", b"{}")
        if path.startswith("/__scenarios/") and self.command == "POST":
            try:
                scenario = json.loads(body)
            except ValueError:
                return self.simple(400, "application/json", b'{"error":"scenario is not JSON"}')
            with RECORDS_LOCK:
                SCENARIOS[path[len("/__scenarios/"):]] = scenario
            return self.simple(200, "application/json", b"{}")
        record = {"method": self.command, "path": self.path,
                  "headers": [[k.lower(), v] for k, v in self.headers.items()],
                  "body": body.decode("utf-8", "replace"), "sent": "", "closed": False, "done": False}
        with RECORDS_LOCK:
            RECORDS.append(record)
        try:
            self.answer(path, body, options, record)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            record["closed"] = True
            self.close_connection = True

    def simple(self, status, content_type, data):
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer(self, path, body, options, record):
        if "stall_head" in options:
            time.sleep(int(options["stall_head"]) / 1000)
        status = int(options.get("status", "200"))
        try:
            model = json.loads(body).get("model", "fake") if body else "fake"
        except (ValueError, AttributeError):
            model = "fake"
        tools = "tools" in options
        content_type = "text/event-stream"
        turn = None
        if "scenario" in options and not path.endswith("/models"):
            scenario = load_scenario(options["scenario"])
            if scenario is None:
                return self.simple(404, "application/json", b'{"error":{"message":"unknown scenario"}}')
            try:
                request = json.loads(body) if body else {}
            except ValueError:
                request = {}
            turn = scenario_turn(scenario, request if isinstance(request, dict) else {})
            record["turn"] = turn
            if turn.get("hold"):
                return self.hold(record)
            status = int(turn.get("status", status))
            if "drip_ms" in turn:
                options["drip"] = str(turn["drip_ms"])
        if "body" in options:
            pieces = [b64(options["body"])]
            content_type = "application/json"
        elif "raw" in options:
            pieces = [b64(p) for p in options["raw"].split(".")]
        elif status >= 400:
            pieces = [json.dumps({"error": {"message": "Incorrect API key provided", "type": "invalid_request_error",
                                            "code": "invalid_api_key"}}).encode()]
            content_type = "application/json"
        elif path.endswith("/models"):
            pieces = [json.dumps(DEFAULT_MODELS).encode()]
            content_type = "application/json"
        elif "big" in options:
            pieces = big_pieces(model, int(options["big"]), int(options.get("piece", "65536")))
        elif turn is not None and path.endswith(("/chat/completions", "/responses")):
            build = completions_pieces if path.endswith("/chat/completions") else responses_pieces
            pieces = list(build(model, False, turn.get("text", []), turn.get("tool_calls", [])))
            if turn.get("stall"):
                # The text deltas (after the head piece), then nothing more.
                keep = (2 if path.endswith("/responses") else 1) + len(turn.get("text", []))
                options["stall_after"] = str(min(keep, len(pieces)))
        elif path.endswith("/chat/completions"):
            pieces = completions_pieces(model, tools)
        elif path.endswith("/responses"):
            pieces = responses_pieces(model, tools)
        else:
            pieces = [b'{"error":{"message":"not found"}}']
            status = 404 if status == 200 else status
            content_type = "application/json"

        self.send_response(status)
        self.send_header("content-type", "text/event-stream; charset=\xe9" if "ct8bit" in options else content_type)
        if "headers" in options:
            self.send_header("request-id", "req_123")
            self.send_header("x-request-id", "xreq_456")
            self.send_header("retry-after", "7")
            self.send_header("x-other", "dropped")
        self.send_header("cache-control", "no-cache")
        if status in (204, 304):
            # These answers have no body at all: nothing may follow the head.
            self.end_headers()
            return
        self.send_header("transfer-encoding", "chunked")
        self.end_headers()

        drip = int(options.get("drip", "0")) / 1000
        stall_after = int(options["stall_after"]) if "stall_after" in options else None
        reset_after = int(options["reset_after"]) if "reset_after" in options else None
        big = "big" in options
        count = 0
        if "forever" in options:
            pieces = (sse(completion_chunk(model, {"content": "tick "})) for _ in iter(int, 1))
            drip = drip or 0.02
        for piece in pieces:
            if count == stall_after:
                return self.hold(record)
            if count == reset_after:
                return self.reset()
            if count and drip:
                time.sleep(drip)
            if piece:
                # Wall-clock time of the first body byte, for latency benchmarks in the page.
                record.setdefault("first_byte_at", time.time())
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                if not big:
                    record["sent"] += piece.decode("utf-8", "replace")
            count += 1
        if reset_after is not None and count <= reset_after:
            return self.reset()
        self.wfile.write(b"0\r\n\r\n")
        record["done"] = True

    def hold(self, record):
        end = time.monotonic() + 300
        while time.monotonic() < end:
            if self.client_gone(0.05):
                record["closed"] = True
                self.close_connection = True
                return
        self.close_connection = True

    def client_gone(self, wait):
        readable, _, _ = select.select([self.connection], [], [], wait)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def reset(self):
        # SO_LINGER 0: close sends RST instead of FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True


def main():
    # The module text is the manual: --help lists the scenario options, not only the flags.
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="loopback port to listen on (0: any free one)")
    parser.add_argument("--scenarios", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios"),
                        help="folder of scripted conversations (NAME.json)")
    args = parser.parse_args()
    global SCENARIO_DIR
    SCENARIO_DIR = args.scenarios
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
