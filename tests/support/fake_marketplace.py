#!/usr/bin/python3
"""A local stand-in for the PharmZakaz marketplace API, for tests and the demo.

HTTPS (or plain HTTP when no certificate is given) on 127.0.0.1. What it
answers comes from a rules file (JSON); when its text changes, the sequences
start again:

  {"rules": [
     {"method": "GET", "path": "/stores/?page_size=500",      # exact target
      "responses": [ {...}, {...} ]},                        # one per request, the last repeats
     {"method": "POST", "prefix": "/orders/", "responses": [...]},
     {"method": "GET", "prefix": "/products/",
      "generate": {"kind": "products", "total": 200000, "page_size": 5000}}
  ]}

A response: {"status": 200, "reason": "OK", "json": {...}} or "body": "text",
"content_type", "headers": {...}, "delay": seconds before answering,
"truncate": true (announces the whole length, sends half and closes),
"big": n (an answer of n bytes that is not JSON), "close": true (the request
is read, the connection closed without an answer). Answers are gzip-compressed
when the request accepts gzip. A request that no rule matches gets 404.

Every request is appended to the record file as one JSON line:
{"method", "target", "headers": {name: value}, "body"}.
"""
import argparse
import gzip
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ARGS = None
LOCK = threading.Lock()
STATE = {"text": None, "rules": [], "counts": {}}


def load_rules():
    try:
        with open(ARGS.rules, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    if text != STATE["text"]:
        STATE["rules"] = json.loads(text).get("rules", [])
        STATE["text"] = text
        STATE["counts"] = {}
    return STATE["rules"]


def pick(method, target):
    """The response for a request, and the rule's number, or None."""
    with LOCK:
        rules = load_rules()
        for i, rule in enumerate(rules):
            if rule.get("method", "GET") != method:
                continue
            if "path" in rule and rule["path"] != target:
                continue
            if "prefix" in rule and not target.startswith(rule["prefix"]):
                continue
            if "generate" in rule:
                return generate(rule["generate"], target)
            n = STATE["counts"].get(i, 0)
            STATE["counts"][i] = n + 1
            responses = rule.get("responses", [])
            if not responses:
                return None
            return responses[min(n, len(responses) - 1)]
    return None


def generate(plan, target):
    """A page of a large generated list (products or stock items)."""
    query = parse_qs(urlsplit(target).query)
    page = int(query.get("page", ["1"])[0])
    size = int(plan.get("page_size", 5000))
    total = int(plan["total"])
    first = (page - 1) * size
    ids = range(first + 1, min(total, first + size) + 1)
    if plan["kind"] == "products":
        results = [{"product_id": i, "product_name": "Товар %d таблетки 10 мг №20" % i,
                    "ean": "46%011d" % i, "gtin": "046%011d" % i if i % 3 == 0 else "",
                    "price": 100.5, "price_with_vat": 110.55, "vat_rate": 10, "vat": 10,
                    "country": "Россия", "manufacturer": "Завод %d" % (i % 100),
                    "brand": "Бренд", "category": "Лекарства"} for i in ids]
        doc = {"count": total}
    else:
        results = [{"product_id": i, "stock_quantity": i % 50 + 1, "base_bonus": 0, "vat": 10,
                    "price_with_vat": 123.45, "potential_price_with_offers_with_vat": 120.1,
                    "expiration_date": "2027-05-31", "distributor_id": plan.get("distributor_id", 1),
                    "offer_id": "of%d" % i if i % 4 == 0 else "", "offer_bonus": 1, "offer_quantity": 2,
                    "order_min": 1, "max_plan": 0, "offer_type": "Акция" if i % 4 == 0 else "",
                    "order_rate": 1} for i in ids]
        doc = {"page_count": (total + size - 1) // size}
    more = first + size < total
    base = urlsplit(target).path
    doc.update({"next": "%s?page=%d" % (base, page + 1) if more else None,
                "previous": None, "results": results})
    return {"status": 200, "json": doc}


def record(handler, body):
    if not ARGS.record:
        return
    entry = {"method": handler.command, "target": handler.path,
             "headers": {k: v for k, v in handler.headers.items()},
             "body": body.decode("utf-8", errors="replace")}
    with LOCK:
        with open(ARGS.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeMarketplace/1"
    # Headers and body leave in one piece: separate small writes would meet
    # the client's delayed acknowledgement on every request.
    disable_nagle_algorithm = True
    wbufsize = 1 << 16

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record(self, body)
        resp = pick(self.command, self.path)
        if resp is None:
            resp = {"status": 404, "reason": "Not Found", "body": "no such page",
                    "content_type": "text/plain"}
        if resp.get("delay"):
            time.sleep(float(resp["delay"]))
        if resp.get("close"):
            # The request was read; the connection ends without an answer.
            self.hang_up()
            return
        if "big" in resp:
            self.send_big(int(resp["big"]))
            return
        if "json" in resp:
            data = json.dumps(resp["json"], ensure_ascii=False).encode("utf-8")
            ctype = "application/json"
        else:
            data = resp.get("body", "").encode("utf-8")
            ctype = resp.get("content_type", "text/html; charset=utf-8")
        accept = self.headers.get("Accept-Encoding") or ""
        compressed = "gzip" in accept and not resp.get("truncate")
        if compressed:
            data = gzip.compress(data)
        self.send_response(int(resp.get("status", 200)), resp.get("reason"))
        self.send_header("Content-Type", resp.get("content_type", ctype))
        if compressed:
            self.send_header("Content-Encoding", "gzip")
        for k, v in resp.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if resp.get("truncate"):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.hang_up()
            return
        self.wfile.write(data)

    def hang_up(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_big(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"[" + b"1," * 32767
        sent = 0
        try:
            while sent < size:
                part = chunk[: min(len(chunk), size - sent)]
                self.wfile.write(part)
                sent += len(part)
        except OSError:
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (time-outs, refused certificates) are expected.
        pass


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--rules", required=True)
    p.add_argument("--record")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--ready-file", required=True, help="receives the port once listening")
    p.add_argument("--cert")
    p.add_argument("--key")
    ARGS = p.parse_args()
    server = Server(("127.0.0.1", ARGS.port), Handler)
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = ARGS.ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, ARGS.ready_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
