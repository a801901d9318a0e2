// The page in headless Chromium, served from 127.0.0.1 by this test and
// opened from the file system: the downloaded MIDI files against the native
// build's, a file that is no ZMD data, the track table, the piano roll, the
// Japanese messages, and that the page asks for nothing but its own files.
//
//   node web/test/browser_test.js   (after web/build.sh; MELKON_BINARY names
//   the native melkon, CHROMIUM the browser, default: chromium on the PATH)
'use strict';

const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const {pathToFileURL} = require('node:url');
const {chromium} = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');
const dist = path.join(root, 'web', 'dist');
const out = path.join(root, 'web', 'out');
const examples = path.join(root, 'examples');

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    if (dir && fs.existsSync(p)) return p;
  }
  return null;
}
const chromiumPath = process.env.CHROMIUM || findOnPath('chromium') || '/usr/bin/chromium';
const melkon = path.resolve(process.env.MELKON_BINARY || path.join(root, 'build-tests', 'melkon'));

// ---- the native build ------------------------------------------------------

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'melkon-web-'));

// The native program's file for the example song under these switches.
function nativeMidi(switches) {
  fs.copyFileSync(path.join(examples, 'example.ZMD'), path.join(scratch, 'example.ZMD'));
  fs.copyFileSync(path.join(examples, 'example.sig'), path.join(scratch, 'example.sig'));
  const target = path.join(scratch, 'example.MID');
  fs.rmSync(target, {force: true});
  execFileSync(melkon, [...switches, 'example.ZMD'], {cwd: scratch, stdio: 'pipe'});
  return fs.readFileSync(target);
}

// Notes (key-ons with a velocity) per track of a MIDI file, read here on its own.
function noteCounts(midi) {
  const counts = [];
  let p = 14;
  while (p + 8 <= midi.length) {
    const end = p + 8 + midi.readUInt32BE(p + 4);
    let q = p + 8, status = 0, notes = 0;
    const varLen = () => { let v = 0, c; do { c = midi[q++]; v = v * 128 + (c & 0x7f); } while (c & 0x80); return v; };
    while (q < end) {
      varLen();
      if (midi[q] & 0x80) status = midi[q++];
      if (status === 0xff) { q++; const n = varLen(); q += n; continue; }
      if (status === 0xf0 || status === 0xf7) { const n = varLen(); q += n; continue; }
      const k = status & 0xf0;
      if (k === 0x90 && midi[q + 1] > 0) notes++;
      q += k === 0xc0 || k === 0xd0 ? 1 : 2;
    }
    counts.push(notes);
    p = end;
  }
  return counts;
}

// ---- the server --------------------------------------------------------------

const types = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css'};
const served = [];  // every path asked for
let server, origin;

function startServer() {
  return new Promise((resolve) => {
    server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      served.push(url.pathname);
      const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
      const file = path.join(dist, name);
      if (req.method !== 'GET' || name.includes('/') || name.includes('..') || !fs.existsSync(file)) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
      res.end(fs.readFileSync(file));
    });
    // A port of the system's choosing; the server stops with the tests.
    server.listen(0, '127.0.0.1', () => {
      origin = 'http://127.0.0.1:' + server.address().port;
      resolve();
    });
  });
}

// ---- the browser ------------------------------------------------------------

let browser;

before(async () => {
  fs.mkdirSync(out, {recursive: true});
  await startServer();
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // The sandbox cannot start as root.
    chromiumSandbox: process.getuid && process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--lang=en-US'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(scratch, {recursive: true, force: true});
});

// A fresh page at url that records its requests and console errors; the
// converter is loaded when it returns.
async function openPage(url, allowed) {
  const context = await browser.newContext({acceptDownloads: true, viewport: {width: 1100, height: 900}});
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('request', (r) => {
    const u = r.url();
    if (!allowed(u) && !u.startsWith('data:') && !u.startsWith('blob:')) problems.push('request: ' + u);
  });
  await page.goto(url);
  await page.evaluate(() => window.melkonPage.ready);
  return {page, context, problems};
}

const ownFiles = ['index.html', 'style.css', 'melkon.js', 'example.js', 'app.js'];
const fromServer = (u) => u === origin + '/' || ownFiles.some((f) => u === origin + '/' + f);
const fromDist = (u) => ownFiles.some((f) => u === pathToFileURL(path.join(dist, f)).href);

async function download(page, link) {
  const [d] = await Promise.all([page.waitForEvent('download'), link.click()]);
  return {name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path())};
}

