#!/usr/bin/python3
"""The browser build in a real browser: Chromium headless, driven by Selenium,
on the built page served from 127.0.0.1. Each run in the page is checked
against what the native program makes of the same input.

    /usr/bin/python3 tests/web/test_web.py --site build-web --native build/src/mirelok1
"""
import argparse
import base64
import functools
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

SITE = NATIVE = SHOTS = AXE = None
TIMEOUT = 60


class RecordingHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the site and notes every request it is asked, on the server."""
    def log_message(self, *args):
        pass

    def send_head(self):
        self.server.asked.append(self.path)
        return super().send_head()


class CachingHandler(RecordingHandler):
    """A server that lets the browser keep its files for a minute."""
    def end_headers(self):
        self.send_header('Cache-Control', 'max-age=60')
        super().end_headers()


def serve(folder, port=0, handler=RecordingHandler):
    handler = functools.partial(handler, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    server.asked = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def chrome(mobile=False, width=390):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for a in ('--headless=new', '--disable-gpu', '--disable-dev-shm-usage',
              '--window-size=1280,900', '--force-device-scale-factor=1',
              '--disable-background-networking', '--disable-component-update', '--no-first-run'):
        options.add_argument(a)
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium does not start as root without it
    if mobile:
        # A phone: its screen, its pixel ratio, touch and a soft keyboard.
        options.add_experimental_option('mobileEmulation', {
            'deviceMetrics': {'width': width, 'height': 844, 'pixelRatio': 2, 'touch': True},
            'userAgent': 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 '
                         '(KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36'})
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    # Chromium's own temporary folders (its profile, its single-instance
    # lock) go to a folder of the run's, removed at its end.
    env = dict(os.environ, TMPDIR=BROWSER_TMP)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver', env=env), options=options)


def native(folder, *args, stdin=None):
    """Runs the native program headless in `folder`, with A: there too."""
    subprocess.run([NATIVE, '--display=headless', f'--mount=A:{folder}', *args], cwd=folder,
                   input=stdin, check=True, timeout=TIMEOUT, capture_output=True)


def native_crypt(data, *switches, options=(), key=None):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, 'DATA.BIN'), 'wb') as f:
            f.write(data)
        if key is not None:
            with open(os.path.join(d, 'MIRELOK.KEY'), 'wb') as f:
                f.write(key)
        native(d, *options, 'DATA.BIN', *switches)
        with open(os.path.join(d, 'DATA.BIN'), 'rb') as f:
            return f.read()


def png_rgb(path):
    return subprocess.run(['convert', path, '-depth', '8', 'rgb:-'], check=True,
                          capture_output=True).stdout


class Page(unittest.TestCase):
    mobile = False
    after_load = set()  # the site's files a test may load after the page
    width = 390  # a phone's, when mobile

    @classmethod
    def setUpClass(cls):
        cls.server = serve(SITE)
        cls.url = f'http://127.0.0.1:{cls.server.server_address[1]}/'
        cls.driver = chrome(cls.mobile, cls.width)
        # Every load fetches every file, so that each shows in the network log.
        cls.driver.execute_cdp_cmd('Network.enable', {})
        cls.driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='mirelok-web-')
        self.downloads = os.path.join(self.tmp, 'downloads')
        os.mkdir(self.downloads)
        self.driver.execute_cdp_cmd('Page.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': self.downloads})
        self.load()

    def load(self):
        self.driver.get(self.url)
        self.wait_state('ready')  # the banner, which takes no keys
        # The recovery module waits for its first use.
        self.wait_for(lambda: self.js('return document.body.dataset.recover') == 'idle',
                      'the recovery panel')
        self.wait_for(lambda: self.js('return document.body.dataset.offline'),
                      'the service worker')
        self.loaded = self.requests()
        self.loaded_from_server = self.server_log()

    def tearDown(self):
        # Whatever the test did, nothing went over the network after the load:
        # neither in the page's own log nor as seen by the server (the
        # browser's update check of the service worker, a fixed GET of
        # sw.js, aside).
        self.assertEqual([u for u in self.requests() if u[len(self.url):] not in self.after_load],
                         [], 'requests after the page had loaded')
        self.assertEqual([p for p in self.server_log() if p != '/sw.js'], [],
                         'requests that reached the server after the load')
        self.assertEqual(self.console_errors(), [])
        shutil.rmtree(self.tmp)

    def server_log(self):
        """The paths the server was asked for since the last call."""
        asked = list(self.server.asked)
        del self.server.asked[:len(asked)]
        return asked

    def axe_violations(self):
        """The serious and critical findings of axe-core on the page as it is."""
        if not self.js('return !!window.axe'):
            with open(AXE, encoding='utf-8') as f:
                self.js(f.read())
        return self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'axe.run(document).then((r) => done(r.violations.filter('
            '  (v) => v.impact === "serious" || v.impact === "critical").map('
            '  (v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)),'
            '  (e) => done([String(e)]));')

    def tap(self, element):
        """A finger's tap on the middle of `element`."""
        x, y = self.js('arguments[0].scrollIntoView({block: "center"});'
                       'const r = arguments[0].getBoundingClientRect();'
                       'return [r.x + r.width / 2, r.y + r.height / 2];', element)
        self.driver.execute_cdp_cmd('Input.dispatchTouchEvent', {
            'type': 'touchStart', 'touchPoints': [{'x': x, 'y': y}]})
        self.driver.execute_cdp_cmd('Input.dispatchTouchEvent', {
            'type': 'touchEnd', 'touchPoints': []})

    def console_errors(self):
        return [e['message'] for e in self.driver.get_log('browser') if e['level'] == 'SEVERE']

    def requests(self):
        """The network requests the browser logged since the last call."""
        urls = []
        for entry in self.driver.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] == 'Network.requestWillBeSent':
                url = message['params']['request']['url']
                if not url.startswith(('blob:', 'data:')):
                    urls.append(url)
        return urls

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.fail(f'timed out waiting for {what}; the page says: {self.status()}')

    def state(self):
        return self.js('return document.body.dataset.state')

    def wait_state(self, state, key_waits=None):
        def reached():
            if self.state() != state:
                return False
            return key_waits is None or self.js('return document.body.dataset.keyWaits') == str(
                key_waits)
        self.wait_for(reached, f'state {state} at key wait {key_waits}')

    def fixture(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def pick(self, element_id, path):
        self.driver.find_element(By.ID, element_id).send_keys(path)

    def choose(self, mode):
        self.driver.find_element(By.CSS_SELECTOR, f'input[name=mode][value={mode}]').click()

    def run_form(self):
        self.driver.find_element(By.ID, 'run').click()
        self.wait_for(lambda: self.state() != 'ready', 'the run to start')

    def type_keys(self, *keys):
        """Clicks the screen and types; a tuple is a chord, its first key held."""
        canvas = self.driver.find_element(By.ID, 'screen')
        chain = ActionChains(self.driver).move_to_element(canvas).click()
        for key in keys:
            if isinstance(key, tuple):
                chain.key_down(key[0]).send_keys(*key[1:]).key_up(key[0])
            else:
                chain.send_keys(key)
        chain.perform()

    def finish(self, message='DONE!', code=0):
        """Answers the final key wait, waits for the exit with the message's
        exit code and checks that the page tells the run's final message."""
        self.wait_state('key')
        self.type_keys(Keys.SPACE)
        self.wait_state(f'exit-{code}')
        self.assertIn(f'\u201c{message}\u201d', self.status())

    def status(self):
        return self.js('return document.getElementById("status").textContent')

    def download(self, name, results='results'):
        link = self.driver.find_element(By.XPATH, f'//*[@id="{results}"]//a[@download="{name}"]')
        link.click()
        path = os.path.join(self.downloads, name)
        self.wait_for(lambda: os.path.exists(path) and not os.path.exists(path + '.crdownload'),
                      f'the download of {name}')
        with open(path, 'rb') as f:
            return f.read()

    def offered(self):
        return [a.get_attribute('download')
                for a in self.driver.find_elements(By.CSS_SELECTOR, '#results a')]

    def offered_text(self, name):
        """What the page says of the file it offers as `name`."""
        return self.driver.find_element(
            By.XPATH, f'//*[@id="results"]/li[a[@download="{name}"]]').text

    def canvas_rgb(self):
        encoded = self.js('''
            const c = document.getElementById('screen');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const rgb = new Uint8Array(c.width * c.height * 3);
            for (let i = 0, j = 0; i < d.length; i += 4, j += 3) rgb.set(d.subarray(i, i + 3), j);
            let s = '';
            for (let i = 0; i < rgb.length; i += 0x8000)
              s += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
            return [c.width, c.height, btoa(s)];''')
        return encoded[0], encoded[1], base64.b64decode(encoded[2])


class Crypting(Page):
    data = random.Random(11).randbytes(2 * 16384 + 7000)  # two blocks and a part

    def test_password_runs_match_native(self):
        # Typed at the masked prompt, through the page's keyboard: a blank,
        # a lower-case letter, a code page 437 character, an extended key and
        # Ctrl+C (both dropped by the prompt) and a Backspace; or given in
        # the form, where the command line shows it masked.
        typed = ['Ab \u00e9', Keys.F1, 'x', Keys.BACKSPACE, 'y',
                 (Keys.CONTROL, 'c'), Keys.ENTER]
        cases = [('typed', typed, ['/PASSWORD:?', r'--keys=Ab \x82{F1}x\by\x03\r']),
                 ('password', 'Open-Sesame', ['/PASSWORD:Open-Sesame'])]
        for mode, keys, native_args in cases:
            with self.subTest(mode=mode):
                self.setUp_again()
                self.pick('file', self.fixture('My Letter.txt', self.data))
                self.choose(mode)
                if mode == 'password':
                    self.driver.find_element(By.ID, 'password').send_keys(keys)
                    command = self.driver.find_element(By.ID, 'command').get_attribute('value')
                    self.assertEqual(command, 'MIRELOK1 My_Letter.txt /PASSWORD:***********')
                    if SHOTS:
                        self.driver.save_screenshot(os.path.join(SHOTS, 'screen-web.png'))
                self.run_form()
                if mode == 'typed':
                    self.wait_state('key', 1)  # the prompt
                    self.type_keys(*keys)
                self.finish()
                self.assertEqual(self.offered(), ['My Letter.txt'])
                crypted = self.download('My Letter.txt')
                options = [a for a in native_args if a.startswith('--')]
                switches = [a for a in native_args if not a.startswith('--')]
                self.assertEqual(crypted, native_crypt(self.data, *switches, options=options))
                self.assertNotEqual(crypted, self.data)

    def setUp_again(self):
        self.tearDown()
        self.setUp()

    def test_key_disk_at_fixed_clock_then_crypt_and_wipe(self):
        self.choose('create')
        self.driver.find_element(By.ID, 'clock').send_keys('12:34:56.78')
        self.run_form()
        self.finish()
        key = self.download('MIRELOK.KEY')
        with tempfile.TemporaryDirectory() as d:
            native(d, '--clock=12:34:56.78', '/CREATEKEY')
            with open(os.path.join(d, 'MIRELOK.KEY'), 'rb') as f:
                self.assertEqual(key, f.read())

        self.load()
        self.pick('file', self.fixture('report.doc', self.data))
        self.pick('key-file', os.path.join(self.downloads, 'MIRELOK.KEY'))
        self.driver.find_element(By.ID, 'wipe').click()
        self.assertEqual(self.driver.find_element(By.ID, 'command').get_attribute('value'),
                         'MIRELOK1 report.doc /KEY:A /WIPEKEY')
        os.rename(os.path.join(self.downloads, 'MIRELOK.KEY'), os.path.join(self.tmp, 'KEY'))
        self.run_form()
        self.finish()
        self.assertEqual(sorted(self.offered()), ['MIRELOK.KEY', 'report.doc'])
        # The page says what happened to the files on the device: nothing;
        # the next run works on the picked file again.
        self.assertIn('your file on this device is unchanged: save this crypted copy',
                      self.offered_text('report.doc'))
        self.assertIn('the key file on your disk was not wiped: delete it yourself',
                      self.offered_text('MIRELOK.KEY'))
        self.assertIn(f'Run works on report.doc as picked ({len(self.data):,} bytes)',
                      self.driver.find_element(By.ID, 'run-on').text)
        self.assertEqual(self.download('report.doc'), native_crypt(self.data, '/KEY:A', key=key))
        self.assertEqual(self.download('MIRELOK.KEY'), bytes(len(key)))

    def test_failures_are_reported(self):
        # A wrong host option stops the run before it starts; a key disk
        # with no key file on it is the program's own message. Neither
        # offers a file.
        self.choose('create')
        self.driver.find_element(By.ID, 'clock').send_keys('24:00:00.00')
        self.run_form()
        self.wait_state('exit-2')
        self.assertIn('--clock: expected HH:MM:SS.hh', self.status())
        self.assertEqual(self.offered(), [])

        self.driver.find_element(By.ID, 'clock').clear()
        self.pick('file', self.fixture('a.bin', self.data))
        self.choose('key')
        # An edited command line runs as it is, key file or not.
        self.driver.find_element(By.ID, 'command').send_keys(' ')
        self.run_form()
        self.finish('KEY IN A: NOT FOUND!', 5)
        self.assertEqual(self.offered(), [])

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def run_enabled(self):
        return (self.driver.find_element(By.ID, 'run').is_enabled(),
                self.driver.find_element(By.ID, 'run-hint').text)

    def test_run_only_when_the_command_can_run(self):
        # Nothing waits at load, and Run waits for what the command needs.
        self.assertTrue(self.status().startswith('Ready'), self.status())
        enabled, hint = self.run_enabled()
        self.assertFalse(enabled)
        self.assertIn('Pick the file', hint)
        self.pick('file', self.fixture('a.bin', self.data))
        self.assertEqual(self.run_enabled(), (True, ''))
        # A file dropped after one was picked: the file field names it too.
        self.js('''
            const transfer = new DataTransfer();
            transfer.items.add(new File([new Uint8Array(5)], 'dropped.bin'));
            document.getElementById('drop').dispatchEvent(
              new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));''')
        self.wait_for(lambda: 'dropped.bin (5 bytes)' in self.text('file-name'), 'the drop')
        self.assertEqual(self.js('return document.getElementById("file").files[0].name'),
                         'dropped.bin')
        self.choose('key')
        self.assertFalse(self.run_enabled()[0])
        self.choose('create')
        self.assertTrue(self.run_enabled()[0])
        # A clock that is not HH:MM:SS.hh stops Run only where it is used,
        # and the field says what is wrong with it.
        clock = self.driver.find_element(By.ID, 'clock')
        clock.send_keys('9:15')
        enabled, hint = self.run_enabled()
        self.assertFalse(enabled)
        self.assertIn('Mend the clock', hint)
        self.assertIn('\u201c9:15\u201d is not HH:MM:SS.hh',
                      self.driver.find_element(By.ID, 'clock-hint').text)
        self.choose('typed')
        self.assertEqual(self.run_enabled(), (True, ''))
        self.assertEqual(self.driver.find_element(By.ID, 'clock-hint').text, '')
        self.assertNotIn('--clock=9:15', self.js('return window.mirelok.commandArguments()'))
        clock.clear()
        # The command line cannot carry a blank: such a password is refused,
        # with the way to type it instead.
        self.choose('password')
        self.driver.find_element(By.ID, 'password').send_keys('open sesame')
        enabled, hint = self.run_enabled()
        self.assertFalse(enabled)
        self.assertIn('Password typed on the screen', hint)

    def test_break_says_how_far_the_run_got(self):
        # Ctrl+Break at the prompt: the file stays as it was.
        self.pick('file', self.fixture('a.bin', self.data))
        self.run_form()
        self.wait_state('key', 1)
        self.type_keys((Keys.CONTROL, Keys.PAUSE))
        self.wait_state('exit-255')
        self.assertIn('a.bin is as it was', self.status())
        self.assertEqual(self.offered(), [])

        # The Break button at the last key wait, after DONE!: all crypted.
        self.choose('password')
        self.driver.find_element(By.ID, 'password').send_keys('X')
        self.run_form()
        self.wait_state('key', 1)
        self.driver.find_element(By.ID, 'stop').click()
        self.wait_state('exit-255')
        self.assertIn(f'after \u201cDONE!\u201d (exit code 255): all {len(self.data):,} bytes of '
                      'a.bin were crypted', self.status())
        self.assertEqual(self.download('a.bin'), native_crypt(self.data, '/PASSWORD:X'))
        os.remove(os.path.join(self.downloads, 'a.bin'))

        # A break while the blocks are crypted one a frame: the page says
        # how much was crypted, and the download is that and the rest as it
        # was, wherever the break came.
        big = random.Random(3).randbytes(64 * 16384 + 100)
        self.pick('file', self.fixture('big.bin', big))
        self.driver.find_element(By.CSS_SELECTOR, '#pace option[value=vga]').click()
        self.run_form()
        time.sleep(1.4)  # the fade-in, then some blocks
        self.driver.find_element(By.ID, 'stop').click()
        self.wait_state('exit-255')
        said = self.status()
        crypted = native_crypt(big, '/PASSWORD:X')
        if 'big.bin is as it was' in said:
            done = 0
        elif 'all ' in said:
            done = len(big)
        else:
            done = int(re.search(r'the first ([\d,]+) bytes of big.bin were crypted', said)[1]
                       .replace(',', ''))
            self.assertIn(f'the other {len(big) - done:,} bytes are as they were', said)
        self.assertEqual(done % 16384 if done < len(big) else 0, 0)
        if done:
            self.assertEqual(self.download('big.bin'), crypted[:done] + big[done:])


def letter(lines=120):
    """A plain text of a few KiB with CR LF, as an old letter is."""
    rng = random.Random(9)
    words = ('the', 'of', 'and', 'to', 'in', 'a', 'is', 'that', 'for', 'it', 'as', 'with', 'was',
             'on', 'be', 'at', 'by', 'this', 'had', 'not', 'are', 'but', 'from', 'or', 'have',
             'invoice', 'Dear', 'Sir', 'shipment', 'March', '1994', 'regards')
    return b''.join(' '.join(rng.choice(words) for _ in range(9)).encode() + b'.\r\n'
                    for _ in range(lines))


class Recovery(Page):
    """The recovery panel finds the key of a file crypted by the native
    program, restores it byte for byte and puts the key into the form."""
    # The recovery's module and workers, loaded on its first use.
    after_load = {'mirelok1-recover.wasm', 'recover_worker.js', 'mirelok1-recover.js',
                  'mirelok1-recover-worker.wasm', 'mirelok1-recover-worker.js'}
    data = letter()

    def drop_on_recover(self, name, data):
        self.js('''
            const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], arguments[0]));
            document.getElementById('recover-drop').dispatchEvent(
              new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));''',
            name, base64.b64encode(data).decode())

    def rows(self):
        return self.js('return [...document.querySelectorAll("#recover-rows tr")].map('
                       '(r) => [...r.cells].map((c) => c.textContent))')

    def search(self, name, crypted, drop):
        rows = len(self.rows())
        if drop:
            self.drop_on_recover(name, crypted)
        else:
            self.pick('recover-file', self.fixture(name, crypted))
        self.wait_for(lambda: len(self.rows()) > rows, 'the search to end')
        return self.js('return document.body.dataset.recover')

    def recover(self, name, crypted, drop):
        self.assertEqual(self.search(name, crypted, drop), 'found',
                         self.js('return document.getElementById("recover-status").textContent'))
        text = {field: self.driver.find_element(By.ID, f'recover-{field}').text
                for field in ('verdict', 'key', 'runner-up', 'preview')}
        self.assertRegex(text['runner-up'], r'\d bits behind$')
        head = self.data[:48].decode().replace('\r', '\\r').replace('\n', '\\n')
        self.assertEqual(text['preview'], f'"{head}"...')
        if SHOTS and drop:
            panel = self.driver.find_element(By.ID, 'recover')
            self.js('arguments[0].scrollIntoView()', panel)
            panel.screenshot(os.path.join(SHOTS, 'recover-web.png'))
        stem, ext = os.path.splitext(name)
        restored = self.download(f'{stem}-restored{ext}', 'recover-table')
        self.assertEqual(restored, self.data)
        self.driver.find_element(By.ID, 'recover-use').click()
        return text

    def test_password_found_restored_and_put_in_the_form(self):
        crypted = native_crypt(self.data, '/PASSWORD:Rosebud')
        text = self.recover('notes.txt', crypted, drop=True)
        seed = functools.reduce(lambda a, b: a ^ b, b'ROSEBUD')
        self.assertEqual(text['verdict'], f'found: password seed {seed}')
        self.assertEqual(functools.reduce(lambda a, b: a ^ b, text['key'].upper().encode(), 0),
                         seed)
        # The form now restores the crypted file with that password.
        command = self.driver.find_element(By.ID, 'command').get_attribute('value')
        self.assertEqual(command, f'MIRELOK1 notes.txt /PASSWORD:{"*" * len(text["key"])}')
        self.run_form()
        self.finish()
        self.assertEqual(self.download('notes.txt'), self.data)

    def test_key_disk_found_at_its_clock(self):
        with tempfile.TemporaryDirectory() as d:
            native(d, '--clock=07:08:09.10', '/CREATEKEY')
            with open(os.path.join(d, 'MIRELOK.KEY'), 'rb') as f:
                key = f.read()
        crypted = native_crypt(self.data, '/KEY:A', key=key)
        text = self.recover('LEDGER.TXT', crypted, drop=False)
        self.assertEqual((text['verdict'], text['key']),
                         ('found: key disk made at 07:08:09.10', '07:08:09.10'))
        self.assertEqual(self.driver.find_element(By.ID, 'clock').get_attribute('value'),
                         '07:08:09.10')
        self.assertEqual(self.driver.find_element(By.ID, 'command').get_attribute('value'),
                         'MIRELOK1 /CREATEKEY')


    def test_random_data_gives_no_key_and_no_file(self):
        self.assertEqual(self.search('NOISE.BIN', random.Random(5).randbytes(4096), drop=True),
                         'none')
        self.assertEqual(self.driver.find_element(By.ID, 'recover-verdict').text, 'no key found')
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#recover-table a'), [])
        self.assertEqual(self.rows(), [['NOISE.BIN', 'no key found', 'none: no key found']])
        self.assertFalse(self.driver.find_element(By.ID, 'recover-use').is_displayed())


    def test_a_folder_of_files_each_restored_and_zipped(self):
        # A folder: two letters crypted with one password (the second is
        # found with the key of the first, tried first), one with a key
        # disk, and noise. Every restored copy is offered, and all of them
        # in one archive under the names of the files.
        with tempfile.TemporaryDirectory() as d:
            native(d, '--clock=23:59:59.99', '/CREATEKEY')
            with open(os.path.join(d, 'MIRELOK.KEY'), 'rb') as f:
                key = f.read()
        other = letter(60)
        folder = os.path.join(self.tmp, 'DISK')
        os.mkdir(folder)
        files = {'A.TXT': (self.data, native_crypt(self.data, '/PASSWORD:Tulip')),
                 'B.TXT': (other, native_crypt(other, '/PASSWORD:Tulip')),
                 'C.TXT': (self.data, native_crypt(self.data, '/KEY:A', key=key)),
                 'D.BIN': (None, random.Random(4).randbytes(3000))}
        for name, (_, crypted) in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(crypted)
        self.pick('recover-folder', folder)
        self.wait_for(lambda: len(self.rows()) == 4, 'four verdicts')
        rows = sorted(self.rows())
        self.assertEqual([r[0] for r in rows], ['DISK/A.TXT', 'DISK/B.TXT', 'DISK/C.TXT',
                                                'DISK/D.BIN'])
        password = rows[0][1]
        self.assertRegex(password, r'^found: any password of this seed, such as \S+$')
        self.assertEqual(rows[1][1], password)
        self.assertEqual(rows[2][1], 'found: key disk made at 23:59:59.99')
        self.assertEqual(rows[3][1:], ['no key found', 'none: no key found'])
        # The second file of the password was found by the first's key.
        b = self.driver.find_element(By.XPATH, '//tr[td/button="DISK/B.TXT"]//button')
        b.click()
        self.assertEqual(self.driver.find_element(By.ID, 'recover-runner-up').text,
                         'none (only the keys found for earlier files were tried)')
        self.assertEqual(self.download('B-restored.TXT', 'recover-table'), other)
        self.driver.find_element(By.ID, 'recover-zip').click()
        path = os.path.join(self.downloads, 'MIRELOK1-restored.zip')
        self.wait_for(lambda: os.path.exists(path) and not os.path.exists(path + '.crdownload'),
                      'the archive')
        with zipfile.ZipFile(path) as z:
            self.assertEqual(sorted(z.namelist()), ['DISK/A.TXT', 'DISK/B.TXT', 'DISK/C.TXT'])
            for name in ('A.TXT', 'B.TXT', 'C.TXT'):
                self.assertEqual(z.read(f'DISK/{name}'), files[name][0])
        self.assertEqual(self.axe_violations(), [])

    def test_every_file_left_out_of_the_archive_says_why(self):
        # A torn file (its run broken off in noise, so its tail may be
        # crypted or plain), a key disk, noise, and a letter whose last
        # block is one byte (no evidence: taken as crypted, and said so).
        with tempfile.TemporaryDirectory() as d:
            native(d, '/CREATEKEY')
            with open(os.path.join(d, 'MIRELOK.KEY'), 'rb') as f:
                key = f.read()
        torn = self.data[:4096] + random.Random(3).randbytes(60000)
        stop = 4096 + 16384
        tail = letter(450)[:16385]
        folder = os.path.join(self.tmp, 'OLD')
        os.mkdir(folder)
        files = {'MIRELOK.KEY': key, 'NOISE.BIN': random.Random(4).randbytes(3000),
                 'TAIL.TXT': native_crypt(tail, '/PASSWORD:Tulip'),
                 'TORN.TXT': native_crypt(torn, '/PASSWORD:Tulip')[:stop] + torn[stop:]}
        for name, data in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        self.pick('recover-folder', folder)
        self.wait_for(lambda: len(self.rows()) == 4, 'four verdicts')
        rows = {r[0]: r[1:] for r in self.rows()}
        self.assertEqual(rows['OLD/MIRELOK.KEY'], ['a key disk itself, not a crypted file',
                                                   'none: a key disk is not restored'])
        self.assertEqual(rows['OLD/NOISE.BIN'], ['no key found', 'none: no key found'])
        self.assertRegex(rows['OLD/TAIL.TXT'][0], r'; byte 16384 \(the last block\) taken as '
                         r'crypted, having no evidence of their own, as every block before them was$')
        self.assertEqual(rows['OLD/TAIL.TXT'][1], 'TAIL-restored.TXT (16,385 bytes)')
        self.assertEqual(rows['OLD/TORN.TXT'][1],
                         'none: bytes 4096 to 64095 may be crypted or plain Restore anyway')
        # The torn file's status offers the page's own choice, with no
        # command-line option and no path of the page's virtual drive.
        self.driver.find_element(By.XPATH, '//tr[td/button="OLD/TORN.TXT"]//button').click()
        said = self.driver.find_element(By.ID, 'recover-status').text
        self.assertIn('bytes 4096 to 64095 may be crypted or plain', said)
        self.assertNotRegex(said, r'--|/out/|/in/')
        self.assertEqual(self.download('TAIL-restored.TXT', 'recover-table'), tail)
        self.driver.find_element(By.XPATH, '//button[text()="Restore anyway"]').click()
        self.wait_for(lambda: self.rows()[-1][2].startswith('TORN-restored.TXT'), 'the copy')
        said = self.driver.find_element(By.ID, 'recover-status').text
        self.assertIn('bytes 4096 to 64095 were undecided and are taken as crypted', said)
        self.assertNotRegex(said, r'--|/out/|/in/')
        copy = self.download('TORN-restored.TXT', 'recover-table')
        self.assertEqual(copy[:4096], torn[:4096])
        self.assertEqual(len(copy), len(torn))
        self.assertEqual(self.axe_violations(), [])

    def test_cancel_stops_the_search_and_the_next_one_runs(self):
        # Noise has no key: its search runs through the whole key space on
        # the workers, on one of them long enough to be cancelled halfway.
        self.driver.execute_cdp_cmd('Emulation.setHardwareConcurrencyOverride',
                                    {'hardwareConcurrency': 1})
        try:
            self.drop_on_recover('NOISE.BIN', random.Random(6).randbytes(8192))
            self.wait_for(
                lambda: self.js('return document.getElementById("recover-progress").value') > 0,
                'the search to start')
            cancel = self.driver.find_element(By.ID, 'recover-cancel')
            cancel.click()
        finally:
            self.driver.execute_cdp_cmd('Emulation.setHardwareConcurrencyOverride',
                                        {'hardwareConcurrency': os.cpu_count()})
        self.wait_for(lambda: self.js('return document.body.dataset.recover') == 'cancelled',
                      'the search to be cancelled')
        self.assertEqual(self.rows(), [['NOISE.BIN', 'search cancelled', 'none: cancelled']])
        self.assertEqual(self.driver.find_element(By.ID, 'recover-status').text,
                         'Cancelled: the search of NOISE.BIN was stopped. Pick the files again to '
                         'search them.')
        self.assertFalse(cancel.is_displayed())
        self.assertFalse(self.driver.find_element(By.ID, 'recover-progress').is_displayed())
        # The next search, on new workers, finds and restores as ever.
        self.recover('notes.txt', native_crypt(self.data, '/PASSWORD:Rosebud'), drop=True)
        self.assertEqual(len(self.rows()), 2)



class RecoveryWithoutWorkers(Page):
    """A browser without Web Workers: the search runs on the page's thread
    in slices, and the page keeps answering."""
    after_load = Recovery.after_load - {'recover_worker.js'}
    drop_on_recover = Recovery.drop_on_recover
    rows = Recovery.rows
    data = Recovery.data

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                   {'source': 'delete window.Worker;'})

    def progress(self):
        return self.js('return document.getElementById("recover-progress").value')

    def test_the_page_answers_while_it_searches(self):
        with tempfile.TemporaryDirectory() as d:
            native(d, '--clock=21:43:05.67', '/CREATEKEY')
            with open(os.path.join(d, 'MIRELOK.KEY'), 'rb') as f:
                key = f.read()
        # A timer notes each share of the search it sees, and a click notes
        # what the search was doing when it was taken: one long task would
        # let neither run until it had ended.
        self.js('''
            window.seen = new Set();
            setInterval(() => {
              const share = document.getElementById('recover-progress').value;
              if (share > 0 && share < 1) seen.add(share);
            }, 10);
            document.querySelector('input[name=mode][value=help]').addEventListener('click', () => {
              window.clickedDuring = [document.body.dataset.recover,
                document.getElementById('recover-progress').value];
            });''')
        self.assertFalse(self.js('return "Worker" in window'))
        # The click is the mouse's own, at the place of the choice, as a
        # person would give it while the search runs.
        x, y = self.js('const e = document.querySelector("input[name=mode][value=help]");'
                       'e.scrollIntoView({block: "center"});'
                       'const r = e.getBoundingClientRect();'
                       'return [r.x + r.width / 2, r.y + r.height / 2];')
        self.drop_on_recover('LEDGER.TXT', native_crypt(self.data, '/KEY:A', key=key))
        self.wait_for(lambda: self.progress() > 0, 'the search to start')
        for event in ('mousePressed', 'mouseReleased'):
            self.driver.execute_cdp_cmd('Input.dispatchMouseEvent', {
                'type': event, 'x': x, 'y': y, 'button': 'left', 'clickCount': 1})
        self.wait_for(lambda: self.rows(), 'the search to end')
        state, share = self.js('return window.clickedDuring')
        self.assertEqual(state, 'running')
        self.assertLess(share, 1)
        self.assertGreaterEqual(self.js('return window.seen.size'), 3)
        self.assertEqual(self.js('return document.body.dataset.recover'), 'found')
        self.assertEqual(self.driver.find_element(By.ID, 'recover-key').text, '21:43:05.67')
        self.assertEqual(self.download('LEDGER-restored.TXT', 'recover-table'), self.data)

    def test_cancel_stops_the_slices(self):
        self.drop_on_recover('NOISE.BIN', random.Random(6).randbytes(8192))
        self.wait_for(lambda: self.progress() > 0, 'the search to start')
        self.driver.find_element(By.ID, 'recover-cancel').click()
        self.wait_for(lambda: self.js('return document.body.dataset.recover') == 'cancelled',
                      'the search to be cancelled')
        self.assertEqual(self.rows(), [['NOISE.BIN', 'search cancelled', 'none: cancelled']])
        # No slice runs after the cancel: the bar stays where it stopped
        # while the page's timers run on.
        stopped = self.progress()
        self.driver.execute_async_script('setTimeout(arguments[arguments.length - 1], 300)')
        self.assertEqual(self.progress(), stopped)
        self.assertLess(stopped, 1)
        # The next search runs as ever.
        self.drop_on_recover('notes.txt', native_crypt(self.data, '/PASSWORD:Rosebud'))
        self.wait_for(lambda: len(self.rows()) == 2, 'the next search to end')
        self.assertEqual(self.js('return document.body.dataset.recover'), 'found')


