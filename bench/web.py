#!/usr/bin/python3
"""How fast the browser build is, in Chromium headless (a benchmark: it prints
figures and judges nothing):

- page load to the first frame that shows the logo, from a local server;
- the page's .wasm and .js compressed (gzip -9);
- a file crypted with a password in the page, nothing paced (--pace=none),
  against the native program headless on the same file (best of N);
- the recovery of a key disk's file in the page (all 8,640,000 key disks
  and the 256 passwords), with a worker for each core the browser reports
  and with the browser made to report one, against mirelok1-recover on one
  thread and on every core: the first search of a freshly loaded page (which
  starts the recovery's modules and workers) and the warm ones after it;
- the memory of the page's processes (Chromium's renderers, where the
  workers run: their private bytes) at load and after the first search.

    /usr/bin/python3 bench/web.py [--site build-web] [--native build/src/mirelok1]
                                  [--recover build/src/recover/mirelok1-recover]
                                  [--mib 100] [--repeats 3] [--loads 3] [--only recover]

Run it at a high priority, so that other work on the machine weighs less:
under the kernel's autogroup scheduling, nice alone only orders the
processes of one session, so give it a session of its own, for example
    setsid sh -c 'echo -10 > /proc/$$/autogroup; exec nice -n -10 python3 bench/web.py'
and say the load average with each figure.
"""
import argparse
import base64
import functools
import gzip
import http.server
import os
import statistics
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for a in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
              '--window-size=1280,900'):
        options.add_argument(a)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def wait(driver, script, timeout=600):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.01)
    raise SystemExit(f'bench: timed out on {script}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', default='build-web')
    parser.add_argument('--native', default='build/src/mirelok1')
    parser.add_argument('--recover', default='build/src/recover/mirelok1-recover')
    parser.add_argument('--mib', type=int, default=100)
    parser.add_argument('--repeats', type=int, default=3)
    parser.add_argument('--loads', type=int, default=3,
                        help='page loads for the first search of a page')
    parser.add_argument('--only', choices=('recover',), help='measure only the recovery')
    args = parser.parse_args()
    print(f'load average at start: {os.getloadavg()[0]:.1f}')

    for program in ('mirelok1', 'mirelok1-recover', 'mirelok1-recover-worker'):
        if not os.path.exists(os.path.join(args.site, f'{program}.wasm')):
            continue  # a build before the workers had a module of their own
        size = 0
        for name in (f'{program}.wasm', f'{program}.js'):
            with open(os.path.join(args.site, name), 'rb') as f:
                size += len(gzip.compress(f.read(), 9))
        print(f'{program}: .wasm + .js, gzip -9: {size / 1024:.0f} KiB')

    handler = functools.partial(QuietHandler, directory=args.site)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f'http://127.0.0.1:{server.server_address[1]}/'
    driver = browser()
    try:
        page = None
        if not args.only:
            loads = []
            for _ in range(args.repeats + 1):  # the first load fills the caches
                driver.get(url)
                loads.append(float(wait(driver, 'return document.body.dataset.firstLogoFrame')))
            print(f'page load to the first logo frame: best {min(loads[1:]):.0f} ms, '
                  f'first (cold) {loads[0]:.0f} ms')

            # The file is made in the page, as a picked file would be there.
            web = []
            for _ in range(args.repeats):
                driver.get(url)
                wait(driver, 'return document.body.dataset.state == "ready"')
                driver.execute_script('''
                  const data = new Uint8Array(arguments[0] * 1048576);
                  for (let i = 0, x = 1; i < data.length; ++i) {
                    x = (Math.imul(x, 1103515245) + 12345) | 0;
                    data[i] = x >>> 24;
                  }
                  window.benchStart = performance.now();
                  window.mirelok.start(['--mount=C:/c', '--pace=none', '--', 'DATA.BIN /PASSWORD:X'],
                                       [{ path: '/c/DATA.BIN', name: 'DATA.BIN', data }]);''', args.mib)
                # The first key wait comes after DONE!
                wait(driver, 'return document.body.dataset.keyWaits == "1"')
                web.append(driver.execute_script(
                    'return document.body.dataset.keyWaitAt - window.benchStart') / 1000)
                # The run must have crypted the file, not ended with a message.
                driver.execute_script('window.mirelok.current().push(32)')
                wait(driver, 'return document.body.dataset.state == "exit-0"')
                outputs = driver.execute_script(
                    'return window.mirelok.current().outputs.map((o) => o.data.length)')
                if outputs != [args.mib << 20]:
                    raise SystemExit(f'bench: the page did not crypt the file ({outputs})')
            page = min(web)

        # A letter crypted with a key disk made at a fixed clock, found in
        # the page as a dropped file is. Each page load gives the first
        # search of a page (the recovery's modules and workers start then)
        # and warm ones after it, in the same page, as for a user's many
        # files; with every core the browser reports, then with one.
        crypted = key_disk_letter(args.native)
        searches = {}
        memory = {}
        for cores in (None, 1):
            if cores:
                driver.execute_cdp_cmd('Emulation.setHardwareConcurrencyOverride',
                                       {'hardwareConcurrency': cores})
            firsts, warm, dragged = [], [], []
            for _ in range(args.loads):
                driver.get(url)
                wait(driver, 'return document.body.dataset.recover == "idle"')
                time.sleep(0.5)  # the page settled, as before a user picks a file
                at_load = renderers_private_bytes(driver)
                workers = driver.execute_script('return navigator.hardwareConcurrency')
                for i in range(args.repeats + 1):
                    (firsts if i == 0 else warm).append(recover_in_page(driver, crypted) / 1000)
                    if i == 0:
                        after = renderers_private_bytes(driver)
                memory.setdefault(workers, []).append((at_load, after))
                # The first search of a page where the file was dragged over
                # the panel a moment before it was dropped, which starts the
                # recovery then.
                driver.get(url)
                wait(driver, 'return document.body.dataset.recover == "idle"')
                time.sleep(0.5)
                driver.execute_script("document.getElementById('recover').dispatchEvent("
                                      "new DragEvent('dragenter', { bubbles: true }))")
                time.sleep(DragMoment)
                dragged.append(recover_in_page(driver, crypted) / 1000)
            searches[workers] = (firsts, warm, dragged)
    finally:
        driver.quit()
        server.shutdown()

    if page is not None:
        rows = [('page, --pace=none (virtual drive in memory)', page)]
        # On the disk, flushed as it goes; on tmpfs (no disk behind it) nothing
        # is flushed, as in the page.
        places = [('native headless (flushes to the disk)',
                   os.path.dirname(os.path.abspath(args.native)))]
        if os.path.isdir('/dev/shm') and os.access('/dev/shm', os.W_OK):
            places.append(('native headless on tmpfs (no flush)', '/dev/shm'))
        for label, place in places:
            with tempfile.TemporaryDirectory(dir=place) as d:
                path = os.path.join(d, 'DATA.BIN')
                with open(path, 'wb') as f:
                    f.write(os.urandom(args.mib << 20))
                best = None
                for _ in range(args.repeats):
                    t0 = time.monotonic()
                    subprocess.run([os.path.abspath(args.native), '--display=headless',
                                    'DATA.BIN', '/PASSWORD:X'], cwd=d, check=True,
                                   capture_output=True)
                    t = time.monotonic() - t0
                    best = t if best is None else min(best, t)
                rows.append((label, best))
        print(f'{args.mib} MiB crypted with a password, best of {args.repeats}:')
        for label, t in rows:
            print(f'  {label}: {t * 1000:.0f} ms, {args.mib / t:.0f} MiB/s, '
                  f'page/this {rows[0][1] and t / rows[0][1]:.2f}')

    rows = []
    for w, (firsts, warm, dragged) in searches.items():
        rows.append((f'page, {w} worker{"s" if w > 1 else ""}, warm (median of {len(warm)}; '
                     f'best {min(warm) * 1000:.0f} ms)', statistics.median(warm)))
        rows.append((f'page, {w} worker{"s" if w > 1 else ""}, first search of a page '
                     f'(median of {len(firsts)}; best {min(firsts) * 1000:.0f} ms)',
                     statistics.median(firsts)))
        rows.append((f'page, {w} worker{"s" if w > 1 else ""}, first search of a page, dragged '
                     f'over the panel {DragMoment:.1f} s before the drop (median of {len(dragged)})',
                     statistics.median(dragged)))
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'LETTER.TXT')
        with open(path, 'wb') as f:
            f.write(crypted)
        for label, threads in (('native, one thread', ['--threads=1']), ('native, every core', [])):
            best = None
            for _ in range(args.repeats):
                t0 = time.monotonic()
                subprocess.run([os.path.abspath(args.recover), *threads, path], check=True,
                               capture_output=True)
                t = time.monotonic() - t0
                best = t if best is None else min(best, t)
            rows.append((label, best))
    print(f'an 8 KiB file of a key disk recovered (the page restores it too; '
          f'native: best of {args.repeats}):')
    for label, t in rows:
        print(f'  {label}: {t * 1000:.0f} ms')
    print("the page's renderer processes, private memory (median of the loads):")
    for w, pairs in memory.items():
        load = statistics.median(a for a, _ in pairs) / 2**20
        after = statistics.median(b for _, b in pairs) / 2**20
        print(f'  {w} worker{"s" if w > 1 else ""}: at load {load:.0f} MiB, after the first '
              f'search {after:.0f} MiB (the recovery: {after - load:.0f} MiB)')
    print(f'load average at the end: {os.getloadavg()[0]:.1f}')


