// "Process clip" end to end in the real window on the real amateur clip:
// open the video through the native dialog, fit the first frame from four
// annotated points, process five frames with the progress bar counting, cancel
// half way (the frames done stay), run again to the end, then export the
// animation as a GIF and as an MP4 and the positions, and look at the
// pictures of both files frame by frame (extracted to PNG beside the
// screenshots).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Driver } from './webdriver.mjs';
import { step, summary, waitWindow, answerFileChooser, Shots, LAYOUT_CHECK, amateurClip } from './harness.mjs';

const BIN = process.env.SPOTGRAMMER_BIN;
const DATA = process.env.SPOTGRAM_DATA_DIR;
const SHOT_DIR = process.env.SCREENSHOT_DIR;
const HOME = process.env.HOME;
assert.ok(BIN && DATA && SHOT_DIR, 'SPOTGRAMMER_BIN, SPOTGRAM_DATA_DIR and SCREENSHOT_DIR must be set');
assert.ok(HOME && HOME.startsWith(os.tmpdir()), `HOME must be a temporary folder (run through run_in_display.sh), not ${HOME}`);

const { video: VIDEO, landmarks: LANDMARKS, annotated } = amateurClip(DATA);
const FRAME_DIR = path.join(HOME, 'Pictures', 'Spotgrammer', 'amateur_left');
const OUT_DIR = path.join(HOME, 'Documents', 'Spotgrammer', 'amateur_left');
const LONG = 10 * 60 * 1000;
delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;

const shots = new Shots(SHOT_DIR);
const driver = await Driver.start({ cwd: os.tmpdir() });
const page = (script, ...args) => driver.exec(script, ...args);
const pageAsync = (script, ...args) => driver.execAsync(script, ...args);
const idle = (timeout = 120000) => driver.waitFor('return document.getElementById("busy").hidden && window.spotgramPage.ready', { timeout, what: 'page idle' });
const text = (id) => page(`return document.getElementById(${JSON.stringify(id)}).textContent;`);
const shown = (id) => page(`const el = document.getElementById(${JSON.stringify(id)}); return !!el && !el.closest('[hidden]');`);
const storedFrames = () => {
  const file = path.join(FRAME_DIR, 'queue_state.json');
  if (!fs.existsSync(file)) return [];
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  return Object.entries(doc.frames).filter(([, f]) => f.players.length).map(([k]) => path.basename(k)).sort();
};
const ffprobe = (file) => JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
  'stream=codec_name,width,height,nb_read_frames,r_frame_rate', '-of', 'json', file], { encoding: 'utf8' })).streams[0];
// Pictures of an animation file as PNGs, to look at.
function extract(file, name, picks) {
  const pattern = path.join(SHOT_DIR, `${name}-%02d.png`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', file, '-vf', `select='${picks.map((n) => `eq(n\\,${n})`).join('+')}'`,
    '-vsync', '0', pattern]);
  return picks.map((_, i) => pattern.replace('%02d', String(i + 1).padStart(2, '0')));
}
// Mean colour of a PNG's pixels through ffmpeg, to tell a pitch with dots
// from an empty one.
function darkShare(png) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', png, '-vf', 'scale=280:-1,format=gray', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 24 });
  let dark = 0;
  for (const v of raw) if (v < 200) dark++;
  return dark / raw.length;
}

