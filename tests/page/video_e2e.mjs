// The video workflow end to end in the real window: open the real match clip
// through the native dialog, seek and capture the frame under the play head
// from the player, capture a series, see the strip's thumbnails arrive from
// the media server, calibrate one frame, step on with the players carried
// over (ghosts, previous-frame overlay, marked dots), reload the page, export
// the animation and check the GIF, delete and clear frames. Screenshots of
// the main states go to SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Driver } from './webdriver.mjs';
import { step, summary, sleep, waitWindow, answerFileChooser, Shots, LAYOUT_CHECK, amateurClip } from './harness.mjs';

const BIN = process.env.SPOTGRAMMER_BIN;
const DATA = process.env.SPOTGRAM_DATA_DIR;
const SHOT_DIR = process.env.SCREENSHOT_DIR;
const HOME = process.env.HOME;
assert.ok(BIN && DATA && SHOT_DIR, 'SPOTGRAMMER_BIN, SPOTGRAM_DATA_DIR and SCREENSHOT_DIR must be set');
// Frames go to the Pictures folder: never the user's own.
assert.ok(HOME && HOME.startsWith(os.tmpdir()), `HOME must be a temporary folder (run through run_in_display.sh), not ${HOME}`);

const { video: VIDEO, landmarks: LANDMARKS, annotated } = amateurClip(DATA);
const FRAME_DIR = path.join(HOME, 'Pictures', 'Spotgrammer', 'amateur_left');
const DETECTION_TIMEOUT = 15 * 60 * 1000;
// WebKit's compositing mode stays on: it paints the video under Xvfb here,
// and with it switched off the driver's screenshots hang while a video is open.
delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'spotgram-video-'));
const shots = new Shots(SHOT_DIR);
const driver = await Driver.start({ cwd: work });
const page = (script, ...args) => driver.exec(script, ...args);
const pageAsync = (script, ...args) => driver.execAsync(script, ...args);
const idle = (timeout = 120000) => driver.waitFor('return document.getElementById("busy").hidden && window.spotgramPage.ready', { timeout, what: 'page idle' });
const state = () => page(`const s = window.spotgramPage.store; return { image: s.image, players: s.players, ghosts: s.ghosts,
  prevOverlay: s.prevOverlay, hasHomography: s.hasHomography, landmarks: s.landmarks };`);
const thumbs = () => page('return [...document.querySelectorAll("#frame-thumbs .thumb")].map((t) => ({ path: t.dataset.path, current: t.classList.contains("current"), src: t.querySelector("img").src, w: t.querySelector("img").naturalWidth }));');
const frameFiles = () => (fs.existsSync(FRAME_DIR) ? fs.readdirSync(FRAME_DIR).filter((f) => /^frame_\d+\.jpg$/.test(f)).sort() : []);
const shown = (id) => page(`const el = document.getElementById(${JSON.stringify(id)}); return !!el && !el.closest('[hidden]');`);

// Grey 384 x 216 pictures through ffmpeg, to compare frames by content
// (players move a few of these pixels in a second).
const GW = 384;
const GH = 216;
function grey(args) {
  return execFileSync('ffmpeg', ['-v', 'error', ...args, '-frames:v', '1', '-vf', `scale=${GW}:${GH}:flags=area,format=gray`, '-f', 'rawvideo', '-'], { maxBuffer: 1 << 22 });
}
const videoGrey = (t) => grey(['-ss', String(t), '-i', VIDEO]);
const fileGrey = (f) => grey(['-i', f]);
// Mean difference of the two pictures after each is brought to zero mean and
// unit spread, so that a different colour conversion in the player (range,
// matrix) does not count, only the content.
function meanDiff(a, b) {
  const norm = (x) => {
    let m = 0; for (const v of x) m += v; m /= x.length;
    let s = 0; for (const v of x) s += (v - m) ** 2; s = Math.sqrt(s / x.length) || 1;
    return Float64Array.from(x, (v) => (v - m) / s);
  };
  const p = norm(a); const q = norm(b);
  let d = 0; for (let i = 0; i < p.length; i++) d += Math.abs(p[i] - q[i]);
  return d / p.length;
}

