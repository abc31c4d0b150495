"""Whether a running process holds a text anywhere in its memory.

    mem_search.py PID TEXT

Reads every readable mapping of the process through /proc/PID/mem. Exits 0
when TEXT is found, or its tail past the first 16 bytes (which the
allocator overwrites with its own bookkeeping when a copy is freed without
being wiped: the rest of such a copy stays), 1 when neither is, 2 when the memory cannot be read (so
that "not found" is never a reading that failed)."""
import re
import sys


def main():
    pid, text = sys.argv[1], sys.argv[2].encode()
    # The part of a freed copy that glibc's free() leaves as it was.
    tail = text[16:] if len(text) > 24 else text
    regions = 0
    try:
        with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
            for line in maps:
                match = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+)", line)
                if not match or match.group(3)[0] != "r" or "[vvar]" in line or "[vsyscall]" in line:
                    continue
                start, end = int(match.group(1), 16), int(match.group(2), 16)
                try:
                    mem.seek(start)
                    data = mem.read(end - start)
                except OSError:
                    continue
                regions += 1
                if text in data or tail in data:
                    return 0
    except OSError as error:
        print(f"mem_search: {error}", file=sys.stderr)
        return 2
    if regions == 0:
        print(f"mem_search: no memory of {pid} could be read", file=sys.stderr)
        return 2
    return 1


if __name__ == "__main__":
    sys.exit(main())