class Screens(Page):
    def test_canvas_matches_native_screenshot(self):
        # The logo after its fade-in (the banner), and the text-mode help
        # screen, at their first key wait.
        for name, switches in (('banner', []), ('help', ['/?'])):
            with self.subTest(screen=name):
                if switches:
                    self.choose('help')
                    self.run_form()
                    self.wait_state('key', 1)
                width, height, web = self.canvas_rgb()
                with tempfile.TemporaryDirectory() as d:
                    native(d, '--screenshot=shot%d.png', *switches)
                    shot = png_rgb(os.path.join(d, 'shot1.png'))
                self.assertEqual((width, height), (320, 200) if name == 'banner' else (720, 400))
                self.assertTrue(web == shot, f'the {name} screen differs from the native one')

    def test_pace_menu_whole_at_desktop_widths(self):
        # The Pace menu at the common laptop and desktop window sizes: as
        # wide as its longest choice (a narrower one cuts the chosen text
        # off) and inside the form and the window.
        try:
            for width, height in ((1366, 768), (1280, 800), (1440, 900), (1920, 1080)):
                with self.subTest(width=width):
                    self.driver.set_window_size(width, height)
                    self.wait_for(lambda: self.js('return innerWidth') == width, 'the new size')
                    box = self.js('''
                        const pace = document.getElementById('pace');
                        const whole = pace.cloneNode(true);
                        whole.removeAttribute('id');
                        whole.style.cssText = 'position: absolute; max-width: none';
                        document.body.append(whole);
                        const natural = whole.getBoundingClientRect().width;
                        whole.remove();
                        const r = pace.getBoundingClientRect();
                        const form = document.getElementById('form').getBoundingClientRect();
                        return {natural, left: r.left, right: r.right, width: r.width,
                                formLeft: form.left, formRight: form.right,
                                window: document.documentElement.clientWidth};''')
                    self.assertGreaterEqual(box['width'], box['natural'], box)
                    self.assertGreaterEqual(box['left'], box['formLeft'], box)
                    self.assertLessEqual(box['right'], min(box['formRight'], box['window']), box)
        finally:
            self.driver.set_window_size(1280, 900)

    def test_page_loads_only_its_own_files(self):
        self.assertTrue(all(url.startswith(self.url) for url in self.loaded), self.loaded)
        # The recovery's WebAssembly and workers wait for its first use.
        self.assertFalse({self.url + 'mirelok1-recover.wasm', self.url + 'recover_worker.js',
                          self.url + 'mirelok1-recover-worker.wasm'} & set(self.loaded), self.loaded)
        site = {'/' + name for name in os.listdir(SITE)} | {'/'}
        self.assertLessEqual(set(self.loaded_from_server), site)

    def test_no_inline_script_runs(self):
        # The page, its workers and its offline use run under the page's
        # Content-Security-Policy (every test fails on a console error, a
        # refusal included); a script put into the page is refused.
        self.js('const s = document.createElement("script");'
                's.textContent = "window.injected = 1"; document.body.append(s);')
        self.assertIsNone(self.js('return window.injected'))
        self.assertTrue(any('Content Security Policy' in e for e in self.console_errors()))

    def test_accessible_and_reached_by_the_keyboard(self):
        self.assertEqual(self.axe_violations(), [])
        self.pick('file', self.fixture('a.bin', b'x' * 100))
        reached = set()
        self.js('document.activeElement.blur()')
        for _ in range(40):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            reached.add(self.js('return document.activeElement.id || document.activeElement.name'))
        self.assertLessEqual({'keys', 'file', 'mode', 'password', 'key-file', 'clock', 'pace',
                              'command', 'run', 'recover-file', 'recover-folder'}, reached)
        # Typing on the screen works from the keyboard alone: its field
        # takes the keys once Tab has reached it.
        self.run_form()
        self.wait_state('key', 1)
        self.assertEqual(self.axe_violations(), [])
        self.js('document.getElementById("keys").focus()')
        ActionChains(self.driver).send_keys('k', Keys.ENTER).perform()
        # The Enter may come while the prompt still waits or already queued
        # behind the k, so the count of waits varies: wait for the last one.
        self.wait_for(lambda: self.state() == 'key' and '“DONE!”' in self.status(),
                      'the key wait after “DONE!”')
        ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        self.wait_state('exit-0')
        self.assertEqual(self.download('a.bin'),
                         native_crypt(b'x' * 100, '/PASSWORD:?', options=[r'--keys=k\r']))