// The video controls live inside the stage: none may run under the sidebar.
const INSIDE_STAGE = `
  const stage = document.getElementById('stage').getBoundingClientRect(); const bad = [];
  for (const el of document.querySelectorAll('.strip-bar > *, .video-bar button, .video-bar label, .stage-tools > *')) {
    if (el.closest('[hidden]') || getComputedStyle(el).display === 'none') continue;
    const r = el.getBoundingClientRect();
    if (r.width && (r.right > stage.right + 1 || r.left < stage.left - 1)) bad.push((el.id || el.textContent.trim()) + ' runs out of the stage');
  }
  return bad;`;
const layout = async () => [...await page(LAYOUT_CHECK), ...await page(INSIDE_STAGE)];

async function bothSizes(name) {
  await sleep(300);
  await shots.take(driver, `${name}-1600x1000`);
  const big = await layout();
  await driver.setWindowRect(960, 640);
  await sleep(500);
  await shots.take(driver, `${name}-960x640`);
  const small = await layout();
  await driver.setWindowRect(1600, 1000);
  await sleep(500);
  assert.deepEqual(big, [], `layout at 1600x1000 (${name})`);
  assert.deepEqual(small, [], `layout at 960x640 (${name})`);
}

// Canvas pixels (device pixels) around a screen point.
const AMBER = [0xff, 0xb0, 0x20];
async function amberAround(x, y) {
  await page('window.spotgramPage.view.draw();');
  return page(`
    const v = window.spotgramPage.view; const ctx = v.canvas.getContext('2d'); const dpr = window.devicePixelRatio || 1;
    const s = v.toScreen(arguments[0], arguments[1]); let n = 0;
    for (let a = 0; a < 64; a++) {
      const px = Math.round((s.x + 12 * Math.cos(a * Math.PI / 32)) * dpr), py = Math.round((s.y + 12 * Math.sin(a * Math.PI / 32)) * dpr);
      const d = ctx.getImageData(px, py, 1, 1).data;
      if (Math.abs(d[0] - ${AMBER[0]}) < 40 && Math.abs(d[1] - ${AMBER[1]}) < 40 && Math.abs(d[2] - ${AMBER[2]}) < 60) n++;
    }
    return n;`, x, y);
}

