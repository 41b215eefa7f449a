#!/usr/bin/env python3
"""Serves the files of one folder over HTTPS on 127.0.0.1, with ranged answers.

Prints "PORT n" and "READY" on standard output once it listens. For download tests."""

import argparse
import asyncio
import ssl

from aiohttp import web


async def serve(root, context):
    app = web.Application()
    app.router.add_static("/", root)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    print("READY", flush=True)
    await asyncio.Event().wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--tls-cert", required=True)
    parser.add_argument("--tls-key", required=True)
    args = parser.parse_args()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.tls_cert, args.tls_key)
    asyncio.run(serve(args.root, context))


if __name__ == "__main__":
    main()