// Sets the form as a user would; every change converts again.
async function setSwitches(page, s) {
  const set = async (sel, value) => {
    const el = page.locator(sel);
    if (typeof value === 'boolean') await el.setChecked(value);
    else if (sel === '#sw-r') await el.selectOption(value);
    else await el.fill(String(value));
    await el.dispatchEvent('change');
  };
  for (const [sel, value] of Object.entries(s)) await set(sel, value);
}

// How many pixels of the piano roll have each of these colours.
function pixels(page, colours) {
  return page.evaluate((colours) => {
    const c = document.getElementById('roll');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const hex = (i) => '#' + [px[i], px[i + 1], px[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('');
    const n = {};
    for (let i = 0; i < px.length; i += 4) n[hex(i)] = (n[hex(i)] || 0) + 1;
    return colours.map((k) => n[k] || 0);
  }, colours);
}

const resultLink = (page) => page.locator('#result-title a.download');

test('the page files together are under 600 kB gzip-compressed', () => {
  const bytes = fs.readdirSync(dist).reduce((n, f) => n + zlib.gzipSync(fs.readFileSync(path.join(dist, f)), {level: 9}).length, 0);
  console.log(`# the page's files: ${bytes} bytes gzip-compressed`);
  assert.ok(bytes < 600 * 1024, bytes + ' bytes');
  assert.ok(fs.existsSync(path.join(dist, 'index.html')));
});

test('served from 127.0.0.1: the example converts to the native bytes under several switch sets', async () => {
  const {page, context, problems} = await openPage(origin + '/', fromServer);
  await page.click('#example');
  const t = await page.evaluate(() => window.melkonPage.timings);
  console.log(`# first conversion of the example: ${t.firstConversion.toFixed(1)} ms with its drawing ` +
              `(the converter ${t.firstRun.toFixed(1)} ms), the converter ready ${t.ready.toFixed(0)} ms after navigation`);
  // A timing is measured, not judged, but a conversion that takes seconds is broken.
  assert.ok(t.firstConversion < 2000);

  // Defaults first, then each set on top of a fresh form.
  const sets = [
    {form: {}, switches: []},
    {form: {'#sw-k': true}, switches: ['-k']},
    {form: {'#sw-l': 3, '#sw-f': 5, '#sw-d': 96}, switches: ['-l3', '-f5', '-d96']},
    {form: {'#sw-j': true, '#sw-u': true, '#sw-b': 4}, switches: ['-j', '-b4', '-u']},
    {form: {'#sw-a': true, '#sw-r': 'n', '#sw-r-n': 6, '#sw-i': true, '#sw-i-n': 3}, switches: ['-a', '-r6', '-i3']},
    {form: {'#sw-other': '-m -x5 -s'}, switches: ['-m', '-x5', '-s']},
  ];
  assert.deepEqual(problems, []);
  await context.close();
  // A page of its own for each set: Chromium holds back a third download
  // from one page.
  for (const s of sets) {
    const {page, context, problems} = await openPage(origin + '/', fromServer);
    await page.click('#example');
    await setSwitches(page, s.form);
    assert.equal(await page.textContent('#command'), ['melkon', ...s.switches, 'example.ZMD'].join(' '));
    const got = await download(page, resultLink(page));
    assert.equal(got.name, 'example.MID');
    assert.ok(got.bytes.equals(nativeMidi(s.switches)), 'the bytes of ' + s.switches.join(' '));
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the track table, the piano roll and the messages of the example', async () => {
  const {page, context, problems} = await openPage(origin + '/', fromServer);
  await page.click('#example');
  // Unrolled, the roll shades the loop section's first pass.
  assert.ok((await pixels(page, ['#fff4c2']))[0] > 1000);
  assert.match(await page.innerText('#roll-legend'), /first pass of the loop section shaded/);
  await setSwitches(page, {'#sw-k': true});
  const rows = await page.$$eval('#tracks tbody tr', (trs) => trs.map((tr) => ({
    cells: Array.from(tr.cells, (c) => c.textContent), colour: tr.dataset.colour || null})));
  const counts = noteCounts(nativeMidi(['-k']));
  assert.deepEqual(rows.map((r) => r.cells.slice(0, 5)), [
    ['0', 'conductor', '—', 'Harbour Lights', String(counts[0])],
    ['1', 'MIDI', '1', 'Lead flute', String(counts[1])],
    ['2', 'MIDI', '2', 'Clarinet', String(counts[2])],
    ['3', 'MIDI', '3', 'Strings', String(counts[3])],
    ['4', 'MIDI', '4', 'Bass', String(counts[4])],
    ['5', 'MIDI', '10', 'Drums', String(counts[5])],
  ]);
  for (const r of rows.slice(1)) assert.match(r.cells[5], /^\d+:\d\d\.\d \(\d+ ticks\)$/);

  // Every track's colour is on the roll, and the loop section is shaded.
  const colours = rows.slice(1).map((r) => r.colour);
  assert.equal(new Set(colours).size, 5);
  const found = await pixels(page, [...colours, '#fff4c2']);
  for (const [i, n] of found.entries()) assert.ok(n > 20, `colour ${i}: ${n} pixels`);
  assert.match(await page.innerText('#roll-legend'), /the loop section shaded/);

  // The messages: Japanese read as Japanese, nothing marked as an error.
  const text = await page.innerText('#messages');
  assert.match(text, /example\.sig:signatureファイルを読み込みます。/);
  assert.match(text, /TITLE:Harbour Lights/);
  assert.ok(!text.includes('\uFFFD'));
  assert.equal(await page.locator('#messages .msg.error').count(), 0);
  await page.screenshot({path: path.join(out, 'page.png'), fullPage: true});
  // A warning is marked as one: -k overrides a loop count.
  await setSwitches(page, {'#sw-l': 3});
  assert.match(await page.innerText('#messages .msg.warning'), /^warning\s*Warning: -k plays the \[do\]～\[loop\] section once/);
  assert.equal(await page.locator('#messages .msg.error').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('several files at once: one row and one download each; data that is no ZMD shows its error and no download', async () => {
  const {page, context, problems} = await openPage(origin + '/', fromServer);
  fs.writeFileSync(path.join(scratch, 'junk.ZMD'), 'this is no music data\n');
  await page.setInputFiles('#files', [
    path.join(examples, 'example.ZMD'), path.join(examples, 'example.sig'), path.join(scratch, 'junk.ZMD')]);
  await page.waitForSelector('#song-table tbody tr:nth-child(2)');
  const rows = await page.$$eval('#song-table tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
  assert.deepEqual(rows, [['example.ZMD', 'converted', 'example.MID'], ['junk.ZMD', 'failed (exit code 1)', '']]);
  const got = await download(page, page.locator('#song-table tbody tr:nth-child(1) a.download'));
  assert.ok(got.bytes.equals(nativeMidi([])));

  await page.click('#song-table tbody tr:nth-child(2) button');
  assert.equal(await resultLink(page).count(), 0);
  assert.equal(await page.locator('a.download').count(), 1);  // the example's, in the list
  const error = await page.innerText('#messages .msg.error');
  assert.match(error, /Error: junk\.ZMDは ZMD形式のフォーマットではありません。/);
  assert.equal(await page.locator('#tracks').isVisible(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a file dropped on the page converts like a chosen one, under a name in Japanese', async () => {
  const {page, context, problems} = await openPage(origin + '/', fromServer);
  const zmd = fs.readFileSync(path.join(examples, 'example.ZMD')).toString('base64');
  await page.evaluate((zmd) => {
    const bytes = Uint8Array.from(atob(zmd), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], '港の灯.zmd'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
  }, zmd);
  await resultLink(page).waitFor();
  const got = await download(page, resultLink(page));
  // Without its signature file the song has no track names.
  assert.equal(got.name, '港の灯.MID');
  fs.copyFileSync(path.join(examples, 'example.ZMD'), path.join(scratch, '港の灯.zmd'));
  execFileSync(melkon, ['港の灯.zmd'], {cwd: scratch, stdio: 'pipe'});
  assert.ok(got.bytes.equals(fs.readFileSync(path.join(scratch, '港の灯.MID'))));
  assert.deepEqual(problems, []);
  await context.close();
});

test('opened from the file system, the page converts the example to the native bytes', async () => {
  const {page, context, problems} = await openPage(pathToFileURL(path.join(dist, 'index.html')).href, fromDist);
  await page.click('#example');
  const got = await download(page, resultLink(page));
  assert.ok(got.bytes.equals(nativeMidi([])));
  assert.equal(await page.locator('#tracks tbody tr').count(), 6);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the server was asked for the page\'s own files only', () => {
  for (const p of served) assert.ok(p === '/' || ownFiles.includes(p.slice(1)), p);
});
