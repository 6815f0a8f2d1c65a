"""What the e2e, share and Wine tests share: processes found by PID in /proc
(processes.py), the notice texts they write and expect (notice_texts.py),
waiting, the unprivileged user, the buses, the X session and the program's
driver (desktop.py), the staff-room server on this machine (share_bed.py), and
Wine with the prefix the Windows tests share (wine.py).

A test script puts tests/ on its path first:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
"""