class LoadFailures(Page):
    """What the page says when a part of it cannot run, in plain words."""

    def load_with(self, script, ready):
        """Loads the page with `script` run before its own, and waits for
        `ready`; the page is loaded as it is afterwards."""
        added = self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                            {'source': script})['identifier']
        try:
            self.driver.get(self.url)
            self.wait_for(ready, 'the page to say what is wrong')
        finally:
            self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument',
                                        {'identifier': added})

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def test_missing_parts_are_named(self):
        # A browser without WebAssembly or without its SIMD, a script that
        # did not load: the page names what is missing and what to do,
        # and Run says the same instead of waiting for a load.
        hide = 'Object.defineProperty(window, "{}", {{ get() {{}}, set() {{}} }});'
        cases = [('delete window.WebAssembly;', 'status', 'it has no WebAssembly'),
                 ('WebAssembly.validate = () => false;', 'status', 'its WebAssembly lacks SIMD'),
                 (hide.format('createMirelok'), 'status', 'mirelok1.js did not load'),
                 (hide.format('createMirelokRecover'), 'recover-status',
                  'mirelok1-recover.js did not load')]
        for script, where, said in cases:
            with self.subTest(said=said):
                self.load_with(script, lambda: said in self.text(where))
                self.assertNotIn('Error', self.text(where))
                if where == 'status':
                    self.assertFalse(self.driver.find_element(By.ID, 'run').is_enabled())
                    self.assertNotIn('still loading', self.text('run-hint'))
                if 'WebAssembly' in said:
                    self.assertIn('Firefox 89', self.text('status'))
        self.load()

    def test_a_module_that_did_not_load_is_named(self):
        # One of the page's modules missing: none of them runs, and the
        # page's classic script says so instead of "Loading…".
        self.driver.execute_cdp_cmd('Network.setBlockedURLs', {'urls': ['*/screen.js']})
        try:
            self.driver.get(self.url)
            self.wait_for(lambda: 'did not load' in self.text('status'), 'the page to say so')
            self.assertEqual(self.text('status'), 'The page’s scripts did not load: reload the page.')
            self.assertFalse(self.driver.find_element(By.ID, 'run').is_enabled())
        finally:
            self.driver.execute_cdp_cmd('Network.setBlockedURLs', {'urls': []})
        self.assertTrue(all('screen.js' in e for e in self.console_errors()))
        self.requests()
        self.server_log()
        self.load()

    def test_without_javascript_the_page_says_so(self):
        self.driver.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': True})
        try:
            self.driver.get(self.url)
            self.assertIn('This page needs JavaScript',
                          self.driver.find_element(By.TAG_NAME, 'form').text)
        finally:
            self.driver.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': False})
        self.load()


