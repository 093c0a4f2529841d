// The fit that explains itself, undo and redo, and a saved session offered
// again, in the real window against the real back end. Players are added by
// hand before the first fit, so no fit runs the (slow) detector.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver, Keys } from './webdriver.mjs';
import { step, summary, sleep, waitWindow, answerFileChooser, Shots, LAYOUT_CHECK } from './harness.mjs';

const BIN = process.env.SPOTGRAMMER_BIN;
const DATA = process.env.SPOTGRAM_DATA_DIR;
const SHOT_DIR = process.env.SCREENSHOT_DIR;
assert.ok(BIN && DATA && SHOT_DIR, 'SPOTGRAMMER_BIN, SPOTGRAM_DATA_DIR and SCREENSHOT_DIR must be set');

// A broadcast frame whose annotations include the centre circle, so that the
// clicks tell the pitch size.
const FRAME = '08fd33_2_9';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'spotgram-fit-'));
const photo = path.join(work, `${FRAME}.jpg`);
fs.copyFileSync(path.join(DATA, 'dfl_pitch_keypoints', 'images', `${FRAME}.jpg`), photo);
const annotations = JSON.parse(fs.readFileSync(path.join(DATA, 'dfl_pitch_keypoints', 'annotations.json'), 'utf8'));
const frame = annotations.images.find((im) => im.image.endsWith(`${FRAME}.jpg`));

const shots = new Shots(SHOT_DIR);
const driver = await Driver.start({ cwd: work });
const page = (script, ...args) => driver.exec(script, ...args);
const pageAsync = (script, ...args) => driver.execAsync(script, ...args);
const state = () => page(`const s = window.spotgramPage.store; return { players: s.players, landmarks: s.landmarks,
  ghostGrid: s.ghostGrid, settings: s.settings, canUndo: s.canUndo, canRedo: s.canRedo, hasHomography: s.hasHomography };`);
const idle = (timeout = 120000) => driver.waitFor('return document.getElementById("busy").hidden && window.spotgramPage.ready', { timeout, what: 'page idle' });
const result = () => page('const r = document.getElementById("calib-result"); return {text: r.textContent, cls: r.className};');
// A fit that keeps the players added by hand offers to find them again;
// here the answer is no.
async function declineRedetect() {
  await driver.waitFor('return !document.getElementById("ask-modal").hidden', { what: 'offer to find the players again' });
  assert.match(await page('return document.getElementById("ask-body").textContent'), /you corrected players by hand/);
  await driver.click('#ask-modal [data-close].grow');
  await driver.waitFor('return document.getElementById("ask-modal").hidden', { what: 'offer declined' });
}
async function fit() {
  await driver.click('#btn-homography');
  await sleep(300);
  await idle();
  await declineRedetect();
}

// Catalogue landmarks of the frame at their annotated pixels (the
// annotation's y runs from the far touchline).
function annotated(options) {
  const out = [];
  for (const opt of options) {
    const pt = frame.pitch_points.find((p) => Math.abs(p.field_m[0] - opt.field_x) < 0.1 && Math.abs(68 - p.field_m[1] - opt.field_y) < 0.1);
    if (pt) out.push({ name: opt.name, x: pt.image[0], y: pt.image[1] });
  }
  return out;
}

