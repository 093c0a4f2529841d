// Shared pieces of the page tests: steps with plain reporting, screenshots,
// xdotool for the native parts of the window, and a layout check.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let passed = 0;
let failed = 0;
export async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    passed++;
    console.log(`ok - ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(e && e.stack || e).split('\n').join('\n  ')}`);
    throw e;
  }
}
export function summary() {
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 && passed > 0;
}

export function xdo(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
}

export function visibleWindows(name) {
  try { return xdo('search', '--onlyvisible', '--name', name).split('\n').filter(Boolean); } catch { return []; }
}

// Waits for a window other than `except` whose title matches `name`.
export async function waitWindow(name, except = [], timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const w = visibleWindows(name).filter((id) => !except.includes(id));
    if (w.length) return w[w.length - 1];
    if (Date.now() > deadline) throw new Error(`no window matching ${name} appeared`);
    await sleep(150);
  }
}

// Types a path into a GTK file chooser (name or location entry) and accepts.
export async function answerFileChooser(win, filePath, done) {
  // A loaded machine (the page tests run beside the rest of the suite) can
  // lose the typed path to the entry's completion: the whole path is typed
  // again, up to three times, and a dialog that never gets its answer fails
  // the step in words rather than by a later timeout.
  for (let round = 0; round < 3; round++) {
    if (!visibleWindows('.').includes(win)) break;
    try { xdo('windowfocus', '--sync', win); } catch { break; }
    await sleep(300 + 300 * round);
    // Control+L opens the location entry of an open dialog (a save dialog's
    // name entry already has the focus); typing "/" first would open it too
    // but swallows the next characters.
    xdo('key', '--clearmodifiers', 'ctrl+l');
    await sleep(400 + 400 * round);
    xdo('key', '--clearmodifiers', 'ctrl+a');
    xdo('type', '--delay', String(15 + 25 * round), filePath);
    await sleep(500 + 500 * round);
    for (let i = 0; i < 3; i++) {
      // The location entry's completion may take the first Return.
      if (!visibleWindows('.').includes(win)) break;
      try { xdo('windowfocus', '--sync', win); } catch { break; }
      xdo('key', 'Return');
      await sleep(1000);
      if (await done()) return;
    }
  }
  // The dialog has gone: what it started may still be under way.
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (await done()) return;
    await sleep(250);
  }
  throw new Error(`the file dialog did not take ${filePath}`);
}

// Screen position of a viewport point of the page in window `win` (the
// menu bar sits above the page).
export async function screenPoint(driver, win, x, y) {
  const g = Object.fromEntries(xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  const innerH = await driver.exec('return window.innerHeight;');
  return { x: Number(g.X) + Math.round(x), y: Number(g.Y) + (Number(g.HEIGHT) - innerH) + Math.round(y) };
}

// The amateur clip of the shared data and the catalogue names (105 x 68 m
// pitch) of four annotated points of its static camera, with the image point
// the annotation gives each.
export function amateurClip(data) {
  const video = path.join(data, 'video', 'amateur_left.mp4');
  const annot = JSON.parse(fs.readFileSync(path.join(data, 'video', 'amateur_annotations.json'), 'utf8'));
  // The annotation's field metres have their origin far-left, y towards the camera.
  const landmarks = [
    ['Near-left corner', [0, 68]], ['Far-left corner', [0, 0]],
    ['Halfway line at near touchline', [52.5, 68]], ['Halfway line at far touchline', [52.5, 0]],
  ];
  const annotated = (fm) => {
    const p = annot.images[0].pitch_points.find((q) => Math.abs(q.field_m[0] - fm[0]) < 0.01 && Math.abs(q.field_m[1] - fm[1]) < 0.01);
    if (!p) throw new Error(`no annotation at ${fm}`);
    return { x: p.image[0], y: p.image[1] };
  };
  return { video, annot, landmarks, annotated };
}

export class Shots {
  constructor(dir) { this.dir = dir; fs.mkdirSync(dir, { recursive: true }); this.files = []; }
  async take(driver, name) {
    const file = path.join(this.dir, `${name}.png`);
    fs.writeFileSync(file, await driver.screenshot());
    this.files.push(file);
    return file;
  }
}

// Visible controls that stick out of the window or whose text is cut off.
export const LAYOUT_CHECK = `
  const bad = [];
  const W = window.innerWidth, H = window.innerHeight;
  const visible = (el) => {
    if (el.closest('[hidden]')) return false;
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const name = (el) => el.id ? '#' + el.id : (el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).split(' ').join('.') : '') + ' "' + (el.textContent || '').trim().slice(0, 30) + '"');
  for (const el of document.querySelectorAll('button, select, input, .tab, h2, .brand, .preview-box, .stage, .sidebar, .statusbar')) {
    if (!visible(el)) continue;
    const r = el.getBoundingClientRect();
    const scroller = el.closest('.panels, .modal-body');
    if (r.left < -1 || r.right > W + 1) bad.push(name(el) + ' sticks out sideways');
    if (!scroller && (r.top < -1 || r.bottom > H + 1)) bad.push(name(el) + ' sticks out at the bottom');
    if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1) bad.push(name(el) + ' text is clipped');
  }
  // The top bar's actions must not overlap the file name or each other.
  const actions = [...document.querySelectorAll('.top-actions > button')].filter(visible).map((b) => b.getBoundingClientRect());
  for (let i = 1; i < actions.length; i++) if (actions[i].left < actions[i - 1].right - 1) bad.push('top bar buttons overlap');
  return bad;
`;