class Phone(Page):
    """The page on a phone: a finger and a soft keyboard."""
    mobile = True

    def test_typed_password_with_a_soft_keyboard(self):
        data = letter(40)
        self.pick('file', self.fixture('LETTER.TXT', data))
        # Nothing is wider than the phone's screen.
        self.assertLessEqual(self.js('return document.documentElement.scrollWidth'),
                             self.js('return window.innerWidth'))
        self.tap(self.driver.find_element(By.ID, 'run'))
        self.wait_state('key', 1)
        # A tap on the screen brings up the keyboard (its field has the
        # focus); a soft keyboard sends text, not key codes.
        self.tap(self.driver.find_element(By.ID, 'screen'))
        self.assertEqual(self.js('return document.activeElement.id'), 'keys')
        self.driver.execute_cdp_cmd('Input.insertText', {'text': 'Abx'})
        self.tap(self.driver.find_element(By.CSS_SELECTOR, 'button[data-key=backspace]'))
        self.driver.execute_cdp_cmd('Input.insertText', {'text': ' \u00e9'})
        self.assertEqual(self.js('return document.activeElement.id'), 'keys')
        if SHOTS:
            self.js('window.scrollTo(0, 0)')
            self.driver.save_screenshot(os.path.join(SHOTS, 'screen-phone.png'))
        self.tap(self.driver.find_element(By.CSS_SELECTOR, 'button[data-key=enter]'))
        self.wait_for(lambda: self.state() == 'key' and 'DONE!' in self.status(), 'DONE!')
        self.tap(self.driver.find_element(By.CSS_SELECTOR, 'button[data-key=enter]'))
        self.wait_state('exit-0')
        self.assertEqual(self.download('LETTER.TXT'),
                         native_crypt(data, '/PASSWORD:?', options=[r'--keys=Abx\b \x82\r']))
        self.assertEqual(self.axe_violations(), [])


