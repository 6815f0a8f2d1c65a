#!/usr/bin/env python3
"""A slow link on the loopback: forwards TCP connections with a delay.

Usage: share_relay.py LISTEN_PORT TARGET_PORT DELAY_MS

Listens on 127.0.0.1:LISTEN_PORT and forwards every connection to
127.0.0.1:TARGET_PORT; each direction's bytes arrive DELAY_MS later than
they were sent, in order, so a request and its reply take 2 x DELAY_MS more.
The kernel here has no netem, so the share benchmark puts this in front of
smbd and sshd. Runs until ended by SIGTERM or SIGINT.

SIGUSR1 cuts the link and SIGUSR2 mends it: while cut, no byte moves in
either direction and new connections get no further than their accept, as
when a cable is pulled; TCP keeps the connections, and once mended what was
held back arrives at once. The history check (share_history.py) cuts it.
"""

import asyncio
import signal
import sys


async def pump(reader, writer, delay, link_up):
    """Copies reader to writer, each chunk delay seconds after it was read,
    and nothing while the link is cut (link_up cleared)."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            await link_up.wait()
            if data is None:
                break
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            await link_up.wait()
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while True:
            await link_up.wait()
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((loop.time() + delay, data))
    finally:
        queue.put_nowait((loop.time() + delay, None))
        try:
            await sender
        except (ConnectionError, OSError):
            pass


async def serve(listen_port, target_port, delay):
    link_up = asyncio.Event()
    link_up.set()

    async def relay(client_reader, client_writer):
        await link_up.wait()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        for sock in (client_writer.get_extra_info("socket"), server_writer.get_extra_info("socket")):
            sock.setsockopt(6, 1, 1)  # TCP_NODELAY: the delay is ours alone
        await asyncio.gather(pump(client_reader, server_writer, delay, link_up),
                             pump(server_reader, client_writer, delay, link_up), return_exceptions=True)

    server = await asyncio.start_server(relay, "127.0.0.1", listen_port)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    loop.add_signal_handler(signal.SIGUSR1, link_up.clear)
    loop.add_signal_handler(signal.SIGUSR2, link_up.set)
    async with server:
        await stop.wait()
        link_up.set()  # nothing stays held back on the way out


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    asyncio.run(serve(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
