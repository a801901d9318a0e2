// The page: files in, the converter run on them (WebAssembly, in this page),
// the messages, the tracks and a piano roll of each converted MIDI file out.
'use strict';

(function () {
  // ---- the converter --------------------------------------------------------

  const utf8 = new TextEncoder();
  const utf8Text = new TextDecoder('utf-8');
  // Track names and texts in the MIDI file keep the music data's code page 932.
  const sjisText = new TextDecoder('shift_jis');

  let M = null;  // the WebAssembly module

  function cString(s) {
    const b = utf8.encode(s);
    const p = M._malloc(b.length + 1);
    M.HEAPU8.set(b, p);
    M.HEAPU8[p + b.length] = 0;
    return p;
  }

  function part(session, which) {
    const p = M._melkon_part(session, which);
    const n = M._melkon_part_size(session, which);
    return M.HEAPU8.slice(p, p + n);
  }

  // The messages of both streams in their order: {stream: 'o' or 'e', kind, text}.
  const KINDS = {p: 'progress', w: 'warning', e: 'error'};
  function messages(session) {
    return utf8Text.decode(part(session, 4)).split('\n').filter((l) => l.length >= 2)
      .map((l) => ({stream: l[0], kind: KINDS[l[1]] || 'progress', text: l.slice(2)}));
  }

  // What --json says about the run: the piece and its tracks.
  function summary(session) {
    try {
      return JSON.parse(utf8Text.decode(part(session, 5)));
    } catch (e) {
      return null;
    }
  }

  // One run of the program: args as on the command line, files by name.
  function runConverter(args, files) {
    const s = M._melkon_new();
    try {
      for (const a of args) {
        const p = cString(a);
        M._melkon_arg(s, p);
        M._free(p);
      }
      for (const f of files) {
        const name = cString(f.name);
        const data = M._malloc(Math.max(f.bytes.length, 1));
        M.HEAPU8.set(f.bytes, data);
        M._melkon_file(s, name, data, f.bytes.length);
        M._free(data);
        M._free(name);
      }
      const t0 = performance.now();
      const code = M._melkon_run(s);
      const ms = performance.now() - t0;
      return {
        code, ms,
        midi: part(s, 0),
        midiName: utf8Text.decode(part(s, 1)),
        out: utf8Text.decode(part(s, 2)),
        err: utf8Text.decode(part(s, 3)),
        messages: messages(s),
        summary: summary(s),
      };
    } finally {
      M._melkon_delete(s);
    }
  }

  // ---- the switches -------------------------------------------------------

  // The switches a user changes most, with the defaults of the command line.
  // A switch left at its default is not passed (-k warns about -l, -f and -j
  // that were typed).
  const SWITCHES = [
    {id: 'l', label: 'Loop count', help: 'passes of a [do]…[loop] section', kind: 'number', def: 2, min: 0},
    {id: 'f', label: 'Fade-out speed', help: 'after the last pass; 0: none', kind: 'number', def: 10, min: 0, max: 127},
    {id: 'd', label: 'Fade-out delay', help: 'clocks', kind: 'number', def: 0, min: 0},
    {id: 'j', label: 'All tracks end together', help: '-j', kind: 'check'},
    {id: 'k', label: 'Loop markers', help: '-k: play the loop once and mark it', kind: 'check'},
    {id: 'b', label: 'Bend interval', help: 'clocks between automatic bend, portamento and LFO steps',
     kind: 'number', def: 1, min: 1, max: 127},
    {id: 'u', label: 'Round tempo values', help: '-u, instead of truncating', kind: 'check'},
    {id: 'a', label: 'TIMER-A tempo', help: '-a', kind: 'check'},
    {id: 'r', label: 'Key-offs after @R', kind: 'keyoff'},
    {id: 'i', label: 'Initialisation commands', help: '-i: embed the channel set-up, N clocks apart',
     kind: 'check-number', def: 0, min: 0, max: 127},
    {id: 'other', label: 'Other switches', help: 'as on the command line, e.g. -m -x5', kind: 'text'},
  ];

  const form = document.getElementById('form');

  function buildForm() {
    for (const sw of SWITCHES) {
      const row = document.createElement('div');
      row.className = 'switch';
      const label = document.createElement('label');
      label.textContent = sw.label;
      label.htmlFor = 'sw-' + sw.id;
      const controls = document.createElement('div');
      controls.className = 'controls';
      const number = (id, value, min, max, name) => {
        const n = document.createElement('input');
        n.type = 'number';
        n.id = id;
        n.value = value;
        n.min = min;
        if (max !== undefined) n.max = max;
        if (name) n.setAttribute('aria-label', name);
        return n;
      };
      let help = null;
      if (sw.kind === 'number') {
        controls.append(number('sw-' + sw.id, sw.def, sw.min, sw.max));
        help = 'default ' + sw.def + (sw.help ? '; ' + sw.help : '');
      } else if (sw.kind === 'check') {
        const input = document.createElement('input');
        input.type = 'checkbox';
        input.id = 'sw-' + sw.id;
        controls.append(input);
        help = 'default off; ' + sw.help;
      } else if (sw.kind === 'check-number') {
        const input = document.createElement('input');
        input.type = 'checkbox';
        input.id = 'sw-' + sw.id;
        controls.append(input, number('sw-' + sw.id + '-n', sw.def, sw.min, sw.max, sw.label + ': clocks apart'));
        help = 'default off; ' + sw.help;
      } else if (sw.kind === 'keyoff') {
        const select = document.createElement('select');
        select.id = 'sw-r';
        for (const [value, text] of [['', 'as the data says'], ['-r', 'none (-r)'], ['n', 'gate cut to N clocks (-rN)']]) {
          const o = document.createElement('option');
          o.value = value;
          o.textContent = text;
          select.append(o);
        }
        controls.append(select, number('sw-r-n', 0, 0, 127, 'gate time in clocks'));
        help = 'default: as the data says';
      } else {
        const input = document.createElement('input');
        input.type = 'text';
        input.id = 'sw-' + sw.id;
        input.spellcheck = false;
        input.placeholder = sw.help;
        controls.append(input);
      }
      row.append(label, controls);
      if (help) row.append(hint(help));
      form.append(row);
    }
    // Each change converts again at once: a conversion takes milliseconds.
    // The free field waits for Enter or the focus to leave it, so that a
    // switch half typed does not show its error.
    form.addEventListener('input', (e) => { if (e.target.type !== 'text') convertAll(); });
    form.addEventListener('change', convertAll);
    form.addEventListener('submit', (e) => { e.preventDefault(); convertAll(); });
  }

  function hint(text) {
    const s = document.createElement('span');
    s.className = 'hint';
    s.textContent = text;
    return s;
  }

  // Splits a typed command line into arguments; quotes group spaces.
  function splitArgs(text) {
    const out = [];
    const re = /"([^"]*)"|'([^']*)'|(\S+)/g;
    let m;
    while ((m = re.exec(text)) !== null) out.push(m[1] ?? m[2] ?? m[3]);
    return out;
  }

  function switchArgs() {
    const args = [];
    const value = (id) => document.getElementById('sw-' + id);
    for (const sw of SWITCHES) {
      const input = value(sw.id);
      if (sw.kind === 'number') {
        const v = input.value.trim();
        if (v !== '' && Number(v) !== sw.def) args.push('-' + sw.id + v);
      } else if (sw.kind === 'check') {
        if (input.checked) args.push('-' + sw.id);
      } else if (sw.kind === 'check-number') {
        if (input.checked) {
          const v = value(sw.id + '-n').value.trim();
          args.push('-' + sw.id + (v === '' || Number(v) === sw.def ? '' : v));
        }
      } else if (sw.kind === 'keyoff') {
        if (input.value === '-r') args.push('-r');
        else if (input.value === 'n') args.push('-r' + (value('r-n').value.trim() || '0'));
      } else {
        args.push(...splitArgs(input.value));
      }
    }
    return args;
  }

  // ---- files ----------------------------------------------------------------

  const timings = {};            // when the converter was ready, how long the first conversion took
  const songs = [];              // {name, bytes, result, url}
  const companions = new Map();  // .sig and .MDD files by name
  let shown = null;              // the song whose result is to be shown
  let rendered = null;           // the song whose result is shown
  let companionsVersion = 0;     // counts the changes to the companion files

  function isCompanion(name) { return /\.(sig|mdd)$/i.test(name); }

  async function addFiles(fileList) {
    const read = await Promise.all(Array.from(fileList, async (f) => ({name: f.name, bytes: new Uint8Array(await f.arrayBuffer())})));
    const added = [];
    for (const f of read) {
      if (isCompanion(f.name)) {
        companions.set(f.name, f);
        companionsVersion++;
        continue;
      }
      const old = songs.findIndex((s) => s.name === f.name);
      if (old >= 0) songs.splice(old, 1);
      songs.push(f);
      added.push(f);
    }
    document.getElementById('companions').textContent =
      companions.size ? 'Files the songs may use: ' + Array.from(companions.keys()).join(', ') : '';
    if (added.length) shown = added[0];
    convertAll();
  }

  // Converts every song with the switches of the form and shows the one
  // picked; the time of the first conversion, with its drawing, is kept.
  function convertAll() {
    if (!M) return;
    const t0 = performance.now();
    const sw = switchArgs();
    let last = null;
    for (const song of songs) {
      if (!M) break;  // the converter stopped and is being loaded again
      // A name that begins with "-" is still the name of a file.
      const args = sw.concat(song.name.startsWith('-') ? ['--', song.name] : [song.name]);
      // A song converted with these switches and files stays as it is, and
      // so does its download link (a change event comes again when a
      // field that was typed in loses the focus).
      const key = args.join('\0') + '\0' + companionsVersion;
      if (song.key === key) continue;
      song.key = key;
      song.args = args;
      try {
        song.result = runConverter(song.args, [song, ...companions.values()]);
      } catch (e) {
        // The module cannot go on after it stopped; a fresh one is loaded
        // for the next conversion.
        const err = 'Error: the converter stopped (' + e + ').';
        song.result = {code: -1, ms: 0, midi: new Uint8Array(0), midiName: '', out: '', err,
                       messages: [{stream: 'e', kind: 'error', text: err}], summary: null};
        // The song keeps its key: it is tried again only with other switches.
        reload();
      }
      song.result.parsed = song.result.midi.length ? parseMidi(song.result.midi) : null;
      markLoop(song);
      if (song.url) URL.revokeObjectURL(song.url);
      song.url = song.result.midi.length ? URL.createObjectURL(new Blob([song.result.midi], {type: 'audio/midi'})) : null;
      last = song;
    }
    if (!last && shown === rendered) return;
    renderSongs();
    if (shown) renderResult(shown);
    if (!last) return;
    if (timings.firstConversion === undefined) {
      timings.firstConversion = performance.now() - t0;
      timings.firstRun = last.result.ms;
    }
    document.getElementById('command').textContent = 'melkon ' + last.args.map(quote).join(' ');
    const failed = songs.filter((x) => x.result.code !== 0).length;
    setStatus(songs.length === 1 ? (failed ? 'The conversion failed.' : 'Converted in ' + last.result.ms.toFixed(1) + ' ms.')
                                 : songs.length + ' files: ' + (songs.length - failed) + ' converted, ' + failed + ' failed.');
  }

  // The [do]...[loop] section from the summary: the clocks of [do] and of
  // the first arrival at [loop], the same in every track that has them, or
  // from the first [do] to the last [loop] where they differ.
  function markLoop(song) {
    const piece = song.result.parsed;
    const tracks = (song.result.summary && song.result.summary.tracks) || [];
    const loops = tracks.filter((t) => t.do_clock !== null && t.loop_clock !== null);
    if (!piece || !loops.length) return;
    piece.loopStart = Math.min(...loops.map((t) => t.do_clock));
    piece.loopEnd = Math.max(...loops.map((t) => t.loop_clock));
    piece.loopDiffers = loops.some((t) => t.do_clock !== loops[0].do_clock || t.loop_clock !== loops[0].loop_clock);
    piece.loopOnce = song.args.includes('-k');
  }

  function quote(a) { return /[\s"']/.test(a) ? '"' + a + '"' : a; }

  // The name the download gets: the file's own name, without folders.
  function ownName(name) { return name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1); }

  function renderSongs() {
    const section = document.getElementById('songs');
    section.hidden = songs.length < 2;
    const body = section.querySelector('tbody');
    body.replaceChildren();
    for (const song of songs) {
      const tr = document.createElement('tr');
      if (song === shown) tr.className = 'shown';
      const name = document.createElement('td');
      const pick = document.createElement('button');
      pick.type = 'button';
      pick.className = 'link';
      pick.textContent = song.name;
      pick.addEventListener('click', () => { shown = song; renderSongs(); renderResult(song); });
      name.append(pick);
      const result = document.createElement('td');
      result.textContent = song.result.code === 0 ? 'converted' : 'failed (exit code ' + song.result.code + ')';
      result.className = song.result.code === 0 ? 'ok' : 'error';
      const file = document.createElement('td');
      if (song.url) file.append(downloadLink(song));
      tr.append(name, result, file);
      body.append(tr);
    }
  }

  function downloadLink(song) {
    const a = document.createElement('a');
    a.href = song.url;
    a.download = ownName(song.result.midiName);
    a.textContent = a.download;
    a.className = 'download';
    return a;
  }

  // ---- messages -----------------------------------------------------------

  // Standard output (the usage text, mode lines) reads as information.
  function messageLines(result) {
    return result.messages.map(({stream, kind, text}) => ({text, kind: stream === 'o' && kind === 'progress' ? 'info' : kind}));
  }

  function renderMessages(result) {
    const box = document.getElementById('messages');
    box.replaceChildren();
    for (const {text, kind} of messageLines(result)) {
      const div = document.createElement('div');
      div.className = 'msg ' + kind;
      if (kind === 'error' || kind === 'warning') {
        const mark = document.createElement('span');
        mark.className = 'mark';
        mark.textContent = kind === 'error' ? 'error' : 'warning';
        div.append(mark);
      }
      div.append(document.createTextNode(text));
      box.append(div);
    }
  }

  // ---- the MIDI file --------------------------------------------------------

  // Reads the finished file: per track its name, channel, notes and end, and
  // the tempo map and time signatures of the piece.
  function parseMidi(b) {
    const be32 = (p) => ((b[p] << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3]) >>> 0;
    const piece = {division: (b[12] << 8) | b[13], tracks: [], tempos: [], meters: [], loopStart: null, loopEnd: null};
    let p = 14;
    while (p + 8 <= b.length) {
      const len = be32(p + 4);
      const end = Math.min(b.length, p + 8 + len);
      if (String.fromCharCode(b[p], b[p + 1], b[p + 2], b[p + 3]) === 'MTrk') piece.tracks.push(parseTrack(b, p + 8, end, piece));
      p = end;
    }
    return piece;
  }

  function parseTrack(b, p, end, piece) {
    const track = {name: '', channel: null, notes: [], end: 0, events: 0};
    const sounding = new Map();  // channel * 128 + key -> note
    let time = 0, status = 0;
    const varLen = () => {
      let v = 0;
      for (let i = 0; i < 4 && p < end; ++i) {
        const c = b[p++];
        v = v * 128 + (c & 0x7F);
        if (!(c & 0x80)) break;
      }
      return v;
    };
    while (p < end) {
      time += varLen();
      if (p >= end) break;
      if (b[p] & 0x80) status = b[p++];
      if (status === 0xFF) {
        const type = b[p++];
        const len = varLen();
        const data = b.subarray(p, p + len);
        p += len;
        if (type === 0x03 && !track.name) track.name = sjisText.decode(data);
        else if (type === 0x51 && len === 3) piece.tempos.push({time, tempo: (data[0] << 16) | (data[1] << 8) | data[2]});
        else if (type === 0x58 && len >= 2) piece.meters.push({time, num: data[0], den: 1 << data[1]});
        else if (type === 0x2F) break;
        continue;
      }
      if (status === 0xF0 || status === 0xF7) {
        const len = varLen();
        p += len;
        continue;
      }
      const kind = status & 0xF0, ch = status & 0x0F;
      const d1 = b[p], d2 = b[p + 1];
      p += kind === 0xC0 || kind === 0xD0 ? 1 : 2;
      track.events++;
      if (track.channel === null) track.channel = ch + 1;
      const id = ch * 128 + d1;
      if (kind === 0x90 && d2 > 0) {
        if (sounding.has(id)) sounding.get(id).end = time;
        const note = {key: d1, start: time, end: time, velocity: d2};
        sounding.set(id, note);
        track.notes.push(note);
      } else if (kind === 0x80 || kind === 0x90) {
        const note = sounding.get(id);
        if (note) {
          note.end = time;
          sounding.delete(id);
        }
      }
    }
    for (const note of sounding.values()) note.end = time;
    track.end = time;
    return track;
  }

  function seconds(piece, tick) {
    let s = 0, at = 0, tempo = 500000;
    for (const t of piece.tempos.slice().sort((x, y) => x.time - y.time)) {
      if (t.time >= tick) break;
      s += (t.time - at) * tempo / (piece.division * 1e6);
      at = t.time;
      tempo = t.tempo;
    }
    return s + (tick - at) * tempo / (piece.division * 1e6);
  }

  function clock(s) {
    const m = Math.floor(s / 60);
    return m + ':' + (s - m * 60).toFixed(1).padStart(4, '0');
  }

  const KIND_NAMES = {midi: 'MIDI', fm: 'FM', fm_skipped: 'FM (skipped)', sample_skipped: 'sample (skipped)'};

  // One colour per track; track 0 (the conductor) has no notes.
  const COLOURS = ['#d62728', '#1f77b4', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf',
                   '#bcbd22', '#7f7f7f', '#393b79', '#637939', '#8c6d31', '#843c39', '#7b4173', '#3182bd'];
  const colourOf = (t) => COLOURS[(t - 1 + COLOURS.length) % COLOURS.length];

  function renderTracks(result) {
    const body = document.querySelector('#tracks tbody');
    body.replaceChildren();
    const piece = result.parsed;
    document.getElementById('tracks').hidden = !piece;
    if (!piece) return;
    const tracks = (result.summary && result.summary.tracks) || [];
    piece.tracks.forEach((track, t) => {
      const tr = document.createElement('tr');
      // The conductor track from the file; the others as the summary gives them.
      const info = t > 0 ? tracks[t - 1] : null;
      const ticks = info ? info.ticks : track.end;
      const cells = [
        String(t),
        t === 0 ? 'conductor' : info ? (KIND_NAMES[info.kind] || info.kind) : 'MIDI',
        info ? String(info.channel) : track.channel === null ? '—' : String(track.channel),
        info ? (info.name ?? '') : track.name,
        String(info ? info.notes : track.notes.length),
        clock(info ? info.seconds : seconds(piece, ticks)) + ' (' + ticks + ' ticks)',
      ];
      for (const c of cells) {
        const td = document.createElement('td');
        td.textContent = c;
        tr.append(td);
      }
      if (t > 0 && track.notes.length) {
        const swatch = document.createElement('span');
        swatch.className = 'swatch';
        swatch.style.background = colourOf(t);
        tr.dataset.colour = colourOf(t);
        tr.firstChild.prepend(swatch);
      }
      body.append(tr);
    });
  }

  // ---- the piano roll -------------------------------------------------------

  function renderRoll(result) {
    const canvas = document.getElementById('roll');
    const box = document.getElementById('roll-box');
    const piece = result.parsed;
    box.hidden = !piece;
    const legend = document.getElementById('roll-legend');
    legend.hidden = !piece;
    if (!piece) return;
    const width = Math.max(400, Math.floor(box.clientWidth || 1000));
    canvas.width = width;
    const g = canvas.getContext('2d');
    const h = canvas.height;
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, width, h);
    let lo = 127, hi = 0, endTick = 1;
    for (const track of piece.tracks) {
      endTick = Math.max(endTick, track.end);
      for (const n of track.notes) {
        lo = Math.min(lo, n.key);
        hi = Math.max(hi, n.key);
      }
    }
    if (lo > hi) { lo = 48; hi = 72; }
    lo = Math.max(0, lo - 2);
    hi = Math.min(127, hi + 2);
    const rows = hi - lo + 1;
    const rowH = h / rows;
    const x = (tick) => Math.round(tick / endTick * (width - 1));
    const y = (key) => Math.round((hi - key) * rowH);

    // The loop section, shaded.
    if (piece.loopStart !== null) {
      g.fillStyle = '#fff4c2';
      const x0 = x(piece.loopStart), x1 = x(piece.loopEnd ?? endTick);
      g.fillRect(x0, 0, Math.max(1, x1 - x0), h);
    }
    // The C of every octave, as a faint line across.
    g.fillStyle = '#eeeeee';
    for (let k = lo; k <= hi; ++k) if (k % 12 === 0) g.fillRect(0, y(k) + Math.round(rowH) - 1, width, 1);
    // Bar lines from the time signatures (4/4 until one says otherwise).
    const meters = piece.meters.slice().sort((a, b) => a.time - b.time);
    let num = 4, den = 4, bar = 0, mi = 0;
    for (let tick = 0; tick <= endTick && bar < 10000; ++bar) {
      while (mi < meters.length && meters[mi].time <= tick) {
        ({num, den} = meters[mi]);
        mi++;
      }
      g.fillStyle = bar % 4 === 0 ? '#b0b0b0' : '#dddddd';
      g.fillRect(x(tick), 0, 1, h);
      tick += Math.max(1, Math.round(piece.division * 4 * num / den));
    }
    // The notes, one colour per track; at least 2 pixels wide and high.
    const noteH = Math.max(2, Math.round(rowH) - 1);
    piece.tracks.forEach((track, t) => {
      if (t === 0) return;
      g.fillStyle = colourOf(t);
      for (const n of track.notes) g.fillRect(x(n.start), y(n.key), Math.max(2, x(n.end) - x(n.start)), noteH);
    });
    if (piece.loopStart !== null) {
      g.fillStyle = '#c08a00';
      g.fillRect(x(piece.loopStart), 0, 2, h);
      if (piece.loopEnd !== null) g.fillRect(x(piece.loopEnd) - 1, 0, 2, h);
    }
    legend.textContent =
      'Time runs across (' + clock(seconds(piece, endTick)) + '), pitch up; bar lines in grey' +
      (piece.loopStart === null ? '.' : piece.loopDiffers ? ', the tracks\' loop sections (which differ) shaded.' :
       piece.loopOnce ? ', the loop section shaded.' : ', the first pass of the loop section shaded.');
  }

  function renderResult(song) {
    rendered = song;
    const section = document.getElementById('result');
    section.hidden = false;
    const r = song.result;
    const title = document.getElementById('result-title');
    title.replaceChildren(document.createTextNode(song.name + ' '));
    if (song.url) title.append(downloadLink(song));
    renderMessages(r);
    renderTracks(r);
    renderRoll(r);
  }

  function setStatus(text) { document.getElementById('status').textContent = text; }

  // ---- the page -----------------------------------------------------------

  function base64Bytes(s) {
    const bin = atob(s);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) out[i] = bin.charCodeAt(i);
    return out;
  }

  // The converter, loaded again after it stopped; melkonPage.ready is the
  // promise of the one in use.
  window.melkonPage = {ready: null, timings, colours: COLOURS};
  function reload() {
    M = null;
    window.melkonPage.ready = createMelkon().then((module) => {
      M = module;
      if (timings.ready === undefined) timings.ready = performance.now();
      setStatus('Ready. Choose or drop a ZMD file.');
      // Songs that waited for a converter that stopped.
      convertAll();
    }).catch((e) => {
      setStatus('The converter could not be loaded: ' + e);
      throw e;
    });
  }
  reload();

  buildForm();
  const picker = document.getElementById('files');
  picker.addEventListener('change', () => {
    window.melkonPage.ready.then(() => addFiles(picker.files)).then(() => { picker.value = ''; });
  });
  document.getElementById('example').addEventListener('click', () => {
    window.melkonPage.ready.then(() => {
      const ex = window.melkonExample;
      companions.set(ex.sigName, {name: ex.sigName, bytes: base64Bytes(ex.sig)});
      companionsVersion++;
      const song = {name: ex.zmdName, bytes: base64Bytes(ex.zmd)};
      const old = songs.findIndex((s) => s.name === song.name);
      if (old >= 0) songs.splice(old, 1);
      songs.push(song);
      shown = song;
      convertAll();
    });
  });
  const drop = document.getElementById('drop');
  for (const ev of ['dragenter', 'dragover']) {
    drop.addEventListener(ev, (e) => { e.preventDefault(); drop.classList.add('over'); });
  }
  for (const ev of ['dragleave', 'drop']) drop.addEventListener(ev, () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    window.melkonPage.ready.then(() => addFiles(e.dataTransfer.files));
  });
  // Files dropped beside the drop zone are not opened by the browser instead.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());
  window.addEventListener('resize', () => { if (shown && shown.result) renderRoll(shown.result); });
})();