class PhoneScreen(Page):
    """The screen on phones of 390 and 320 pixels: in view once a run
    starts, nearly as wide as the phone, its pixels not smoothed."""
    mobile = True

    def check_screen(self, name):
        rect = self.js('const r = document.getElementById("screen").getBoundingClientRect();'
                       'return [r.top, r.bottom, r.width, innerWidth, innerHeight];')
        top, bottom, width, view_width, view_height = rect
        self.assertGreaterEqual(top, 0, f'{name}: the screen is above the view')
        self.assertLessEqual(bottom, view_height, f'{name}: the screen is below the view')
        self.assertGreaterEqual(width, 0.9 * view_width, f'{name}: the screen is too narrow')
        # Nearest-neighbour: the picture on the phone holds only colours of
        # the canvas, none blended between two.
        shot = os.path.join(self.tmp, f'{name}.png')
        self.driver.find_element(By.ID, 'screen').screenshot(shot)
        if SHOTS:
            self.driver.save_screenshot(os.path.join(SHOTS, f'phone-{self.width}-{name}.png'))
        _, _, canvas = self.canvas_rgb()
        shown = png_rgb(shot)
        colours = {canvas[i:i + 3] for i in range(0, len(canvas), 3)}
        blended = {shown[i:i + 3] for i in range(0, len(shown), 3)} - colours
        self.assertEqual(blended, set(), f'{name}: colours that are not the screen\'s')

    def test_screen_in_view_and_wide(self):
        self.pick('file', self.fixture('LETTER.TXT', letter(10)))
        self.assertLessEqual(self.js('return document.documentElement.scrollWidth'),
                             self.js('return window.innerWidth'), 'wider than the phone')
        # Scrolled down to the Run button, which lies below the screen.
        self.tap(self.driver.find_element(By.ID, 'run'))
        self.wait_state('key', 1)
        self.check_screen('prompt')
        self.tap(self.driver.find_element(By.ID, 'stop'))
        self.wait_state('exit-255')
        self.choose('help')
        self.js('window.scrollTo(0, document.body.scrollHeight)')
        self.tap(self.driver.find_element(By.ID, 'run'))
        self.wait_state('key', 1)
        self.check_screen('help')
        self.assertEqual(self.axe_violations(), [])