let ok = false;
try {
  await step('the photo opens and players are added by hand', async () => {
    await driver.newSession(BIN, ['--automation', `${FRAME}.jpg`]);
    await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready && !!window.spotgramPage.store.image', { timeout: 120000, what: 'photo loaded' });
    assert.equal(await page('return document.getElementById("btn-undo").disabled'), true);
    // A first start shows the match settings first; these defaults will do for now.
    await driver.click('#btn-settings-done');
    for (const [x, y] of [[960, 700], [1200, 600]]) {
      await pageAsync('await window.spotgramPage.call("add_player", arguments[0], arguments[1], "green");', x, y);
    }
    // The page's undo follows edits made through the bridge.
    assert.equal(await page('return document.getElementById("btn-undo").disabled'), false);
  });

  let marks;
  await step('the annotated points are placed while the pitch is the default 80 x 50 m', async () => {
    // The annotations are in metres of the real 105 x 68 m pitch: match them to the catalogue of that size.
    const options = await pageAsync(`const c = window.spotgramPage.call;
      await c('update_settings', {pitch_w: 105, pitch_h: 68}); const o = await c('get_landmark_options');
      await c('update_settings', {pitch_w: 80, pitch_h: 50}); return o;`);
    marks = annotated(options);
    assert.ok(marks.length >= 8, `annotated landmarks: ${marks.length}`);
    for (const m of marks) await pageAsync('await window.spotgramPage.calibration.place(arguments[0], {x: arguments[1], y: arguments[2]});', m.name, m.x, m.y);
    assert.equal((await state()).landmarks.length, marks.length);
  });

  let wrongGrid;
  let size;  // the offered pitch size [length, width]
  await step('a fit at the default 80 x 50 m offers the size the points fit, without blaming careful clicks', async () => {
    await fit();
    const s = await state();
    assert.ok(s.hasHomography);
    assert.equal(s.players.length, 2, 'the fit kept the players added by hand');
    wrongGrid = s.ghostGrid;
    const r = await result();
    assert.match(r.cls, /warn/);
    assert.match(r.text, /the pitch size is probably wrong/);
    const button = await page('const b = document.getElementById("btn-use-size"); return b && b.textContent;');
    const m = /^Use (\d+) × (\d+) m$/.exec(button);
    assert.ok(m, `size button: ${button}`);
    assert.ok(Math.abs(Number(m[1]) - 105) <= 2 && Math.abs(Number(m[2]) - 68) <= 2, button);
    size = [Number(m[1]), Number(m[2])];
    // Every placed landmark carries its residual in the list, in metres and
    // pixels. The clicks are the annotation's: judged on the pitch they
    // fit, none is called off, though on 80 x 50 m they lie metres apart.
    assert.equal(await page('return document.querySelectorAll("#landmark-list .resid").length'), marks.length);
    assert.match(await page('return document.querySelector("#landmark-list .resid").textContent'), /^\d+\.\d m, \d+ px$/);
    assert.equal(await page('return document.querySelectorAll("#landmark-list .resid.bad").length'), 0);
    assert.doesNotMatch(r.text, /not fit the others/);
    await page('window.spotgramPage.view.draw();');
    await shots.take(driver, 'fit-80x50-explained');
  });

  let byButton;
  await step('one click on the offered size applies it and fits again', async () => {
    await driver.click('#btn-use-size');
    await sleep(300);
    await idle();
    await declineRedetect();
    const s = await state();
    assert.equal(s.settings.pitch_w, size[0]);
    assert.equal(s.settings.pitch_h, size[1]);
    assert.notDeepEqual(s.ghostGrid, wrongGrid);
    const r = await result();
    assert.match(r.cls, /ok/, r.text);
    assert.match(r.text, /The 2 players you corrected were kept/);
    assert.equal(await page('return document.getElementById("btn-use-size")'), null);
    assert.equal(await page('return document.querySelectorAll("#landmark-list .resid.bad").length'), 0);
    // The centre spot of the pitch lines lands between the painted circle's crossings.
    const far = frame.pitch_points.find((p) => p.name === 'halfway_x_circle_far');
    const near = frame.pitch_points.find((p) => p.name === 'halfway_x_circle_near');
    const [gx, gy] = s.ghostGrid.center_spot;
    const mid = [(far.image[0] + near.image[0]) / 2, (far.image[1] + near.image[1]) / 2];
    assert.ok(Math.hypot(gx - mid[0], gy - mid[1]) < 40, `centre spot ${gx},${gy} vs ${mid}`);
    byButton = s;
    await page('window.spotgramPage.view.draw();');
    await shots.take(driver, 'fit-105x68');
  });

  let fitted;
  await step('undone to 80 x 50, then the size typed under Match: fitted again at once, the same fit', async () => {
    // The size change with its refit is one step to undo.
    await driver.click('#btn-undo');
    await idle();
    let s = await state();
    assert.equal(s.settings.pitch_w, 80);
    assert.deepEqual(s.ghostGrid, wrongGrid);
    await driver.click('.tab[data-tab="settings"]');
    await driver.sendKeys('#settings-form input[name=pitch_w]', `${Keys.CTRL}a${Keys.CTRL}${size[0]}${Keys.TAB}`);
    await idle();
    await declineRedetect();
    await driver.sendKeys('#settings-form input[name=pitch_h]', `${Keys.CTRL}a${Keys.CTRL}${size[1]}${Keys.TAB}`);
    await idle();
    await declineRedetect();
    s = await state();
    assert.equal(s.settings.pitch_h, size[1]);
    assert.deepEqual(s.ghostGrid, byButton.ghostGrid);
    assert.deepEqual(s.landmarks, byButton.landmarks);
    fitted = s;
  });

  await step('Ctrl+Z undoes both size changes with their fits, Ctrl+Y and Redo redo them', async () => {
    for (let i = 0; i < 2; i++) { await driver.chord(Keys.CTRL, 'z'); await idle(); }
    let s = await state();
    assert.equal(s.settings.pitch_w, 80);
    assert.deepEqual(s.ghostGrid, wrongGrid);
    assert.equal(s.canRedo, true);
    await driver.chord(Keys.CTRL, 'y');
    await idle();
    await driver.click('#btn-redo');
    await idle();
    s = await state();
    assert.deepEqual(s.ghostGrid, fitted.ghostGrid);
    assert.deepEqual(s.players, fitted.players);
    assert.deepEqual(s.landmarks, fitted.landmarks);
    assert.equal(s.settings.pitch_w, size[0]);
    assert.equal(await page('return document.getElementById("btn-redo").disabled'), true);
  });

  await step('a dragged player comes back with the Undo button', async () => {
    const p = fitted.players[0];
    await pageAsync('await window.spotgramPage.call("move_player", arguments[0], arguments[1], arguments[2]);', p.id, p.foot_x + 40, p.foot_y);
    await driver.click('#btn-undo');
    await idle();
    assert.deepEqual((await state()).players, fitted.players);
  });

  await step('Ctrl+S saves; opening the photo again offers the session and restores it', async () => {
    // The first save asks where: the photo's folder and name are proposed.
    const mainWin = await waitWindow('Spotgrammer$');
    const file = path.join(fs.realpathSync(work), `${FRAME}.session.json`);
    await driver.chord(Keys.CTRL, 's');
    const dlg = await waitWindow('^Save session$', [mainWin]);
    await answerFileChooser(dlg, file, async () => fs.existsSync(file));
    await driver.waitFor('return document.getElementById("status-path").textContent.endsWith(".session.json")', { what: 'session saved' });
    await pageAsync('await window.spotgramPage.call("reset_session", false);');
    await page('window.location.reload();');
    await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready && !window.spotgramPage.store.image', { what: 'empty' });
    page(`window.spotgramPage.open(${JSON.stringify(photo)});`);
    await driver.waitFor('return !document.getElementById("ask-modal").hidden', { what: 'restore offered' });
    assert.match(await page('return document.getElementById("ask-body").textContent'), new RegExp(`${FRAME}\\.session\\.json`));
    await sleep(300);
    await shots.take(driver, 'restore-offer');
    await driver.click('#btn-ask-yes');
    await driver.waitFor('return window.spotgramPage.store.hasHomography', { what: 'session restored' });
    await idle();
    const s = await state();
    assert.deepEqual(s.players, fitted.players);
    assert.deepEqual(s.landmarks, fitted.landmarks);
    assert.deepEqual(s.ghostGrid, fitted.ghostGrid);
    assert.equal(s.settings.pitch_w, size[0]);
    await shots.take(driver, 'session-restored');
  });

  await step('the new buttons fit the smallest window', async () => {
    await driver.setWindowRect(960, 640);
    await sleep(400);
    await shots.take(driver, 'session-restored-960x640');
    const bad = await page(LAYOUT_CHECK);
    await driver.setWindowRect(1600, 1000);
    await sleep(400);
    assert.deepEqual(bad, []);
  });

  await step('Detect again asks before replacing players edited by hand', async () => {
    const p = fitted.players[1];
    await pageAsync('await window.spotgramPage.call("move_player", arguments[0], arguments[1], arguments[2]);', p.id, p.foot_x - 30, p.foot_y);
    const before = await pageAsync('return (await window.spotgramPage.call("get_field_state")).players;');
    await driver.click('.tab[data-tab="players"]');
    await driver.click('#btn-redetect');
    await driver.waitFor('return !document.getElementById("ask-modal").hidden', { what: 'asked first' });
    await shots.take(driver, 'detect-again-asks');
    await driver.click('#ask-modal [data-close].grow');
    await sleep(300);
    // Declined: the application still holds the players as edited.
    assert.deepEqual(await pageAsync('return (await window.spotgramPage.call("get_field_state")).players;'), before);
    assert.equal(before.length, 2);
    await shots.take(driver, 'detect-again-declined');
  });
  ok = true;
} finally {
  if (!ok) {
    try {
      await shots.take(driver, 'fit-undo-failure');
      console.log('page status:', await page('return document.getElementById("status-text").textContent + " | " + document.getElementById("toasts").textContent + " | " + document.getElementById("calib-result").textContent'));
    } catch (e) { console.log('no page diagnostics:', e.message); }
  }
  await driver.quit();
  fs.rmSync(work, { recursive: true, force: true });
  if (!summary() || !ok) process.exitCode = 1;
}
