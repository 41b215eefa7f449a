#!/usr/bin/python3
"""A loopback stand-in of the Tavrin cloud service for tests.

Started on port 0, it prints "PORT <n>", "CONTROL <n>" (the plain-HTTP control listener),
"PROXY <n>" with --proxy, then "READY" on standard output. It answers the service's paths with plausible defaults, or with the answers a
test scripted for a method and path, and records every request it received as one JSON line in
the --record file (and at GET /__standin/requests).

Control paths, on the control listener only:
  POST /__standin/script   {"method", "path", "prefix": false, "replies": [reply, ...]}
                           queues replies for that method and path; each request takes the next
                           one, and the defaults answer once the queue is empty.
  POST /__standin/reset    forgets scripts, records and issued tokens.
  GET  /__standin/requests the records so far, as a JSON array.

A reply: {"status": 200, "json": value | "body": text, "headers": {name: value} | [[name, value]],
"delay_ms": 0, "drop": false, "ws": [action, ...]}. "drop" closes the connection without an
answer. A WebSocket route ("ws") runs its actions in order: {"send": text}, {"send_json": value},
{"receive": count}, {"sleep_ms": ms}, {"close": code, "reason": text}, {"ping": text},
{"close_frame": true} (a close frame without a status code), {"reset": true} (the TCP connection
dropped without a close frame). With "autoping": false in the reply, pings and pongs from the
client are recorded by "receive" instead of being answered and swallowed.

With --proxy a second listener is an HTTP proxy: CONNECT tunnels (recorded with the method
"CONNECT"; a scripted "CONNECT" reply with a status refuses the tunnel) and absolute-form
requests, both relayed to the target.
"""

import argparse
import asyncio
import base64
import hashlib
import json
import os
import ssl
import sys
import time
import urllib.parse
from collections import deque

from aiohttp import WSMsgType, web

START = time.monotonic()


def now_ms():
    return round((time.monotonic() - START) * 1000, 3)


def text_or_none(data, limit=65536):
    if len(data) > limit:
        return None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def multipart_fields(content_type, body):
    """The parts of a multipart/form-data body in order, described for the record."""
    boundary = None
    for piece in content_type.split(";")[1:]:
        key, _, value = piece.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return None
    fields = []
    delimiter = b"--" + boundary.encode()
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        field = {"headers": [], "name": None, "filename": None, "content_type": None}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, value = line.partition(":")
            field["headers"].append([name.strip(), value.strip()])
            if name.strip().lower() == "content-disposition":
                for item in value.split(";")[1:]:
                    k, _, v = item.strip().partition("=")
                    if k in ("name", "filename"):
                        field[k] = v.strip('"')
            elif name.strip().lower() == "content-type":
                field["content_type"] = value.strip()
        field["size"] = len(data)
        field["sha256"] = hashlib.sha256(data).hexdigest()
        field["head_hex"] = data[:64].hex()
        field["text"] = text_or_none(data, 4096)
        fields.append(field)
    return fields


