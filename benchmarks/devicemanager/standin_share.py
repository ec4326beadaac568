#!/usr/bin/env python3
"""Splits the time of OpenDevice(friendly name, scan), every device listed (the installation changed
before every call), between the platform stand-ins and the rest.

Profiles devicemanager_benchmark's friendly-name benchmark with perf (user-space samples with
DWARF call chains) and counts a sample as the stand-ins' when any frame of its chain is a function
of the platform library (libwinplat.so); every other sample is the device manager's own code, the
foundation library it uses, and the C++ runtime they call. It also names the platform and manager
functions that the most samples pass through.

Usage: standin_share.py BUILD_FOLDER   (a build without sanitizers, for instance RelWithDebInfo)
"""
import collections
import os
import subprocess
import sys
import tempfile


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return dict(zip(names, out.splitlines()))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    bench = os.path.join(build, "benchmarks/devicemanager/devicemanager_benchmark")
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "perf.data")
        subprocess.run(["perf", "record", "-q", "-e", "cpu-clock:u", "-F", "2000", "--call-graph", "dwarf,32768",
                        "-o", data, "--", bench, "--benchmark_filter=BM_OpenScanDeviceByFriendlyNameListing",
                        "--benchmark_min_time=3"], check=True, stdout=subprocess.DEVNULL)
        script = subprocess.run(["perf", "script", "-i", data, "--no-demangle", "-F", "ip,sym,dso"],
                                capture_output=True, text=True, check=True).stdout
    total = standin = 0
    inside = collections.Counter()   # platform functions, by samples passing through them
    manager = collections.Counter()  # manager functions, for the samples outside the platform
    chain = []

    def flush():
        nonlocal total, standin
        if not chain:
            return
        # Only the samples of the open itself: its chain passes through OpenDevice.
        if not any("OpenDevice" in name for name, _ in chain):
            chain.clear()
            return
        total += 1
        platform_frames = [name for name, dso in chain if dso.endswith("libwinplat.so")]
        if platform_frames:
            standin += 1
            inside[platform_frames[-1]] += 1  # the outermost stand-in call: what the manager asked for
        else:
            manager[chain[0][0]] += 1
        chain.clear()

    for line in script.splitlines():
        if not line.strip():
            flush()
            continue
        # "<ip> <symbol> (<dso>)"
        parts = line.split(None, 1)
        if len(parts) == 2:
            symbol, _, dso = parts[1].rpartition(" (")
            chain.append((symbol.split("+0x")[0].strip(), dso.rstrip(")")))
    flush()
    if total == 0:
        print("no samples of the open were taken")
        return 1
    names = demangle(list(inside) + list(manager))
    print(f"samples of OpenDevice(friendly name, scan): {total}")
    print(f"  inside the platform stand-ins: {100.0 * standin / total:.0f}%")
    print(f"  the manager's own code (with foundation and C++ runtime): {100.0 * (total - standin) / total:.0f}%")
    print("stand-in calls the manager makes, by share of all samples:")
    for name, count in inside.most_common(8):
        print(f"  {100.0 * count / total:5.1f}%  {names.get(name, name)[:110]}")
    print("hottest functions outside the stand-ins:")
    for name, count in manager.most_common(6):
        print(f"  {100.0 * count / total:5.1f}%  {names.get(name, name)[:110]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