# How long before the drop a file dragged onto the Recover panel enters it.
DragMoment = 0.3


def recover_in_page(driver, crypted):
    """The time of one recovery in the page, in ms, from the start of the run
    (which starts the recovery's modules and workers on its first use) to its
    report."""
    driver.execute_script('''
      window.benchRecover = null;
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const t0 = performance.now();
      window.mirelok.runRecover('LETTER.TXT', bytes, () => {}).then((run) => {
        window.benchRecover = [performance.now() - t0, run.report.candidates[0].clock];
      });''', base64.b64encode(crypted).decode())
    ms, clock = wait(driver, 'return window.benchRecover')
    if clock != '13:45:30.25':
        raise SystemExit(f'bench: the page found {clock}, not the key disk')
    return ms


def renderers_private_bytes(driver):
    """The private bytes (resident, not shared) of the browser's renderer
    processes, where the page and its workers run."""
    total = 0
    for pid in descendants(driver.service.process.pid):
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                if b'--type=renderer' not in f.read():
                    continue
            with open(f'/proc/{pid}/smaps_rollup') as f:
                for line in f:
                    if line.startswith(('Private_Clean:', 'Private_Dirty:')):
                        total += int(line.split()[1]) * 1024
        except OSError:
            continue  # gone meanwhile
    return total


def descendants(pid):
    """Every process below `pid`."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def key_disk_letter(native):
    """A text of 8 KiB crypted natively with the key disk of 13:45:30.25."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, 'LETTER.TXT'), 'wb') as f:
            f.write(b''.join(b'Line %d of an old letter, kept on a floppy.\r\n' % i
                             for i in range(190)))
        for dos in (['--clock=13:45:30.25', '/CREATEKEY'], ['LETTER.TXT', '/KEY:A']):
            subprocess.run([os.path.abspath(native), '--display=headless', f'--mount=A:{d}', *dos],
                           cwd=d, check=True, capture_output=True)
        with open(os.path.join(d, 'LETTER.TXT'), 'rb') as f:
            return f.read()


if __name__ == '__main__':
    main()
