"""What the e2e, share and Wine tests share: processes found by PID in /proc
(processes.py) and the notice texts they write and expect (notice_texts.py).
The desktop sessions and the program's driver are in tests/e2e/e2e_support.py.

A test script puts tests/ on its path first:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
"""