let ok = false;
try {
  let mainWin;
  await step('the window opens the clip through the native dialog', async () => {
    await driver.newSession(BIN, ['--automation']);
    await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready', { timeout: 120000, what: 'page ready' });
    mainWin = await waitWindow('^Spotgrammer$');
    await driver.click('#btn-open-video');
    const dlg = await waitWindow('.', [mainWin]);
    await answerFileChooser(dlg, VIDEO, async () => !!(await page('return !!window.spotgramPage.video.info')));
    await driver.waitFor('return !!window.spotgramPage.video.info', { what: 'video opened', timeout: 30000 });
    assert.equal(await shown('btn-process-clip'), true);
  });

  await step('Process clip refuses a first frame whose pitch is not fitted, in words', async () => {
    await driver.click('#btn-process-clip');
    assert.equal(await shown('process-clip-modal'), true);
    await page('document.getElementById("clip-count").value = "5";');
    await driver.click('#btn-process-clip-go');
    await driver.waitFor('return /Fit the pitch on the first frame/.test(document.getElementById("process-clip-result").textContent)', { what: 'refusal', timeout: LONG });
    await driver.click('#btn-process-clip-cancel');  // Close
    assert.equal(await shown('process-clip-modal'), false);
  });

  await step('the first frame is fitted from four annotated points', async () => {
    assert.equal(await page('return document.querySelectorAll("#frame-thumbs .thumb").length'), 0, 'nothing captured by the refusal');
    await pageAsync('const v = window.spotgramPage.video; const r = await window.spotgramPage.call("auto_capture_frames", 0, 0.5, 1); v.setFrames(r.captured); v.showPlayer(false);');
    await driver.waitFor('return document.querySelectorAll("#frame-thumbs .thumb").length >= 1', { what: 'first frame in the strip', timeout: 60000 });
    await driver.click('#frame-thumbs .thumb');
    await driver.waitFor('const s = window.spotgramPage.store; return !!s.image && /frame_0000000\\.jpg$/.test(s.image.path || "");', { what: 'first frame open', timeout: 60000 });
    await idle();
    await pageAsync(`const p = window.spotgramPage; await p.call('update_settings', { pitch_w: 105, pitch_h: 68, team_a: 'white', team_b: 'blue', ref_color: 'black' });
      await p.settings.load(); await p.calibration.refreshOptions();`);
    for (const [name, fm] of LANDMARKS) await pageAsync('await window.spotgramPage.calibration.place(arguments[0], arguments[1]);', name, annotated(fm));
    // A first start shows the match settings first: on to the pitch.
    await driver.click('#btn-settings-done');
    await driver.click('#btn-homography');
    await idle(LONG);
    assert.ok(await page('return window.spotgramPage.store.hasHomography'));
    assert.ok((await page('return window.spotgramPage.store.players.length')) >= 5);
  });

  let seenProgress = [];
  await step('Process clip counts its frames on a progress bar; Cancel keeps the frames done', async () => {
    await driver.click('#btn-process-clip');
    await page('document.getElementById("clip-count").value = "5";');
    await page(`window.__progress = []; const t = document.getElementById('clip-progress-text');
      new MutationObserver(() => window.__progress.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });`);
    await driver.click('#btn-process-clip-go');
    await driver.waitFor('return /^Frame [2-4] of 5/.test(document.getElementById("clip-progress-text").textContent)', { what: 'two frames done', timeout: LONG });
    assert.equal(await shown('clip-progress-box'), true);
    const bar = await page('const b = document.getElementById("clip-progress"); return { max: b.max, value: b.value };');
    assert.equal(bar.max, 5);
    assert.ok(bar.value >= 2 && bar.value <= 4, `progress value ${bar.value}`);
    assert.match(await text('btn-process-clip'), /^Processing [2-4]\/5…$/);
    assert.equal(await text('btn-process-clip-cancel'), 'Cancel');
    await driver.waitFor('return document.querySelectorAll("#frame-thumbs .thumb").length === 5', { what: 'the captured frames in the strip while the run goes on', timeout: 10000 });
    await shots.take(driver, 'clip-progress');
    assert.deepEqual(await page(LAYOUT_CHECK), [], 'layout with the progress bar');
    await driver.click('#btn-process-clip-cancel');
    await driver.waitFor('return /^Stopped after [2-4] frames; /.test(document.getElementById("process-clip-result").textContent)', { what: 'run stopped', timeout: LONG });
    await idle();
    seenProgress = await page('return window.__progress;');
    console.log(`  progress texts: ${[...new Set(seenProgress)].join(' | ')}`);
    assert.ok(seenProgress.some((t) => /Capturing frames/.test(t)), 'capturing shown');
    assert.ok(seenProgress.some((t) => /stopping/.test(t)), 'the stop is shown while the frame in hand finishes');
    const done = storedFrames();
    console.log(`  frames stored when cancelled: ${done.join(', ')}`);
    assert.ok(done.length >= 2 && done.length < 5, `${done.length} frames stored`);
    assert.equal(await page('return document.querySelectorAll("#frame-thumbs .thumb").length'), 5, 'all five frames captured');
    assert.equal(await shown('clip-progress-box'), false);
    assert.equal(await page('return window.spotgramPage.store.canUndo'), true, 'the run can be undone');
    await shots.take(driver, 'clip-cancelled');
  });

  await step('Process clip again does the rest; every frame then holds its dots', async () => {
    await driver.click('#btn-process-clip-go');
    await driver.waitFor('return /^5 frames done, [1-3] of them kept as they were; /.test(document.getElementById("process-clip-result").textContent)', { what: 'run done', timeout: LONG });
    await idle();
    assert.deepEqual(storedFrames(), ['frame_0000000.jpg', 'frame_0000500.jpg', 'frame_0001000.jpg', 'frame_0001500.jpg', 'frame_0002000.jpg']);
    console.log(`  ${await text('process-clip-result')}`);
    await driver.click('#btn-process-clip-cancel');  // Close
    // The last frame as the run left it: its dots in place, labelled.
    await driver.click('#frame-thumbs .thumb:last-child');
    await driver.waitFor('return /frame_0002000\\.jpg$/.test(window.spotgramPage.store.image.path)', { what: 'last frame open', timeout: 60000 });
    await idle();
    const players = await page('return window.spotgramPage.store.players;');
    assert.ok(players.length >= 5);
    assert.ok(players.filter((p) => p.label).length >= players.length - 2, 'the dots are labelled');
    await shots.take(driver, 'clip-last-frame');
  });

  let gif;
  let mp4;
  await step('the animation is written as a GIF and as an MP4 of the same pictures', async () => {
    for (const format of ['gif', 'mp4']) {
      await driver.click('#btn-export-anim');
      await page(`const f = document.getElementById('export-format'); f.value = ${JSON.stringify(format)}; f.dispatchEvent(new Event('change'));`);
      assert.equal(await text('btn-export-anim-go'), format === 'gif' ? 'Export GIF' : 'Export MP4');
      await page('document.getElementById("export-fps").value = "10";');
      await driver.click('#btn-export-anim-go');
      await driver.waitFor(`return new RegExp('animation_\\\\d+\\\\.${format}$').test(document.getElementById("status-path").textContent)`, { what: `${format} written`, timeout: 120000 });
      await idle();
      if (format === 'gif') gif = await text('status-path'); else mp4 = await text('status-path');
    }
    const g = ffprobe(gif);
    const m = ffprobe(mp4);
    console.log(`  GIF ${fs.statSync(gif).size} bytes, ${g.nb_read_frames} frames; MP4 ${fs.statSync(mp4).size} bytes, ${m.codec_name}, ${m.nb_read_frames} frames at ${m.r_frame_rate}`);
    assert.equal(m.codec_name, 'h264');
    assert.equal(m.r_frame_rate, '10/1');
    // Five frames 0.5 s apart at 10 fps: 4 x 5 gliding, 1 closing, 25 held.
    assert.equal(Number(g.nb_read_frames), 46);
    assert.equal(Number(m.nb_read_frames), 46);
    assert.ok(fs.statSync(mp4).size < fs.statSync(gif).size, 'the MP4 is the smaller');
    // Frame by frame: the same pictures, dots on every one.
    const picks = [0, 5, 12, 19, 45];
    const gifPngs = extract(gif, 'clip-gif', picks);
    const mp4Pngs = extract(mp4, 'clip-mp4', picks);
    for (let i = 0; i < picks.length; i++) {
      const a = darkShare(gifPngs[i]);
      const b = darkShare(mp4Pngs[i]);
      assert.ok(a > 0.01, `GIF picture ${picks[i]} shows dots and lines (${a})`);
      assert.ok(Math.abs(a - b) < 0.01, `picture ${picks[i]}: GIF ${a.toFixed(4)}, MP4 ${b.toFixed(4)}`);
    }
  });

  await step('Positions writes the CSV and the JSON beside the animation', async () => {
    await driver.click('#btn-export-anim');
    await driver.click('#btn-export-positions');
    await driver.waitFor('return /^Positions written/.test(document.getElementById("export-anim-result").textContent)', { what: 'positions written', timeout: 60000 });
    const csv = fs.readFileSync(path.join(OUT_DIR, 'amateur_left_positions.csv'), 'utf8').trim().split('\n');
    assert.equal(csv[0], 'time_s,frame,label,role,team_color,x_m,y_m,checked');
    const json = JSON.parse(fs.readFileSync(path.join(OUT_DIR, 'amateur_left_positions.json'), 'utf8'));
    assert.equal(json.frames.length, 5);
    assert.equal(csv.length - 1, json.frames.reduce((n, f) => n + f.people.length, 0));
    await shots.take(driver, 'clip-export');
  });

  ok = true;
} finally {
  if (!ok) {
    try {
      await shots.take(driver, 'clip-failure');
      console.log('page status:', await page('return document.getElementById("status-text").textContent + " | " + document.getElementById("toasts").textContent + " | " + document.getElementById("process-clip-result").textContent'));
    } catch (e) { console.log('no page diagnostics:', e.message); }
  }
  await driver.quit();
  if (!summary() || !ok) process.exitCode = 1;
}