class SmallPhoneScreen(PhoneScreen):
    width = 320


class Updates(Page):
    """A new build on the server: the page in use says so once the new
    service worker has its files, and the first visit fetches each file
    once."""

    @classmethod
    def setUpClass(cls):
        cls.site = tempfile.mkdtemp(prefix='mirelok-site-')
        shutil.copytree(SITE, cls.site, dirs_exist_ok=True)
        cls.server = serve(cls.site, handler=CachingHandler)
        cls.url = f'http://127.0.0.1:{cls.server.server_address[1]}/'
        cls.driver = chrome()
        cls.driver.execute_cdp_cmd('Network.enable', {})

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.site)

    def new_build(self):
        """The site as a new build makes it: page.css changed, and sw.js
        with its digest and a new cache name. sw.js keeps its modification
        time, as a copy that keeps times would."""
        css = os.path.join(self.site, 'page.css')
        with open(css, 'ab') as f:
            f.write(b'/* the next build */\n')
        with open(css, 'rb') as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        sw = os.path.join(self.site, 'sw.js')
        times = os.stat(sw)
        with open(sw, encoding='utf-8') as f:
            text = f.read()
        text = re.sub(r"'page.css': '[0-9a-f]+'", f"'page.css': '{digest}'", text)
        text = re.sub(r"mirelok1-[0-9a-f]+'", "mirelok1-0123456789abcdef'", text)
        with open(sw, 'w', encoding='utf-8') as f:
            f.write(text)
        os.utime(sw, ns=(times.st_atime_ns, times.st_mtime_ns))

    def test_first_visit_fetches_each_file_once_and_a_new_build_is_told(self):
        asked = self.loaded_from_server
        self.assertEqual(sorted(set(asked)), sorted(asked), 'a file fetched twice')
        self.new_build()
        # The first load after the new build still runs the old one, and
        # says that a new one is ready; its reload runs the new one.
        self.driver.get(self.url)
        self.wait_for(lambda: self.js('return document.body.dataset.update') == 'ready',
                      'the notice of the new version')
        self.assertTrue(self.driver.find_element(By.ID, 'update').is_displayed())
        self.assertEqual(self.axe_violations(), [])
        self.driver.find_element(By.ID, 'reload').click()
        self.wait_for(lambda: self.js('return document.readyState') == 'complete'
                      and not self.js('return document.body.dataset.update'), 'the reload')
        self.load()
        self.assertIn('the next build', self.js(
            'return [...document.styleSheets[0].cssRules].length && '
            'fetch("page.css").then((r) => r.text())'))
        self.requests()
        self.server_log()