class Service:
    def __init__(self, record_path):
        self.record_path = record_path
        self.reset()

    def reset(self):
        self.routes = []  # [{"method", "path", "prefix", "replies": deque}]
        self.records = []
        self.counter = 0
        self.jobs = {}
        if self.record_path:
            open(self.record_path, "w").close()

    def next_id(self, kind):
        self.counter += 1
        return f"{kind}-{self.counter}"

    def script(self, entry):
        method = entry.get("method", "GET").upper()
        path = entry["path"]
        prefix = bool(entry.get("prefix", False))
        for route in self.routes:
            if route["method"] == method and route["path"] == path and route["prefix"] == prefix:
                route["replies"].extend(entry.get("replies", []))
                return
        self.routes.append({"method": method, "path": path, "prefix": prefix,
                            "replies": deque(entry.get("replies", []))})

    def take_reply(self, method, path):
        for route in self.routes:
            if route["method"] != method or not route["replies"]:
                continue
            if path == route["path"] or (route["prefix"] and path.startswith(route["path"])):
                return route["replies"].popleft()
        return None

    def record(self, entry):
        entry["seq"] = len(self.records)
        self.records.append(entry)
        if self.record_path:
            with open(self.record_path, "a") as out:
                out.write(json.dumps(entry) + "\n")

    # --- The service's own answers ------------------------------------------------------------

    def default(self, request, body, form):
        path = request.path
        method = request.method
        if path == "/api/auth/mcp/register" and method == "POST":
            return 201, {"client_id": self.next_id("client")}
        if path == "/api/auth/mcp/token" and method == "POST":
            grant = dict(form or []).get("grant_type")
            if grant not in ("authorization_code", "refresh_token"):
                return 400, {"error": "unsupported_grant_type"}
            return 200, {"access_token": self.next_id("access"), "refresh_token": self.next_id("refresh"),
                         "expires_in": 3600, "token_type": "Bearer"}
        if path == "/api/auth/mcp/userinfo" and method == "GET":
            return 200, {"name": "Test User", "email": "user@example.com"}
        if path == "/api/v1/speech-to-text" and method == "POST":
            return 200, {"text": "Hello world.", "words": [
                {"text": "Hello", "type": "word", "start": 0.1, "end": 0.4},
                {"text": " ", "type": "spacing", "start": 0.4, "end": 0.45},
                {"text": "world.", "type": "word", "start": 0.45, "end": 0.9}]}
        if path == "/api/v1/summarize" and method == "POST":
            return 200, {"text": "A short meeting.", "templateId": None}
        if path == "/api/v1/recognition/dictionaries":
            if method == "GET":
                return 200, {"dictionaries": []}
            if method == "POST":
                return 201, {"dictionary": {"id": self.next_id("dictionary")}}
        if path.startswith("/api/v1/recognition/dictionaries/"):
            return 200, {"dictionary": {"id": path.rsplit("/", 1)[-1]}}
        if path == "/api/v1/recognition/uploads" and method == "POST":
            job = self.next_id("job")
            self.jobs[job] = {"parts": 0}
            return 201, {"job_id": job}
        if path.startswith("/api/v1/recognition/jobs/"):
            rest = path[len("/api/v1/recognition/jobs/"):].split("/")
            job = urllib.parse.unquote_plus(rest[0])
            suffix = rest[1] if len(rest) > 1 else None
            query = request.query
            if suffix == "upload":
                action = query.get("action")
                if action == "create":
                    return 200, {"upload_id": self.next_id("upload")}
                if action == "uploadpart":
                    return 200, {"etag": "etag-" + query.get("part_number", "0")}
                return 200, {}
            if suffix == "start":
                return 202, {"state": "running"}
            if suffix is None and method == "GET":
                return 200, {"state": "succeeded", "is_complete": True, "result": {
                    "text": "Hello world.", "speaker_embeddings": None, "segments": [
                        {"speaker": "A", "words": [
                            {"word_with_punctuation": "Hello", "word": "hello", "start": 0.1, "end": 0.4},
                            {"word_with_punctuation": "world.", "word": "world", "start": 0.45, "end": 0.9}]}]}}
            if suffix is None and method == "DELETE":
                self.jobs.pop(job, None)
                return 200, {"deleted": True}
        return 404, {"error": "not_found", "message": "no such path"}

    def authorize_redirect(self, request):
        query = request.query
        target = query.get("redirect_uri", "")
        pairs = [("code", self.next_id("code")), ("state", query.get("state", ""))]
        return target + ("&" if "?" in target else "?") + urllib.parse.urlencode(pairs)