let ok = false;
let mainWin = null;
let videoPlays = false;
let firstFrame = null;
let secondFrame = null;
let exported = null;
try {
  await step('the window starts without a video: the strip is hidden, Open video is offered', async () => {
    await driver.newSession(BIN, ['--automation']);
    await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready', { timeout: 120000, what: 'page ready' });
    mainWin = await waitWindow('^Spotgrammer$');
    assert.equal(await shown('frame-strip'), false);
    assert.equal(await shown('video-pane'), false);
    assert.equal(await shown('btn-open-video'), true);
    assert.equal(await pageAsync('return await window.spotgramPage.call("get_video_info");'), null);
  });

  await step('Open video… goes through the native dialog and shows the player on the media URL', async () => {
    await driver.click('#btn-open-video');
    const dlg = await waitWindow('.', [mainWin]);
    await answerFileChooser(dlg, VIDEO, async () => !!(await page('return !!window.spotgramPage.video.info')));
    await driver.waitFor('return !!window.spotgramPage.video.info', { what: 'video opened', timeout: 30000 });
    const info = await page('return window.spotgramPage.video.info;');
    assert.equal(info.path, fs.realpathSync(VIDEO));
    assert.equal(info.stem, 'amateur_left');
    assert.equal(fs.realpathSync(info.frame_dir), fs.realpathSync(FRAME_DIR));
    assert.match(info.url, /^http:\/\/127\.0\.0\.1:\d+\/file\?p=.*&t=[A-Za-z0-9_-]{43}$/);
    const v = await page('const v = document.getElementById("video-player"); return { src: v.src, cross: v.crossOrigin };');
    assert.equal(v.src, info.url);
    assert.equal(v.cross, 'anonymous');
    assert.equal(await shown('video-pane'), true);
    assert.equal(await shown('frame-strip'), true);
    assert.match(await page('return document.getElementById("frame-position").textContent'), /No frames yet/);
    assert.equal(await page('return document.getElementById("btn-export-anim").disabled'), true);
  });

  await step('the player decodes the clip: duration, picture size, seek', async () => {
    // HEVC goes through GStreamer's libav or libde265 decoder.
    const r = await driver.waitFor('const v = document.getElementById("video-player"); return (v.readyState >= 2 && v.videoWidth > 0) || !!v.error ? { rs: v.readyState, w: v.videoWidth, h: v.videoHeight, d: v.duration, err: v.error && v.error.code } : null;', { timeout: 60000, what: 'video ready or failed' });
    console.log('  video element:', JSON.stringify(r));
    assert.ok(!r.err, `the player reports error ${r.err}`);
    assert.equal(r.w, 3072);
    assert.equal(r.h, 1728);
    assert.ok(Math.abs(r.d - 10) < 0.1, `duration ${r.d}`);
    videoPlays = true;
    await page('const v = document.getElementById("video-player"); v.currentTime = 1.9;');
    await driver.waitFor('const v = document.getElementById("video-player"); return !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - 1.9) < 0.01;', { what: 'seeked to 1.9 s', timeout: 30000 });
    // The +0.1 s button steps on from there.
    await driver.click('#btn-step-fwd');
    await driver.waitFor('const v = document.getElementById("video-player"); return !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - 2.0) < 0.005;', { what: 'stepped to 2.0 s', timeout: 30000 });
    assert.equal(await page('return document.getElementById("video-time").textContent'), '0:02.00 / 0:10.00');
    assert.equal(await page('return document.getElementById("btn-capture").disabled'), false);
  });

  await step('video player: screenshots and layout; at 1920 x 1080 the capture row stays in the window', async () => {
    await bothSizes('video-player');
    // A full-HD screen: the clip's picture is taller than the room left, and
    // used to push the capture row out of the window.
    await driver.setWindowRect(1920, 1080);
    await sleep(600);
    await shots.take(driver, 'video-player-1920x1080');
    const rows = await page(`const H = window.innerHeight;
      return ['btn-play', 'btn-step-back', 'btn-capture', 'btn-step-fwd', 'video-time', 'btn-auto', 'video-seek'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect(); return { id, top: r.top, bottom: r.bottom, ok: r.top >= 0 && r.bottom <= H && r.height > 0 }; });`);
    assert.deepEqual(rows.filter((r) => !r.ok), [], JSON.stringify(rows));
    assert.deepEqual(await layout(), [], 'layout at 1920 x 1080');
    // One progress bar: the page's seek bar with the captured frames, not the player's own.
    assert.equal(await page('return document.getElementById("video-player").controls'), false);
    await driver.setWindowRect(1600, 1000);
    await sleep(400);
  });

  await step('Capture this frame saves the picture under the play head and opens it', async () => {
    await driver.click('#btn-capture');
    await driver.waitFor('const s = window.spotgramPage.store; return !!s.image && /frame_0002000\\.jpg$/.test(s.image.path || "");', { what: 'captured frame opened', timeout: 60000 });
    await idle();
    firstFrame = path.join(fs.realpathSync(FRAME_DIR), 'frame_0002000.jpg');
    const s = await state();
    assert.equal(s.image.path, firstFrame);
    assert.equal(s.image.width, 3072);
    assert.equal(s.image.height, 1728);
    assert.deepEqual(frameFiles(), ['frame_0002000.jpg']);
    assert.equal(await shown('video-pane'), false, 'the photo view shows the new frame');
    assert.equal(await page('return document.getElementById("frame-position").textContent'), 'Frame 1 of 1');
    // The saved picture is the frame at 2.0 s, not the one before or after.
    const got = fileGrey(firstFrame);
    const d = [1.0, 2.0, 3.0].map((t) => meanDiff(got, videoGrey(t)));
    console.log('  normalised grey difference to the frames at 1, 2, 3 s:', d.map((x) => x.toFixed(3)).join(', '));
    assert.ok(d[1] < 0.1, `captured frame differs from the video at 2 s by ${d[1]}`);
    assert.ok(d[1] < d[0] && d[1] < d[2], 'closest to the frame at 2 s');
  });

  await step('a series is captured with a busy indicator; bad input is refused in words', async () => {
    await driver.click('#btn-show-video');
    assert.equal(await shown('video-pane'), true);
    // Nonsense first: the page says what it needs and calls nothing.
    await page('document.getElementById("auto-count").value = "0";');
    await driver.click('#btn-auto');
    assert.match(await page('return document.getElementById("pane-result").textContent'), /whole number of frames/);
    // A start past the end captures nothing and says so.
    await page('document.getElementById("auto-start").value = "30"; document.getElementById("auto-count").value = "3";');
    await driver.click('#btn-auto');
    await driver.waitFor('return /past the end/.test(document.getElementById("pane-result").textContent)', { what: 'nothing captured' });
    await page('const f = (id, v) => { document.getElementById(id).value = v; }; f("auto-start", "3"); f("auto-interval", "1"); f("auto-count", "3");');
    await page('window.__sawBusy = false; const b = document.getElementById("busy"); new MutationObserver(() => { if (!b.hidden && /Capturing 3 frames/.test(b.textContent)) window.__sawBusy = true; }).observe(b, { attributes: true, childList: true, subtree: true });');
    await driver.click('#btn-auto');
    await driver.waitFor('return document.querySelectorAll("#frame-thumbs .thumb").length === 4', { what: 'four frames in the strip', timeout: 120000 });
    await idle();
    assert.equal(await page('return window.__sawBusy'), true, 'busy indicator named the work');
    assert.match(await page('return document.getElementById("pane-result").textContent'), /Captured 3 frames .* 25 fps/);
    assert.deepEqual(frameFiles(), ['frame_0002000.jpg', 'frame_0003000.jpg', 'frame_0004000.jpg', 'frame_0005000.jpg']);
  });

  // Mean brightness of the picture the player shows, drawn on a canvas.
  const playerBrightness = () => page(`const v = document.getElementById('video-player');
    const c = document.createElement('canvas'); c.width = 192; c.height = 108; const ctx = c.getContext('2d');
    ctx.drawImage(v, 0, 0, c.width, c.height); const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let sum = 0; for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2]; return sum / (3 * c.width * c.height);`);
  await step('the seek bar moves the play head and marks the captured frames; the player shows a picture again', async () => {
    assert.equal(await shown('video-pane'), true);
    const marks = await page('return [...document.querySelectorAll("#seek-marks .seek-mark")].map((m) => ({ left: parseFloat(m.style.left), current: m.classList.contains("current") }));');
    assert.deepEqual(marks.map((m) => m.left), [20, 30, 40, 50], 'frames at 2, 3, 4 and 5 s of 10 s');
    assert.deepEqual(marks.map((m) => m.current), [true, false, false, false]);
    assert.equal(Number(await page('return document.getElementById("video-seek").max')), await page('return document.getElementById("video-player").duration'));
    await page('const s = document.getElementById("video-seek"); s.value = "4.5"; s.dispatchEvent(new Event("input"));');
    await driver.waitFor('const v = document.getElementById("video-player"); return !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - 4.5) < 0.01;', { what: 'seeked to 4.5 s', timeout: 30000 });
    assert.equal(await page('return document.getElementById("video-time").textContent'), '0:04.50 / 0:10.00');
    const shownFirst = await playerBrightness();
    // Hidden behind the photo and shown again: a picture, not black.
    await driver.click('#btn-close-video');
    await sleep(500);
    await driver.click('#btn-show-video');
    await driver.waitFor('const v = document.getElementById("video-player"); return !v.seeking && v.readyState >= 2;', { what: 'player ready again', timeout: 30000 });
    await sleep(500);
    const shownAgain = await playerBrightness();
    console.log(`  player brightness ${shownFirst.toFixed(1)} before hiding, ${shownAgain.toFixed(1)} shown again`);
    assert.ok(shownFirst > 40 && shownAgain > 40, 'the player shows the picture');
    assert.ok(Math.abs(await page('return document.getElementById("video-player").currentTime') - 4.5) < 0.05, 'at the same time');
    await shots.take(driver, 'video-seek-bar');
  });

  await step('the strip shows every frame as a thumbnail from the media server, the open one marked', async () => {
    await driver.waitFor('return [...document.querySelectorAll("#frame-thumbs .thumb img")].every((i) => i.complete && i.naturalWidth > 0)', { what: 'thumbnails loaded', timeout: 30000 });
    const t = await thumbs();
    assert.equal(t.length, 4);
    for (const x of t) {
      assert.match(x.src, /^http:\/\/127\.0\.0\.1:\d+\/file\?p=/);
      assert.equal(x.w, 3072);
    }
    assert.deepEqual(t.map((x) => x.current), [true, false, false, false]);
    assert.deepEqual(t.map((x) => path.basename(x.path)), frameFiles());
    assert.equal(await page('return document.querySelector("#frame-thumbs .thumb .cap").textContent'), '0:02.00');
    await driver.click('#btn-close-video');
    await shots.take(driver, 'video-strip');
  });

  let before;
  await step('the first frame is calibrated from four annotated points and its players found', async () => {
    await pageAsync(`const p = window.spotgramPage; await p.call('update_settings', { pitch_w: 105, pitch_h: 68 });
      await p.settings.load(); await p.calibration.refreshOptions();`);
    for (const [name, fm] of LANDMARKS) {
      const pt = annotated(fm);
      await pageAsync('await window.spotgramPage.calibration.place(arguments[0], arguments[1]);', name, pt);
    }
    assert.equal((await state()).landmarks.length, 4);
    // A first start shows the match settings first: on to the pitch.
    await driver.click('#btn-settings-done');
    await driver.click('#btn-homography');
    await idle(DETECTION_TIMEOUT);
    before = await state();
    assert.ok(before.hasHomography, await page('return document.getElementById("calib-result").textContent'));
    assert.ok(before.players.length >= 5, `players found: ${before.players.length}`);
    assert.ok(before.players.every((p) => !p.carried_over));
    assert.equal(await shown('prev-toggle'), false, 'no previous frame to show on a fresh frame');
  });

  await step('Next with “Carry players over” takes the players, ghosts and overlay to the next frame', async () => {
    assert.equal(await page('return document.getElementById("inherit").checked'), true);
    await driver.click('#btn-next-frame');
    await driver.waitFor('return /frame_0003000\\.jpg$/.test(window.spotgramPage.store.image.path)', { what: 'second frame open', timeout: 60000 });
    await idle();
    secondFrame = path.join(fs.realpathSync(FRAME_DIR), 'frame_0003000.jpg');
    const s = await state();
    assert.ok(s.hasHomography);
    assert.equal(s.landmarks.length, 4);
    assert.ok(s.players.length >= before.players.length - 2, `${s.players.length} carried of ${before.players.length}`);
    assert.ok(s.players.every((p) => p.carried_over), 'every dot is marked carried over');
    // A static camera: each carried dot stands where a player stood before.
    for (const p of s.players) {
      const d = Math.min(...before.players.map((q) => Math.hypot(q.foot_x - p.foot_x, q.foot_y - p.foot_y)));
      assert.ok(d <= 3, `carried dot ${p.id} is ${d.toFixed(1)} px from every previous foot`);
    }
    assert.ok(s.ghosts.length >= s.players.length);
    // The pitch polygon is the carried points' outline, as after a fit: a
    // few corners by the photo, not the whole outline bent through the wide
    // lens (drawn as dozens of dashed lines over the trees).
    const poly = await page('return window.spotgramPage.store.pitchPolygon;');
    assert.ok(poly && poly.length >= 3 && poly.length <= s.landmarks.length, JSON.stringify(poly));
    for (const [x, y] of poly) assert.ok(x > -0.1 * s.image.width && x < 1.1 * s.image.width && y > -0.1 * s.image.height && y < 1.1 * s.image.height, `polygon corner ${x}, ${y}`);
    assert.match(s.prevOverlay, /^data:image\/jpeg;base64,/);
    assert.equal(await shown('prev-toggle'), true);
    assert.equal(await shown('carry-note'), true);
    assert.match(await page('return document.getElementById("carry-note").textContent'), new RegExp(`^${s.players.length} dots carried over`));
    assert.match(await page('return document.getElementById("player-counts").textContent'), /carried over, not yet placed/);
    assert.deepEqual((await thumbs()).map((x) => x.current), [false, true, false, false]);
    assert.equal(await page('return document.getElementById("frame-position").textContent'), 'Frame 2 of 4');
  });

  await step('the previous frame can be hidden and shown again; carried dots wear an amber ring', async () => {
    // Mean colour of a grid of photo pixels, with and without the overlay.
    const sample = () => page(`
      const v = window.spotgramPage.view; v.draw(); const ctx = v.canvas.getContext('2d'); const dpr = window.devicePixelRatio || 1;
      const im = window.spotgramPage.store.image; let sat = 0, n = 0;
      for (let y = 0.2; y < 0.95; y += 0.05) for (let x = 0.05; x < 0.95; x += 0.05) {
        const s = v.toScreen(im.width * x, im.height * y);
        const d = ctx.getImageData(Math.round(s.x * dpr), Math.round(s.y * dpr), 1, 1).data;
        sat += Math.max(d[0], d[1], d[2]) - Math.min(d[0], d[1], d[2]); n++;
      }
      return sat / n;`);
    await sleep(300);
    const withPrev = await sample();
    const p = (await state()).players[0];
    const ringOn = await amberAround(p.foot_x, p.foot_y);
    await driver.click('#show-prev');
    const without = await sample();
    await driver.click('#show-prev');
    const again = await sample();
    console.log(`  colourfulness with the previous frame ${withPrev.toFixed(1)}, without ${without.toFixed(1)}; amber ring pixels ${ringOn}`);
    // The overlay is a greyed picture blended over the photo.
    assert.ok(without > withPrev + 3, 'the overlay greys the photo while shown');
    assert.ok(Math.abs(again - withPrev) < 0.5);
    assert.ok(ringOn >= 12, `amber ring pixels: ${ringOn}`);
  });

  await step('inherited frame: screenshots and layout', async () => { await bothSizes('video-inherited'); });

  let moved;
  await step('dragging a carried dot places it: the mark goes, the rest stay marked', async () => {
    const s = await state();
    const scr = await page('const v = window.spotgramPage.view; return window.spotgramPage.store.players.map((p) => ({ id: p.id, ...v.toScreen(p.foot_x, p.foot_y), role: p.role }));');
    const rect = await page('const r = document.getElementById("photo-canvas").getBoundingClientRect(); return { w: r.width, h: r.height };');
    const lone = scr.find((p) => p.role !== 'ball' && p.x > 40 && p.y > 40 && p.x < rect.w - 40 && p.y < rect.h - 40 &&
      scr.every((q) => q.id === p.id || Math.hypot(q.x - p.x, q.y - p.y) > 40));
    assert.ok(lone, 'a dot standing apart');
    const p = s.players.find((q) => q.id === lone.id);
    const from = await page('return window.spotgramPage.view.imageToClient(arguments[0], arguments[1]);', p.foot_x, p.foot_y);
    await driver.drag(from.x, from.y, from.x + 20, from.y + 10);
    await driver.waitFor(`const p = window.spotgramPage.store.players.find((q) => q.id === ${p.id}); return p && !p.carried_over;`, { what: 'dot placed' });
    await idle();
    moved = (await state()).players.find((q) => q.id === p.id);
    assert.equal(await amberAround(moved.foot_x, moved.foot_y), 0, 'no amber ring on a placed dot');
    assert.equal((await state()).players.filter((q) => q.carried_over).length, s.players.length - 1);
    // The application agrees.
    const fresh = await pageAsync('return await window.spotgramPage.call("load_image", arguments[0]);', secondFrame);
    assert.equal(fresh.players.find((q) => q.id === p.id).carried_over, false);
  });

  await step('Previous returns to the first frame as it was left; Page Down returns to the second', async () => {
    await driver.click('#btn-prev-frame');
    await driver.waitFor('return /frame_0002000\\.jpg$/.test(window.spotgramPage.store.image.path)', { what: 'first frame again', timeout: 60000 });
    await idle();
    let s = await state();
    assert.equal(s.players.length, before.players.length);
    assert.ok(s.players.every((p) => !p.carried_over));
    assert.equal(s.ghosts.length, 0);
    assert.equal(await page('return document.getElementById("btn-prev-frame").disabled'), true, 'no frame before the first');
    // Page Down steps on like the › button.
    await page('document.getElementById("photo-canvas").focus();');
    await driver.keys(['\uE00F']);
    await driver.waitFor('return /frame_0003000\\.jpg$/.test(window.spotgramPage.store.image.path)', { what: 'second frame again', timeout: 60000 });
    await idle();
    s = await state();
    const q = s.players.find((x) => x.id === moved.id);
    assert.equal(q.foot_x, moved.foot_x);
    assert.equal(q.carried_over, false);
    assert.ok(s.ghosts.length > 0, 'the ghosts come back with the frame in the same run');
  });

  await step('Follow players moves carried dots onto detected players and keeps their labels', async () => {
    const s = await state();
    const carried = s.players.filter((p) => p.carried_over);
    assert.ok(carried.length > 0, 'carried dots to follow');
    assert.equal(await page('return document.getElementById("btn-follow").disabled'), false);
    await driver.click('#btn-follow');
    await driver.waitFor('return /^Followed \\d+ of /.test(document.getElementById("status-text").textContent)', { what: 'follow done', timeout: DETECTION_TIMEOUT });
    await idle();
    const after = await state();
    const left = after.players.filter((p) => p.carried_over);
    console.log(`  ${await page('return document.getElementById("status-text").textContent')}`);
    assert.ok(left.length < carried.length, `${left.length} of ${carried.length} still carried`);
    // Every followed dot keeps its label and team.
    for (const p of carried) {
      const q = after.players.find((x) => x.id === p.id);
      assert.ok(q, `dot ${p.id} kept`);
      assert.equal(q.label, p.label);
      assert.equal(q.role, p.role);
    }
    // The dot placed by hand stays where it was put.
    assert.equal(after.players.find((x) => x.id === moved.id).foot_x, moved.foot_x);
    await shots.take(driver, 'video-followed');
  });

  await step('after a reload the page asks for the open video and restores its view', async () => {
    await driver.cmd('POST', '/refresh', {});
    await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready', { timeout: 60000, what: 'page ready again' });
    assert.equal(await shown('frame-strip'), true);
    assert.equal(await shown('video-pane'), true, 'with no photo open the player is shown');
    assert.equal((await thumbs()).length, 4);
    const info = await page('return window.spotgramPage.video.info;');
    assert.equal(await page('return document.getElementById("video-player").src'), info.url);
    await driver.waitFor('return document.getElementById("video-time").textContent === "0:00.00 / 0:10.00"', { what: 'video metadata again', timeout: 30000 });
    assert.equal(await shown('player-note'), false);
    assert.equal(await shown('btn-close-video'), false, 'no photo to go back to');
    await driver.waitFor('return [...document.querySelectorAll("#frame-thumbs .thumb img")].every((i) => i.complete && i.naturalWidth > 0)', { what: 'thumbnails loaded again', timeout: 30000 });
    await sleep(1500);  // the window paints a moment after the page has the video
    await shots.take(driver, 'video-restored');
    await driver.click(`#frame-thumbs .thumb[data-path="${secondFrame}"]`);
    await driver.waitFor('const s = window.spotgramPage.store; return !!s.image && /frame_0003000\\.jpg$/.test(s.image.path)', { what: 'frame reopened', timeout: 60000 });
    await idle();
    assert.equal(await shown('video-pane'), false);
  });

  await step('Export GIF… refuses a frame rate of 0, then writes the animation and shows its path', async () => {
    assert.equal(await page('return document.getElementById("btn-export-anim").disabled'), false);
    await driver.click('#btn-export-anim');
    assert.equal(await shown('export-anim-modal'), true);
    assert.match(await page('return document.getElementById("export-anim-note").textContent'), /^4 frames in the queue/);
    await page('document.getElementById("export-fps").value = "0";');
    await driver.click('#btn-export-anim-go');
    assert.match(await page('return document.getElementById("export-anim-result").textContent'), /from 1 to 60/);
    await shots.take(driver, 'video-export');
    await page('document.getElementById("export-fps").value = "10";');
    await page('window.__sawBusy = false; const b = document.getElementById("busy"); new MutationObserver(() => { if (!b.hidden && /Rendering the animation at 10 fps/.test(b.textContent)) window.__sawBusy = true; }).observe(b, { attributes: true, childList: true, subtree: true });');
    await driver.click('#btn-export-anim-go');
    await driver.waitFor('return /animation_\\d+\\.gif$/.test(document.getElementById("status-path").textContent)', { what: 'animation path shown', timeout: 120000 });
    await idle();
    assert.equal(await page('return window.__sawBusy'), true, 'busy indicator named the work');
    assert.equal(await shown('export-anim-modal'), false);
    exported = await page('return document.getElementById("status-path").textContent');
    assert.ok(path.isAbsolute(exported), exported);
    assert.equal(path.basename(path.dirname(exported)), 'amateur_left');
    assert.equal(fs.readFileSync(exported).subarray(0, 6).toString(), 'GIF89a');
    // Two frames opened, 1 s apart, at 10 fps: 10 steps, 25 held, so 36 pictures looping forever.
    const info = execFileSync('gifsicle', ['--info', exported], { encoding: 'utf8' });
    assert.match(info, /36 images/);
    assert.match(info, /loop forever/);
    assert.match(info, /delay 0\.10s/);
    assert.match(await page('return document.getElementById("toasts").textContent'), /36 pictures, 3\.6 s/);
  });

  await step('a frame is deleted after asking; Clear all deletes every frame after asking', async () => {
    const last = path.join(fs.realpathSync(FRAME_DIR), 'frame_0005000.jpg');
    await driver.click(`#frame-thumbs .thumb[data-path="${last}"] .del`);
    assert.equal(await shown('video-confirm-modal'), true);
    assert.match(await page('return document.getElementById("video-confirm-body").textContent'), /frame_0005000\.jpg/);
    await driver.click('#video-confirm-modal [data-close].grow');  // Cancel keeps it
    assert.equal((await thumbs()).length, 4);
    await driver.click(`#frame-thumbs .thumb[data-path="${last}"] .del`);
    await driver.click('#btn-video-confirm');
    await driver.waitFor('return document.querySelectorAll("#frame-thumbs .thumb").length === 3', { what: 'frame deleted' });
    assert.deepEqual(frameFiles(), ['frame_0002000.jpg', 'frame_0003000.jpg', 'frame_0004000.jpg']);
    await driver.click('#btn-clear-frames');
    assert.match(await page('return document.getElementById("video-confirm-body").textContent'), /All 3 captured frames/);
    await driver.click('#btn-video-confirm');
    await driver.waitFor('return document.querySelectorAll("#frame-thumbs .thumb").length === 0', { what: 'strip empty' });
    assert.deepEqual(frameFiles(), []);
    assert.equal(await page('return document.getElementById("btn-clear-frames").disabled'), true);
    assert.equal(await page('return document.getElementById("btn-export-anim").disabled'), true);
    assert.match(await page('return document.getElementById("status-text").textContent'), /3 frames deleted/);
  });

  ok = true;
} finally {
  if (!ok) {
    try {
      await shots.take(driver, 'video-failure');
      console.log('page status:', await page('return document.getElementById("status-text").textContent + " | " + document.getElementById("toasts").textContent + " | " + document.getElementById("pane-result").textContent + " | " + (document.getElementById("player-note").textContent)'));
    } catch (e) { console.log('no page diagnostics:', e.message); }
  }
  await driver.quit();
  console.log(`video playable in the window: ${videoPlays}; screenshots: ${shots.files.length} in ${SHOT_DIR}`);
  // Animations go to the temporary HOME's Documents folder; leave it tidy all the same.
  if (exported && fs.existsSync(exported)) {
    fs.rmSync(exported);
    try { fs.rmdirSync(path.dirname(exported)); } catch { /* other exports there */ }
  }
  fs.rmSync(work, { recursive: true, force: true });
  if (!summary() || !ok) process.exitCode = 1;
}