class Offline(Page):
    after_load = Recovery.after_load
    def test_runs_with_the_server_gone(self):
        # The first visit kept every file; with the server gone the page
        # loads again from there and crypts.
        self.server.shutdown()
        self.server.server_close()
        self.load()
        data = letter(30)
        self.pick('file', self.fixture('NOTE.TXT', data))
        self.choose('password')
        self.driver.find_element(By.ID, 'password').send_keys('Offline')
        self.run_form()
        self.finish()
        crypted = self.download('NOTE.TXT')
        self.assertEqual(crypted, native_crypt(data, '/PASSWORD:Offline'))
        # The recovery, started on its first use, loads offline too.
        restored = self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            window.mirelok.runRecover('NOTE.TXT', bytes, () => {}).then(
              (run) => done(run.restored ? btoa(String.fromCharCode(...run.restored)) : null),
              (error) => done(String(error)));''', base64.b64encode(crypted).decode())
        self.assertEqual(base64.b64decode(restored or ''), data)
        # The page's check for a new version fails with the server gone, and
        # nothing else does.
        self.assertEqual([e for e in self.console_errors() if not re.fullmatch(
            r'\S+/sw\.js - Failed to load resource: net::\w+', e)], [])


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--native', required=True)
    parser.add_argument('--screenshots', help='folder for pictures of the page')
    parser.add_argument('--axe', help='axe.min.js (default: the one the web build installed, '
                        'under SITE-obj/npm)')
    args, rest = parser.parse_known_args()
    SITE, NATIVE, SHOTS = os.path.abspath(args.site), os.path.abspath(args.native), args.screenshots
    AXE = args.axe or os.path.join(SITE + '-obj', 'npm', 'node_modules', 'axe-core', 'axe.min.js')
    BROWSER_TMP = tempfile.mkdtemp(prefix='mirelok-chromium-')
    try:
        unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
    finally:
        shutil.rmtree(BROWSER_TMP, ignore_errors=True)