def make_response(reply, default):
    status = reply.get("status", 200)
    headers = reply.get("headers", {})
    if isinstance(headers, dict):
        headers = list(headers.items())
    if "json" in reply:
        body = json.dumps(reply["json"]).encode()
        ctype = "application/json"
    elif "body" in reply:
        body = reply["body"].encode()
        ctype = "text/plain; charset=utf-8"
    elif "body_b64" in reply:
        body = base64.b64decode(reply["body_b64"])
        ctype = "application/octet-stream"
    elif default is not None:
        body = json.dumps(default).encode()
        ctype = "application/json"
    else:
        body = b""
        ctype = None
    response = web.Response(status=status, body=body)
    if ctype and not any(k.lower() == "content-type" for k, _ in headers):
        response.headers["Content-Type"] = ctype
    for k, v in headers:
        response.headers.add(k, str(v))
    return response


async def run_ws(request, actions, record, autoping=True):
    ws = web.WebSocketResponse(autoping=autoping)
    await ws.prepare(request)
    for action in actions:
        if "ping" in action:
            await ws.ping(action["ping"].encode())
        elif "reset" in action:
            request.transport.abort()
            return ws
        elif "close_frame" in action:
            # aiohttp always writes a status code; the frame without one is written directly.
            await ws._writer._send_frame(b"", WSMsgType.CLOSE)
            await asyncio.sleep(0.2)
            request.transport.close()
            return ws
        elif "send" in action:
            await ws.send_str(action["send"])
        elif "send_json" in action:
            await ws.send_str(json.dumps(action["send_json"]))
        elif "sleep_ms" in action:
            await asyncio.sleep(action["sleep_ms"] / 1000)
        elif "receive" in action:
            for _ in range(action["receive"]):
                message = await ws.receive()
                if message.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                    record({"method": "WS", "path": request.path, "kind": "close", "code": ws.close_code})
                    return ws
                if message.type == WSMsgType.TEXT:
                    record({"method": "WS", "path": request.path, "kind": "text", "text": message.data})
                elif message.type in (WSMsgType.PING, WSMsgType.PONG):
                    record({"method": "WS", "path": request.path, "kind": message.type.name.lower(),
                            "text": bytes(message.data).decode("utf-8", "replace"), "received_ms": now_ms()})
                else:
                    data = message.data
                    record({"method": "WS", "path": request.path, "kind": "binary", "size": len(data),
                            "sha256": hashlib.sha256(data).hexdigest(), "received_ms": now_ms()})
        elif "close" in action:
            await ws.close(code=action["close"], message=action.get("reason", "").encode())
            return ws
    await ws.close()
    return ws


def make_app(service):
    async def control(request):
        if request.path == "/__standin/script":
            entries = await request.json()
            for entry in entries if isinstance(entries, list) else [entries]:
                service.script(entry)
            return web.json_response({"ok": True})
        if request.path == "/__standin/reset":
            service.reset()
            return web.json_response({"ok": True})
        if request.path == "/__standin/requests":
            return web.json_response(service.records)
        return web.json_response({"error": "unknown control path"}, status=404)

    async def handle(request):
        started = time.monotonic()
        body = await request.read()
        ctype = request.headers.get("Content-Type", "")
        form = None
        if ctype.startswith("application/x-www-form-urlencoded"):
            form = urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)
        entry = {
            "method": request.method,
            "path": request.path,
            "query": urllib.parse.parse_qsl(request.query_string, keep_blank_values=True),
            "headers": [[k, v] for k, v in request.headers.items()],
            "body_size": len(body),
            "body_sha256": hashlib.sha256(body).hexdigest(),
            "body": text_or_none(body),
            "received_ms": now_ms(),
        }
        # Binary bodies (audio parts) are kept too, so that a test can decode what was sent.
        if entry["body"] is None and 0 < len(body) <= 4 * 1024 * 1024:
            entry["body_b64"] = base64.b64encode(body).decode("ascii")
        if form is not None:
            entry["form"] = form
        if ctype.startswith("multipart/form-data"):
            entry["multipart"] = multipart_fields(ctype, body)
        if ctype.startswith("application/json"):
            try:
                entry["json"] = json.loads(body)
            except ValueError:
                pass
        service.record(entry)

        reply = service.take_reply(request.method, request.path)
        if reply is not None and reply.get("delay_ms"):
            await asyncio.sleep(reply["delay_ms"] / 1000)
        if reply is not None and reply.get("drop"):
            request.transport.abort()
            raise asyncio.CancelledError()
        if reply is not None and "ws" in reply:
            return await run_ws(request, reply["ws"], service.record, reply.get("autoping", True))
        if reply is None and request.path == "/api/auth/mcp/authorize" and request.method == "GET":
            response = web.Response(status=302, headers={"Location": service.authorize_redirect(request)})
        else:
            # A reply that names neither a status nor a body only delays or adds headers to the
            # service's own answer.
            default = None
            if reply is None or not any(k in reply for k in ("status", "json", "body", "body_b64")):
                status, default = service.default(request, body, form)
                reply = dict(reply or {}, status=status)
            response = make_response(reply, default)
        entry["handled_ms"] = round((time.monotonic() - started) * 1000, 3)
        return response

    app = web.Application(client_max_size=256 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", handle)
    control_app = web.Application()
    control_app.router.add_route("*", "/{tail:.*}", control)
    return app, control_app


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def proxy_client(service, reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        writer.close()
        return
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
    headers = [[k.strip(), v.strip()] for k, _, v in (line.partition(":") for line in lines[1:] if line)]
    if method == "CONNECT":
        service.record({"method": "CONNECT", "path": target, "query": [], "headers": headers, "proxy": True,
                        "body_size": 0, "received_ms": now_ms()})
        reply = service.take_reply("CONNECT", target) or service.take_reply("CONNECT", "*")
        if reply is not None and reply.get("status", 200) != 200:
            status = reply["status"]
            writer.write(f"HTTP/1.1 {status} {reply.get('reason', 'Refused')}\r\nContent-Length: 0\r\n"
                         f"Connection: close\r\n\r\n".encode())
            await writer.drain()
            writer.close()
            return
        host, _, port = target.rpartition(":")
        try:
            up_reader, up_writer = await asyncio.open_connection(host.strip("[]"), int(port))
        except OSError:
            writer.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            writer.close()
            return
        writer.write(b"HTTP/1.1 200 Connection Established\r\n\r\n")
        await writer.drain()
    else:
        url = urllib.parse.urlsplit(target)
        service.record({"method": method, "path": target, "query": [], "headers": headers, "proxy": True,
                        "body_size": 0, "received_ms": now_ms()})
        try:
            up_reader, up_writer = await asyncio.open_connection(url.hostname, url.port or 80)
        except OSError:
            writer.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            writer.close()
            return
        origin = url.path + ("?" + url.query if url.query else "")
        lines[0] = f"{method} {origin or '/'} {lines[0].split(' ')[-1]}"
        up_writer.write("\r\n".join(lines).encode("latin-1"))
    await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", help="NDJSON file of the requests received")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--proxy", action="store_true")
    args = parser.parse_args()

    service = Service(args.record)
    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    app, control_app = make_app(service)
    runner = web.AppRunner(app, access_log=None, handle_signals=True)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context)
    await site.start()
    print(f"PORT {site._server.sockets[0].getsockname()[1]}", flush=True)
    control_runner = web.AppRunner(control_app, access_log=None)
    await control_runner.setup()
    control_site = web.TCPSite(control_runner, "127.0.0.1", 0)
    await control_site.start()
    print(f"CONTROL {control_site._server.sockets[0].getsockname()[1]}", flush=True)
    if args.proxy:
        proxy = await asyncio.start_server(lambda r, w: proxy_client(service, r, w), "127.0.0.1", 0)
        print(f"PROXY {proxy.sockets[0].getsockname()[1]}", flush=True)
    print("READY", flush=True)
    # A test that was killed cannot stop its stand-in: leave when the parent is gone.
    parent = os.getppid()
    while os.getppid() == parent:
        await asyncio.sleep(1)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
