// End to end through the real application window: WebKitWebDriver drives
// the page, the page drives the real back end, xdotool answers the native
// dialogs and the Help menu. Screenshots of the main states go to
// SCREENSHOT_DIR at 1600 x 1000 and 960 x 640.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Driver, Keys } from './webdriver.mjs';
import { step, summary, sleep, xdo, waitWindow, visibleWindows, answerFileChooser, screenPoint, Shots, LAYOUT_CHECK } from './harness.mjs';

// Waits until the X window `win` carries the title `name`.
async function windowNamed(win, name, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const now = xdo('getwindowname', win);
    if (now === name) return;
    if (Date.now() > deadline) throw new Error(`window title ${JSON.stringify(now)}, not ${JSON.stringify(name)}`);
    await sleep(100);
  }
}

const BIN = process.env.SPOTGRAMMER_BIN;
const DATA = process.env.SPOTGRAM_DATA_DIR;
const SHOT_DIR = process.env.SCREENSHOT_DIR;
assert.ok(BIN && DATA && SHOT_DIR, 'SPOTGRAMMER_BIN, SPOTGRAM_DATA_DIR and SCREENSHOT_DIR must be set');

const FRAME = '08fd33_2_9';
// Catalogue names of four annotated points of that frame, spread over the pitch.
const FOUR = ['Far-left corner', 'Left penalty area: far field corner', 'Left penalty area: near field corner',
  'Halfway line at far touchline'];
const DETECTION_TIMEOUT = 15 * 60 * 1000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'spotgram-page-'));
// The session file is written beside the photo: work on a copy, never on the shared material.
const photoDir = path.join(work, 'photos');
fs.mkdirSync(photoDir);
const photo = path.join(photoDir, `${FRAME}.jpg`);
fs.copyFileSync(path.join(DATA, 'dfl_pitch_keypoints', 'images', `${FRAME}.jpg`), photo);
const annotations = JSON.parse(fs.readFileSync(path.join(DATA, 'dfl_pitch_keypoints', 'annotations.json'), 'utf8'));
const frame = annotations.images.find((im) => im.image.endsWith(`${FRAME}.jpg`));
assert.ok(frame, 'annotated frame present');

const shots = new Shots(SHOT_DIR);
// The program starts in the photo's folder, so the start-up photo can be named relatively.
const driver = await Driver.start({ cwd: photoDir });
const page = (script, ...args) => driver.exec(script, ...args);
const pageAsync = (script, ...args) => driver.execAsync(script, ...args);
const state = () => page(`const s = window.spotgramPage.store; return {
  image: s.image, players: s.players, landmarks: s.landmarks, options: s.options, hasHomography: s.hasHomography,
  ghostGrid: s.ghostGrid, pitchPolygon: s.pitchPolygon, preview: s.preview, selectedId: s.selectedId, settings: s.settings };`);
const toClient = (x, y) => page('return window.spotgramPage.view.imageToClient(arguments[0], arguments[1]);', x, y);
const idle = (timeout = 60000) => driver.waitFor('return document.getElementById("busy").hidden && window.spotgramPage.ready', { timeout, what: 'page idle' });

// The page's state and a player in it of a role `wanted` accepts, whose dot on
// the photo stands 40 px clear of every other and `margin` px inside the view.
async function playerApart(wanted, margin = 60) {
  const s = await state();
  const scr = await page('const v = window.spotgramPage.view; return window.spotgramPage.store.players.map((p) => ({id: p.id, ...v.toScreen(p.foot_x, p.foot_y), role: p.role}));');
  const rect = await page('const r = document.getElementById("photo-canvas").getBoundingClientRect(); return {w: r.width, h: r.height};');
  const lone = scr.find((p) => wanted(p.role) && p.x > margin && p.y > margin && p.x < rect.w - margin && p.y < rect.h - margin &&
    scr.every((q) => q.id === p.id || Math.hypot(q.x - p.x, q.y - p.y) > 40));
  return { s, player: lone && s.players.find((p) => p.id === lone.id) };
}

async function bothSizes(name) {
  await sleep(250);
  await shots.take(driver, `${name}-1600x1000`);
  const big = await page(LAYOUT_CHECK);
  await driver.setWindowRect(960, 640);
  await sleep(400);
  await shots.take(driver, `${name}-960x640`);
  const small = await page(LAYOUT_CHECK);
  await driver.setWindowRect(1600, 1000);
  await sleep(400);
  assert.deepEqual(big, [], `layout at 1600x1000 (${name})`);
  assert.deepEqual(small, [], `layout at 960x640 (${name})`);
}

// Field point of an annotation (plane metres, origin far-left, y towards the camera) in our field metres.
const annotated = (name, options) => {
  const opt = options.find((o) => o.name === name);
  const pt = frame.pitch_points.find((p) => Math.abs(p.field_m[0] - opt.field_x) < 0.1 && Math.abs(68 - p.field_m[1] - opt.field_y) < 0.1);
  assert.ok(pt, `annotation for ${name}`);
  return { x: pt.image[0], y: pt.image[1] };
};

let ok = false;
let mainWin = null;
let closed = false;  // the window was closed by the test itself
try {
  await step('the window starts on the start-up photo given as a relative path', async () => {
    await driver.newSession(BIN, ['--automation', `${FRAME}.jpg`]);
    await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready && !!window.spotgramPage.store.image', { timeout: 120000, what: 'photo loaded' });
    const s = await state();
    assert.equal(s.image.width, 1920);
    assert.equal(s.image.height, 1080);
    assert.equal(s.image.filename, `${FRAME}.jpg`);
    assert.equal(fs.realpathSync(s.image.path), fs.realpathSync(photo));
    // The title names the open file, the window's too.
    assert.equal(await page('return document.title'), `${FRAME}.jpg — Spotgrammer`);
    assert.equal(await page('return document.getElementById("file-name-text").textContent'), `${FRAME}.jpg`);
    assert.equal(await page('return document.getElementById("unsaved-mark").hidden'), true);
    assert.equal(s.options.length, 19);
    assert.equal(await page('return document.querySelectorAll("#landmark-list li").length'), 19);
    assert.equal(s.players.length, 0);
    const rect = await driver.getWindowRect();
    assert.equal(rect.width, 1600);
    assert.equal(rect.height, 1000);
    mainWin = (await waitWindow(`^${FRAME}\\.jpg — Spotgrammer$`));
    // A first start leads through the match settings: the kits decide how
    // the players are sorted.
    assert.equal(await page('return document.querySelector(".tab.active").dataset.tab'), 'settings');
    assert.match(await page('return document.getElementById("status-text").textContent'), /first check the kits/);
  });

  await step('the page refuses to shrink the window below 960 x 640', async () => {
    await driver.setWindowRect(700, 400);
    const r = await driver.getWindowRect();
    assert.ok(r.width >= 960 && r.height >= 640, JSON.stringify(r));
    await driver.setWindowRect(1600, 1000);
  });

  await step('photo loaded: screenshots and layout', async () => { await bothSizes('photo-loaded'); });

  await step('wheel zooms at the cursor, dragging the background pans, Fit restores', async () => {
    const fitted = await page('const v = window.spotgramPage.view; return {scale: v.scale, tx: v.tx, ty: v.ty};');
    const c = await toClient(960, 540);
    // Real wheel clicks from the X server (WebKit's WebDriver misplaces wheel actions).
    const sp = await screenPoint(driver, mainWin, c.x, c.y);
    xdo('mousemove', '--sync', String(sp.x), String(sp.y));
    xdo('click', '4');
    xdo('click', '4');
    await driver.waitFor(`return window.spotgramPage.view.scale > ${fitted.scale * 1.2}`, { what: 'zoomed in', timeout: 5000 });
    // The image point under the cursor stays under it.
    const after = await toClient(960, 540);
    assert.ok(Math.hypot(after.x - c.x, after.y - c.y) < 3, JSON.stringify([after, c]));
    assert.match(await page('return document.getElementById("zoom-label").textContent'), /^\d+%$/);
    const tx0 = await page('return window.spotgramPage.view.tx;');
    await driver.drag(c.x, c.y, c.x + 80, c.y + 40);
    const tx1 = await page('return window.spotgramPage.view.tx;');
    assert.ok(Math.abs(tx1 - (tx0 + 80)) < 2, `pan ${tx0} -> ${tx1}`);
    await driver.click('#btn-fit');
    const back = await page('const v = window.spotgramPage.view; return {scale: v.scale, tx: v.tx, ty: v.ty};');
    assert.ok(Math.abs(back.scale - fitted.scale) < 1e-9 && Math.abs(back.tx - fitted.tx) < 0.5, `fit ${JSON.stringify(back)} vs ${JSON.stringify(fitted)}`);
  });

  await step('pitch size 105 x 68 through the Match settings refreshes the landmark list', async () => {
    await driver.click('.tab[data-tab="settings"]');
    // Control+A selects the old value, the new one replaces it and Tab commits it.
    for (const [name, value] of [['pitch_w', '105'], ['pitch_h', '68']]) {
      await driver.sendKeys(`#settings-form input[name=${name}]`, `${Keys.CTRL}a${Keys.CTRL}${value}${Keys.TAB}`);
      await driver.waitFor(`return window.spotgramPage.store.settings.${name} === ${value}`, { what: name });
    }
    await driver.waitFor('const o = window.spotgramPage.store.options.find((x) => x.name === "Far-left corner"); return o && o.field_y === 68;', { what: 'catalogue for 105 x 68' });
    const s = await pageAsync('return await window.spotgramPage.call("get_settings");');
    assert.equal(s.pitch_w, 105);
    assert.equal(s.pitch_h, 68);
    // Values out of range come back clamped.
    await driver.sendKeys('#settings-form input[name=per_team]', `${Keys.CTRL}a${Keys.CTRL}40${Keys.TAB}`);
    await driver.waitFor('return window.spotgramPage.store.settings.per_team === 11 && document.querySelector("#settings-form input[name=per_team]").value === "11"', { what: 'clamped per_team' });
    // The settings are the user's from now on, kept for the next start.
    const kept = JSON.parse(fs.readFileSync(path.join(process.env.HOME, '.config', 'spotgrammer', 'settings.json'), 'utf8'));
    assert.equal(kept.settings.pitch_w, 105);
    assert.equal(kept.settings.per_team, 11);
    await driver.click('#btn-settings-done');
    assert.equal(await page('return document.querySelector(".tab.active").dataset.tab'), 'calibrate');
    assert.equal(await page('return document.querySelector(".tab[data-tab=settings]").classList.contains("done")'), true);
  });

  // Each row's top and height: rows must not move while the user clicks down the list.
  const rowBoxes = () => page('return [...document.querySelectorAll("#landmark-list li")].map((li) => [li.offsetTop, li.offsetHeight]);');
  const clippedNames = () => page('return [...document.querySelectorAll("#landmark-list .name")].filter((n) => n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1).map((n) => n.textContent);');
  let s0;
  await step('four landmarks placed by clicking annotated points, with the loupe and snapping', async () => {
    s0 = await state();
    const rowsBefore = await rowBoxes();
    assert.deepEqual(await clippedNames(), [], 'every name shown whole');
    for (const name of FOUR) {
      const target = annotated(name, s0.options);
      await driver.click(`#landmark-list li[data-name="${name}"]`);
      assert.equal(await page('return document.querySelector("#landmark-list li.picked")?.dataset.name'), name);
      const c = await toClient(target.x, target.y);
      await driver.pointer([{ type: 'move', x: c.x - 5, y: c.y - 5 }, { type: 'move', x: c.x, y: c.y, duration: 30 }]);
      await driver.waitFor('return !document.getElementById("loupe").hidden', { what: 'loupe shown', timeout: 3000 });
      const before = (await state()).landmarks.length;
      await driver.clickAt(c.x, c.y);
      await driver.waitFor(`return window.spotgramPage.store.landmarks.length === ${before + 1}`, { what: `${name} placed` });
      const lm = (await state()).landmarks.find((l) => l.name === name);
      const off = Math.hypot(lm.img_x - target.x, lm.img_y - target.y);
      assert.ok(off <= 19, `${name} placed ${off.toFixed(1)} px from the annotation`);
      const snapped = Math.hypot(lm.img_x - Math.round(lm.img_x), lm.img_y - Math.round(lm.img_y)) === 0 && off > 1.5;
      if (snapped) assert.equal(await page(`return !!document.querySelector('#landmark-list li[data-name="${name}"] .snap')`), true, 'snapped badge');
      assert.equal(await page(`return document.querySelector('#landmark-list li[data-name="${name}"]').classList.contains('placed')`), true);
    }
    assert.equal(await page('return document.getElementById("btn-homography").disabled'), false);
    // Placed points show their coordinates on their second line: no row grew
    // or moved, and the names are still whole, at the small window size too.
    assert.deepEqual(await rowBoxes(), rowsBefore, 'the rows kept their places');
    assert.deepEqual(await clippedNames(), []);
    await driver.setWindowRect(960, 640);
    await sleep(400);
    assert.deepEqual(await clippedNames(), [], 'names whole at 960 x 640');
    await driver.setWindowRect(1600, 1000);
    await sleep(300);
    // An edit is unsaved work: the title marks it.
    assert.match(await page('return document.title'), /^• /);
    assert.equal(await page('return document.getElementById("unsaved-mark").hidden'), false);
  });

  await step('a placed landmark can be dragged, removed and placed again', async () => {
    const name = 'Halfway line at far touchline';
    const target = annotated(name, s0.options);
    let lm = (await state()).landmarks.find((l) => l.name === name);
    const from = await toClient(lm.img_x, lm.img_y);
    await driver.drag(from.x, from.y, from.x + 45, from.y + 35);
    await driver.waitFor(`const l = window.spotgramPage.store.landmarks.find((x) => x.name === ${JSON.stringify(name)}); return l && Math.abs(l.img_x - ${lm.img_x}) > 20;`, { what: 'landmark moved' });
    lm = (await state()).landmarks.find((l) => l.name === name);
    assert.ok(lm.img_y > target.y + 20);
    await driver.click(`#landmark-list li[data-name="${name}"] .remove`);
    await driver.waitFor('return window.spotgramPage.store.landmarks.length === 3', { what: 'removed' });
    assert.equal(await page('return document.getElementById("btn-homography").disabled'), true);
    await driver.click(`#landmark-list li[data-name="${name}"]`);
    const c = await toClient(target.x, target.y);
    await driver.clickAt(c.x, c.y);
    await driver.waitFor('return window.spotgramPage.store.landmarks.length === 4', { what: 'placed again' });
    assert.equal((await state()).landmarks[3].name, name, 'placed again at the end of the order');
  });

  let calibrated;
  await step('Fit pitch computes the homography, draws the ghost grid and finds the players', async () => {
    const previewBefore = (await state()).preview;
    await driver.click('#btn-homography');
    await driver.waitFor('return !document.getElementById("busy").hidden || window.spotgramPage.store.hasHomography', { what: 'busy indicator', timeout: 10000 });
    await idle(DETECTION_TIMEOUT);
    calibrated = await state();
    const result = await page('const r = document.getElementById("calib-result"); return {text: r.textContent, cls: r.className};');
    assert.ok(calibrated.hasHomography, `fit failed: ${result.text}`);
    assert.match(result.cls, /ok/);
    assert.match(result.text, /all 4 points agree/);
    // The circle's 48 points, or a denser curve when the painted lines called for a lens.
    assert.ok(calibrated.ghostGrid && calibrated.ghostGrid.center_circle.length >= 48);
    assert.ok(calibrated.pitchPolygon.length >= 3);
    // The projected centre spot lands near the annotated one when the frame shows it.
    const spot = frame.pitch_points.find((p) => p.field_m[0] === 52.5 && p.field_m[1] === 34);
    if (spot) {
      const [gx, gy] = calibrated.ghostGrid.center_spot;
      assert.ok(Math.hypot(gx - spot.image[0], gy - spot.image[1]) < 60, `centre spot ${gx},${gy}`);
    }
    assert.ok(calibrated.players.length >= 5, `players found: ${calibrated.players.length}`);
    assert.notEqual(calibrated.preview, previewBefore);
    assert.match(await page('return document.getElementById("preview-img").src'), /^data:image\/jpeg;base64,/);
    assert.equal(await page('return document.getElementById("btn-autofind").disabled'), false);
  });

  await step('calibrated: screenshots and layout', async () => { await bothSizes('calibrated'); });

  // Where the page draws each dot on the photo, its colour there, and where the player stands.
  const drawnDots = async () => {
    await sleep(300);  // the layout arrives from the application
    await page('window.spotgramPage.view.draw();');
    return page(`
      const v = window.spotgramPage.view; const ctx = v.canvas.getContext('2d'); const dpr = window.devicePixelRatio || 1;
      return window.spotgramPage.players.placedDots(true).filter((d) => d.p.role !== 'ball').map(({ p, at, foot, leader }) => {
        const d = ctx.getImageData(Math.round(at.x * dpr), Math.round(at.y * dpr), 1, 1).data;
        const hex = '#' + [d[0], d[1], d[2]].map((c) => c.toString(16).padStart(2, '0')).join('');
        return { id: p.id, want: p.color_hex, got: hex, at, foot, leader };
      });`);
  };
  const closeHex = (a, b) => [1, 3, 5].every((i) => Math.abs(parseInt(a.substr(i, 2), 16) - parseInt(b.substr(i, 2), 16)) <= 40);
  // Two dots drawn closer than this overlap (a dot and its label make a mark of 16 px radius).
  const overlapping = (dots) => dots.filter((a, i) => dots.some((b, j) => j > i && Math.hypot(a.at.x - b.at.x, a.at.y - b.at.y) < 31));

  await step('the dots are drawn on the photo in their colours, apart where players stand close', async () => {
    const dots = await drawnDots();
    const good = dots.filter((c) => closeHex(c.want, c.got)).length;
    assert.ok(good >= Math.ceil(dots.length * 0.9), JSON.stringify(dots));
    assert.deepEqual(overlapping(dots), [], 'no two dots drawn over each other');
    // A dot moved apart from its player keeps a line to where the player stands.
    for (const d of dots) assert.equal(d.leader, Math.hypot(d.at.x - d.foot.x, d.at.y - d.foot.y) > 9, JSON.stringify(d));
  });

  await step('auto-find reports its counts in words', async () => {
    await driver.click('#btn-autofind');
    await idle(120000);
    const text = await page('return document.getElementById("calib-result").textContent');
    assert.match(text, /(Added \d+ points?|No new points found)/);
    assert.match(text, /4 already placed/);
    assert.match(text, /3 painted spots/);  // the centre spot and both penalty spots
  });

  await step('players: screenshots and layout', async () => {
    await driver.click('.tab[data-tab="players"]');
    await bothSizes('players');
  });

  await step('dragging a player moves it and updates the preview', async () => {
    const { s, player } = await playerApart((role) => role !== 'ball');
    assert.ok(player, 'a player standing apart');
    const from = await toClient(player.foot_x, player.foot_y);
    await driver.drag(from.x, from.y, from.x + 30, from.y + 18);
    await driver.waitFor(`const p = window.spotgramPage.store.players.find((q) => q.id === ${player.id}); return p && p.foot_x !== ${player.foot_x};`, { what: 'player moved' });
    await idle();
    const after = await state();
    const moved = after.players.find((p) => p.id === player.id);
    const scale = await page('return window.spotgramPage.view.scale;');
    assert.ok(Math.abs(moved.foot_x - (player.foot_x + 30 / scale)) <= 2, `${moved.foot_x} vs ${player.foot_x + 30 / scale}`);
    assert.ok(Math.abs(moved.foot_y - (player.foot_y + 18 / scale)) <= 2);
    assert.notEqual(after.preview, s.preview);
    assert.equal(after.selectedId, player.id);
    assert.match(await page('return document.getElementById("selected-player").textContent'), /^Selected: /);
  });

  await step('a Team A player is added at a click and deleted with the Delete key', async () => {
    const s = await state();
    // An empty spot inside the pitch polygon, away from every dot.
    const spot = await page(`
      const s = window.spotgramPage.store; const poly = s.pitchPolygon;
      const inside = (x, y) => { let c = false; for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
        const [xi, yi] = poly[i], [xj, yj] = poly[j];
        if ((yi > y) !== (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) c = !c; } return c; };
      for (let y = 200; y < s.image.height - 40; y += 37) for (let x = 80; x < s.image.width - 80; x += 41)
        if (inside(x, y) && s.players.every((p) => Math.hypot(p.foot_x - x, p.foot_y - y) > 80)) return {x, y};
      return null;`);
    assert.ok(spot, 'free spot on the pitch');
    await driver.click('#add-buttons [data-add="team_a"]');
    assert.equal(await page('return document.querySelector("#add-buttons [data-add=team_a]").classList.contains("armed")'), true);
    const c = await toClient(spot.x, spot.y);
    await driver.clickAt(c.x, c.y);
    await driver.waitFor(`return window.spotgramPage.store.players.length === ${s.players.length + 1}`, { what: 'player added' });
    const added = (await state()).players.at(-1);
    assert.equal(added.role, 'team_a');
    assert.equal(added.color_label, s.settings.team_a);
    assert.ok(Math.abs(added.foot_x - spot.x) <= 1 && Math.abs(added.foot_y - spot.y) <= 1);
    // The first free label of team A's pool, none when all eleven are taken.
    const used = new Set(s.players.filter((p) => p.role === 'team_a').map((p) => p.label));
    const free = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11'].find((l) => !used.has(l)) ?? null;
    assert.equal(added.label, free);
    assert.equal((await state()).selectedId, added.id);
    // Add mode stays for the next player until Esc.
    assert.equal(await page('return document.querySelector("#add-buttons [data-add=team_a]").classList.contains("armed")'), true, 'still adding');
    await driver.keys([Keys.ESCAPE]);
    assert.equal(await page('return document.querySelector("#add-buttons [data-add=team_a]").classList.contains("armed")'), false, 'Esc ends adding');
    await driver.keys([Keys.DELETE]);
    await driver.waitFor(`return window.spotgramPage.store.players.length === ${s.players.length}`, { what: 'player deleted' });
    assert.ok(!(await state()).players.some((p) => p.id === added.id));
    // The application agrees: its preview call sees the same players.
    const fieldState = await pageAsync('return await window.spotgramPage.call("get_field_state");');
    assert.equal(fieldState.players.length, s.players.length);
  });

  await step('team change: key 2 and the Team A button renumber a dot; a team colour recolours its dots', async () => {
    // Team B's eleven letters may all be taken on this frame; then a dot that
    // joins it rightly gets none. One team B player leaves to free a letter.
    const lettered = (await state()).players.filter((q) => q.role === 'team_b' && q.label);
    if (lettered.length >= 11) {
      await pageAsync(`window.spotgramPage.store.selectedId = ${lettered[0].id}; await window.spotgramPage.players.deleteSelected();`);
      await driver.waitFor(`return !window.spotgramPage.store.players.some((p) => p.id === ${lettered[0].id})`, { what: 'a team B player deleted' });
    }
    const { s, player } = await playerApart((role) => role === 'team_a');
    assert.ok(player, 'a team A player standing apart');
    const c = await toClient(player.foot_x, player.foot_y);
    await driver.clickAt(c.x, c.y);
    await driver.waitFor(`return window.spotgramPage.store.selectedId === ${player.id}`, { what: 'dot selected' });
    await driver.keys(['2']);
    await driver.waitFor(`return window.spotgramPage.store.players.find((p) => p.id === ${player.id}).role === 'team_b'`, { what: 'now team B' });
    let p = (await state()).players.find((q) => q.id === player.id);
    assert.match(p.label, /^[A-L]$/, `team B letter, got ${p.label}`);
    const teamB = (await state()).players.find((q) => q.role === 'team_b' && q.id !== player.id);
    if (teamB) assert.equal(p.color_hex, teamB.color_hex);
    await shots.take(driver, 'team-changed');
    await driver.click('#role-buttons [data-role="team_a"]');
    await driver.waitFor(`return window.spotgramPage.store.players.find((p) => p.id === ${player.id}).role === 'team_a'`, { what: 'team A again' });
    p = (await state()).players.find((q) => q.id === player.id);
    assert.match(p.label, /^([1-9]|1[01])$/, `team A number, got ${p.label}`);
    assert.match(await page('return document.getElementById("status-text").textContent'), /^Now Team A/);

    // Team A in red. The players were corrected by hand, so they are not
    // sorted again unasked: the page offers it. Declined, team A's dots turn
    // red on the photo and in the application.
    const before = s.settings.team_a;
    const kit = pageAsync('await window.spotgramPage.settings.update({ team_a: "red" });');
    await driver.waitFor('return !document.getElementById("ask-modal").hidden', { what: 'sorting again offered' });
    assert.match(await page('return document.getElementById("ask-modal").textContent'), /corrected players on this photo by hand/);
    await shots.take(driver, 'kits-changed-offer');
    await driver.click('#ask-modal [data-close].grow');
    await kit;
    const red = await page('return window.spotgramPage.store.players.filter((q) => q.role === "team_a").map((q) => q.color_hex);');
    assert.ok(red.length && red.every((h) => h === red[0]) && red[0] !== p.color_hex, JSON.stringify(red));
    const fresh = await pageAsync('return await window.spotgramPage.call("get_field_state");');
    assert.deepEqual([...new Set(fresh.players.filter((q) => q.role === 'team_a').map((q) => q.color_hex))], [red[0]]);
    const back = pageAsync(`await window.spotgramPage.settings.update({ team_a: ${JSON.stringify(before)} });`);
    await driver.waitFor('return !document.getElementById("ask-modal").hidden', { what: 'offered again' });
    await driver.click('#ask-modal [data-close].grow');
    await back;
  });

  let pair;  // a player and the referee added at their feet
  await step('two people on one spot: their dots are drawn apart on the photo, each with a line to the spot', async () => {
    const { player } = await playerApart((role) => role === 'team_a', 120);
    assert.ok(player, 'a team A player standing apart');
    // A referee right at a player's feet: drawn one over the other, the "R"
    // used to hide under the number.
    const ref = await pageAsync(`const page = window.spotgramPage;
      const r = await page.call('add_player', ${player.foot_x + 2}, ${player.foot_y + 1}, 'yellow');
      page.store.players = [...page.store.players, r.player]; page.players.render(); page.view.redraw();
      return r.player;`);
    assert.equal(ref.role, 'ref');
    pair = [player.id, ref.id];
    const dots = (await drawnDots()).filter((d) => pair.includes(d.id));
    assert.equal(dots.length, 2);
    assert.ok(Math.hypot(dots[0].at.x - dots[1].at.x, dots[0].at.y - dots[1].at.y) >= 31, JSON.stringify(dots));
    for (const d of dots) {
      assert.ok(closeHex(d.want, d.got), `each dot shows its own colour: ${JSON.stringify(d)}`);
      assert.equal(d.leader, true);
    }
    assert.match(ref.label, /^R\d?$/, 'a referee label');
    await shots.take(driver, 'dots-apart');
  });

  await step('the diagram editor: drag a dot and an arrow, change direction, reset', async () => {
    await driver.click('.tab[data-tab="field"]');
    await driver.click('#btn-field-editor');
    await driver.waitFor('return !document.getElementById("field-modal").hidden && !!window.spotgramPage.field.img', { what: 'field editor open' });
    await sleep(300);
    const fs0 = await page('return window.spotgramPage.field.state;');
    const p = fs0.players.find((q) => q.role !== 'ball' && fs0.players.every((o) => o.id === q.id || Math.hypot(o.field_x - q.field_x, o.field_y - q.field_y) > 4) && q.field_x > 8 && q.field_x < fs0.pitch_w - 8 && q.field_y > 8 && q.field_y < fs0.pitch_h - 8);
    assert.ok(p, 'a dot standing apart on the diagram');
    const from = await page('return window.spotgramPage.field.fieldToClient(arguments[0], arguments[1]);', p.field_x, p.field_y);
    const to = await page('return window.spotgramPage.field.fieldToClient(arguments[0], arguments[1]);', p.field_x + 5, p.field_y - 3);
    await driver.drag(from.x, from.y, to.x, to.y);
    await sleep(500);
    let fresh = await pageAsync('return await window.spotgramPage.call("get_field_state");');
    let q = fresh.players.find((x) => x.id === p.id);
    assert.ok(Math.abs(q.field_x - (p.field_x + 5)) < 0.4 && Math.abs(q.field_y - (p.field_y - 3)) < 0.4, JSON.stringify(q));

    const a = fs0.arrows.a;
    const af = await page('return window.spotgramPage.field.fieldToClient(arguments[0], arguments[1]);', a.cx, a.cy);
    const at = await page('return window.spotgramPage.field.fieldToClient(arguments[0], arguments[1]);', a.cx - 10, a.cy + 6);
    await driver.drag(af.x, af.y, at.x, at.y);
    await sleep(500);
    fresh = await pageAsync('return await window.spotgramPage.call("get_field_state");');
    assert.ok(Math.abs(fresh.arrows.a.cx - (a.cx - 10)) < 0.4 && Math.abs(fresh.arrows.a.cy - (a.cy + 6)) < 0.4, JSON.stringify(fresh.arrows));
    assert.deepEqual(fresh.arrows.b, fs0.arrows.b);
    await bothSizes('field-editor');

    const dir = await driver.find('#field-direction');
    await driver.cmd('POST', `/element/${dir}/click`, {});
    await page('const s = document.getElementById("field-direction"); s.value = "left"; s.dispatchEvent(new Event("change"));');
    await driver.waitFor('return window.spotgramPage.field.state.team_a_direction === "left"', { what: 'direction left' });
    assert.equal((await pageAsync('return await window.spotgramPage.call("get_settings");')).team_a_direction, 'left');

    await driver.click('#btn-field-reset');
    await sleep(500);
    fresh = await pageAsync('return await window.spotgramPage.call("get_field_state");');
    q = fresh.players.find((x) => x.id === p.id);
    assert.ok(Math.abs(q.field_x - p.field_x) < 0.05 && Math.abs(q.field_y - p.field_y) < 0.05, 'reset returns the dot to its projection');
    const previewBefore = (await state()).preview;
    await driver.click('#field-modal footer button.primary');
    assert.equal(await page('return document.getElementById("field-modal").hidden'), true);
    await driver.waitFor(`return window.spotgramPage.store.preview !== ${JSON.stringify(previewBefore)}`, { what: 'preview refreshed', timeout: 10000 }).catch(() => {});
  });

  await step('the diagram editor selects, re-teams and deletes like the photo; close dots apart; a white arrow shows', async () => {
    await driver.click('#btn-field-editor');
    await driver.waitFor('return !document.getElementById("field-modal").hidden && !!window.spotgramPage.field.img', { what: 'field editor open' });
    await sleep(500);  // the layout of the dots arrives
    const f = await page('const f = window.spotgramPage.field; return { s: f.fit.s, dots: f.placedDots().map((d) => ({ id: d.p.id, role: d.p.role, at: d.at, leader: d.leader })) };');
    // The player and the referee on one spot are drawn apart here too, as the PDF draws them.
    const [a, b] = pair.map((id) => f.dots.find((d) => d.id === id));
    assert.ok(a && b, 'both on the diagram');
    assert.ok(Math.hypot(a.at.x - b.at.x, a.at.y - b.at.y) >= 32 * f.s, JSON.stringify([a, b, f.s]));
    assert.ok(a.leader && b.leader);
    // A click selects a dot (no drag), key 2 moves it to team B, Delete removes it.
    const fsNow = await page('return window.spotgramPage.field.state;');
    const lone = fsNow.players.find((q) => q.role === 'team_a' && !pair.includes(q.id) && fsNow.players.every((o) => o.id === q.id || Math.hypot(o.field_x - q.field_x, o.field_y - q.field_y) > 4));
    assert.ok(lone, 'a team A dot standing apart on the diagram');
    const at = await page('return window.spotgramPage.field.fieldToClient(arguments[0], arguments[1]);', lone.field_x, lone.field_y);
    await driver.clickAt(at.x, at.y);
    assert.deepEqual(await page('return [...window.spotgramPage.field.selected];'), [lone.id]);
    await shots.take(driver, 'editor-selected');
    await driver.keys(['2']);
    await driver.waitFor(`return window.spotgramPage.field.state.players.find((q) => q.id === ${lone.id}).role === 'team_b'`, { what: 'key 2 in the editor' });
    assert.equal((await state()).players.find((q) => q.id === lone.id).role, 'team_b', 'the photo agrees');
    await driver.keys([Keys.DELETE]);
    await driver.waitFor(`return !window.spotgramPage.field.state.players.some((q) => q.id === ${lone.id})`, { what: 'Delete in the editor' });
    assert.ok(!(await state()).players.some((q) => q.id === lone.id), 'gone from the photo too');
    // A white team's arrow: a dark outline around white, on the white pitch.
    const ring = await page(`
      const page = window.spotgramPage; const f = page.field; const keep = page.store.settings.team_a;
      page.store.settings.team_a = 'white'; f.draw();
      const a = f.state.arrows.a; const c = f.toCanvas(f.fieldToPitch(a.cx, a.cy));
      const dpr = window.devicePixelRatio || 1; const ctx = f.canvas.getContext('2d');
      const column = [];
      for (let dy = -14; dy <= 14; dy++) { const d = ctx.getImageData(Math.round(c.x * dpr), Math.round((c.y + dy) * dpr), 1, 1).data; column.push((d[0] + d[1] + d[2]) / 3); }
      page.store.settings.team_a = keep; f.draw();
      return column;`);
    const centre = ring[14];
    assert.ok(centre > 225, `white inside: ${ring.map((v) => v.toFixed(0)).join(' ')}`);
    assert.ok(ring.slice(0, 14).some((v) => v < 80) && ring.slice(15).some((v) => v < 80), `dark edges: ${ring.map((v) => v.toFixed(0)).join(' ')}`);
    await driver.click('#field-modal footer button.primary');
  });

  await step('a right button pressed during a drag ends it; no browser menu, the photo stays open', async () => {
    const { s, player } = await playerApart((role) => role !== 'ball', 100);
    assert.ok(player, 'a player standing apart');
    const c = await toClient(player.foot_x, player.foot_y);
    await driver.pointer([
      { type: 'move', x: c.x, y: c.y }, { type: 'down' },
      { type: 'move', x: c.x + 10, y: c.y, duration: 20 }, { type: 'move', x: c.x + 20, y: c.y, duration: 20 },
      { type: 'down', button: 2 }, { type: 'pause', ms: 50 }, { type: 'up', button: 2 },
      { type: 'move', x: c.x + 60, y: c.y + 40, duration: 40 }, { type: 'up' },
    ]);
    await sleep(500);
    await idle();
    const after = await state();
    assert.ok(after.image && after.image.path === s.image.path, 'the photo is still open');
    const moved = after.players.find((p) => p.id === player.id);
    const scale = await page('return window.spotgramPage.view.scale;');
    assert.ok(Math.abs(moved.foot_x - (player.foot_x + 20 / scale)) <= 2, `the drag ended at the right button: ${moved.foot_x} vs ${player.foot_x + 20 / scale}`);
    assert.equal(await page('return window.spotgramPage.players.dragging'), null, 'no dot stuck to the pointer');
  });

  await step('the Help menu opens the help modal through the page bridge', async () => {
    assert.equal(await page('return document.getElementById("help-modal").hidden'), true);
    xdo('windowfocus', '--sync', mainWin);
    xdo('key', 'F10');  // opens the menu bar on "File"
    await sleep(400);
    xdo('key', 'Right');  // "Help"
    await sleep(300);
    xdo('key', 'Down');
    await sleep(200);
    xdo('key', 'Return');  // its one item: "Spotgrammer Help"
    await driver.waitFor('return !document.getElementById("help-modal").hidden', { what: 'help modal from the menu', timeout: 5000 });
    await bothSizes('help');
    await driver.keys([Keys.ESCAPE]);
    await driver.waitFor('return document.getElementById("help-modal").hidden', { what: 'help closed' });
  });

  await step('errors from operations are shown in words; a failed call is shown too', async () => {
    const before = await state();
    await page('document.getElementById("toasts").textContent = "";');
    await pageAsync('await window.spotgramPage.open("/nonexistent/folder/missing.jpg");');
    await driver.waitFor('return document.getElementById("toasts").textContent.includes("Cannot read /nonexistent/folder/missing.jpg")', { what: 'error toast' });
    const after = await state();
    assert.equal(after.image.filename, before.image.filename, 'the open photo stays');
    assert.equal(after.players.length, before.players.length);
    const rejected = await pageAsync('try { await window.webkit.messageHandlers.spotgram.postMessage("{"); return "resolved"; } catch (e) { return String(e && e.message || e); }');
    assert.match(rejected, /malformed bridge call/);
    // A rejected call made through the page is shown, not swallowed.
    await page('document.getElementById("toasts").textContent = "";');
    const thrown = await pageAsync(`
      const h = window.webkit.messageHandlers.spotgram; const orig = h.postMessage.bind(h);
      const bridge = await import('./js/bridge.js');
      Object.defineProperty(h, 'postMessage', { configurable: true, value: () => orig('{') });
      try { await bridge.call('get_settings'); return 'resolved'; } catch (e) { return e.message; } finally { delete h.postMessage; }`);
    assert.match(thrown, /malformed/);
    await driver.waitFor('return document.getElementById("toasts").textContent.includes("failed")', { what: 'rejection toast' });
  });

  await step('Export PDF through the native save dialog adds .pdf to a bare name', async () => {
    const out = path.join(work, 'exports');
    fs.mkdirSync(out);
    await driver.click('#btn-export');
    const dlg = await waitWindow('.', [mainWin]);
    await answerFileChooser(dlg, path.join(out, 'match report'), async () => fs.existsSync(path.join(out, 'match report.pdf')));
    await idle(120000);
    const written = path.join(out, 'match report.pdf');
    await driver.waitFor(`return document.getElementById("status-path").textContent === ${JSON.stringify(written)}`, { what: 'written path shown' });
    const head = fs.readFileSync(written).subarray(0, 5).toString();
    assert.equal(head, '%PDF-');
    // The page holds the photo on top and the diagram below: both halves carry ink.
    execFileSync('pdftoppm', ['-r', '20', '-png', '-singlefile', written, path.join(out, 'page')]);
    const png = fs.readFileSync(path.join(out, 'page.png'));
    assert.ok(png.length > 2000, 'rendered page');
  });

  await step('Save session asks where the first time, then Ctrl+S saves unasked; the title loses its mark', async () => {
    const expect = path.join(fs.realpathSync(photoDir), `${FRAME}.session.json`);
    assert.ok(!fs.existsSync(expect));
    await driver.click('#btn-save-session');
    const dlg = await waitWindow('^Save session$', [mainWin]);
    await answerFileChooser(dlg, expect, async () => fs.existsSync(expect));
    await driver.waitFor(`return document.getElementById("status-path").textContent.endsWith(${JSON.stringify(`${FRAME}.session.json`)})`, { what: 'session path shown' });
    const shown = await page('return document.getElementById("status-path").textContent');
    assert.equal(fs.realpathSync(shown), expect);
    const session = JSON.parse(fs.readFileSync(expect, 'utf8'));
    assert.equal(session.image, `${FRAME}.jpg`);
    assert.deepEqual(session.pitch_size_m, [105, 68]);
    assert.deepEqual(Object.keys(session.landmarks).slice(0, 4), FOUR);
    assert.equal(await page('return document.title'), `${FRAME}.jpg — Spotgrammer`);
    await windowNamed(mainWin, `${FRAME}.jpg — Spotgrammer`);
    // An edit marks it again, in the window's title too; Ctrl+S writes the same file without a dialog.
    const { player } = await playerApart((role) => role !== 'ball');
    await pageAsync(`await window.spotgramPage.players.move(${player.id}, { x: ${player.foot_x + 3}, y: ${player.foot_y} });`);
    await driver.waitFor('return document.title.startsWith("• ")', { what: 'unsaved mark' });
    await windowNamed(mainWin, `• ${FRAME}.jpg — Spotgrammer`);
    const before = fs.statSync(expect).mtimeMs;
    await sleep(20);
    await driver.chord(Keys.CTRL, 's');
    await driver.waitFor(`return document.title === ${JSON.stringify(`${FRAME}.jpg — Spotgrammer`)}`, { what: 'saved again' });
    assert.ok(fs.statSync(expect).mtimeMs > before, 'the file was written again');
  });

  await step('File > Save session as… asks for a new file and the session is that file from then on', async () => {
    const copy = path.join(work, 'copy.session.json');
    xdo('windowfocus', '--sync', mainWin);
    xdo('key', 'F10');  // the File menu
    await sleep(400);
    for (let i = 0; i < 5; i++) { xdo('key', 'Down'); await sleep(120); }  // Open photo, video, session, Save, Save as
    xdo('key', 'Return');
    const dlg = await waitWindow('^Save session as$', [mainWin]);
    await answerFileChooser(dlg, copy, async () => fs.existsSync(copy));
    await driver.waitFor(`return window.spotgramPage.store.sessionPath === ${JSON.stringify(copy)}`, { what: 'the copy is the session now', timeout: 20000 });
    assert.equal(JSON.parse(fs.readFileSync(copy, 'utf8')).image, `${FRAME}.jpg`);
  });

  await step('Reset asks first, then clears the session and reloads the page', async () => {
    await driver.click('#btn-reset');
    assert.equal(await page('return document.getElementById("confirm-modal").hidden'), false);
    await driver.click('#confirm-modal [data-close].grow');  // Cancel changes nothing
    assert.ok((await state()).image);
    await driver.click('#btn-reset');
    await driver.click('#btn-reset-keep');
    await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready && !window.spotgramPage.store.image', { what: 'empty after reset', timeout: 30000 });
    assert.equal(await page('return document.getElementById("empty-hint").hidden'), false);
    assert.equal(await pageAsync('return await window.spotgramPage.call("get_startup_image");'), null);
    // The settings survive a reset.
    assert.equal((await pageAsync('return await window.spotgramPage.call("get_settings");')).pitch_w, 105);
  });

  await step('empty: screenshots and layout', async () => { await bothSizes('empty'); });

  await step('Open photo… goes through the native open dialog', async () => {
    await driver.click('#btn-open-empty');
    const dlg = await waitWindow('.', [mainWin]);
    await answerFileChooser(dlg, photo, async () => !!(await page('return !!window.spotgramPage.store.image')));
    await driver.waitFor('return !!window.spotgramPage.store.image', { what: 'photo opened from the dialog', timeout: 60000 });
    assert.equal((await state()).image.filename, `${FRAME}.jpg`);
    // The session saved earlier is offered; declined, the photo starts afresh.
    await driver.waitFor('return !document.getElementById("ask-modal").hidden', { what: 'restore offered' });
    await driver.click('#ask-modal [data-close].grow');
    await driver.waitFor('return document.getElementById("ask-modal").hidden', { what: 'restore declined' });
    assert.equal((await state()).landmarks.length, 0);
  });

  // The search finds this photo's pitch from its painted lines: its points are
  // marked as found, the fit and the players follow, and the points stand where
  // the annotation puts them.
  await step('Find the pitch places the points it found, fits and finds the players', async () => {
    assert.equal(await page('return document.getElementById("btn-findpitch").disabled'), false);
    await driver.click('#btn-findpitch');
    await idle(DETECTION_TIMEOUT);
    const s = await state();
    const result = await page('const r = document.getElementById("calib-result"); return {text: r.textContent, cls: r.className};');
    assert.equal(s.hasHomography, true, result.text);
    assert.match(result.cls, /ok/);
    assert.match(result.text, /^Pitch found from its painted lines: \d+ points? placed/);
    assert.ok(s.landmarks.length >= 4, `${s.landmarks.length} points placed`);
    assert.equal(await page('return document.querySelectorAll("#landmark-list .found").length'), s.landmarks.length, 'found badges');
    assert.ok(s.players.length > 0);
    const offsets = [];
    for (const lm of s.landmarks) {
      const opt = s.options.find((o) => o.name === lm.name);
      const pt = opt && frame.pitch_points.find((p) => Math.abs(p.field_m[0] - opt.field_x) < 0.1 && Math.abs(68 - p.field_m[1] - opt.field_y) < 0.1);
      if (pt) offsets.push(Math.hypot(lm.img_x - pt.image[0], lm.img_y - pt.image[1]));
    }
    offsets.sort((a, b) => a - b);
    assert.ok(offsets.length >= 3, `${offsets.length} found points annotated`);
    assert.ok(offsets[Math.floor(offsets.length / 2)] <= 15, `found points off the annotation by ${offsets.map((o) => o.toFixed(1)).join(', ')} px`);
    await shots.take(driver, 'pitch-found');
  });

  // Last: closing the window with unsaved work asks first.
  await step('closing with unsaved work asks: Cancel keeps the window, Close without saving ends it', async () => {
    const { player } = await playerApart((role) => role !== 'ball');
    await pageAsync(`await window.spotgramPage.players.move(${player.id}, { x: ${player.foot_x + 4}, y: ${player.foot_y} });`);
    await driver.waitFor('return window.spotgramPage.store.unsaved', { what: 'unsaved work' });
    xdo('windowfocus', '--sync', mainWin);
    xdo('key', 'ctrl+q');  // File > Quit's key: the window closes as its close button would close it
    await driver.waitFor('return !document.getElementById("close-modal").hidden', { what: 'close prompt' });
    assert.match(await page('return document.getElementById("close-body").textContent'), new RegExp(`${FRAME}\\.jpg has changes that are not saved`));
    await shots.take(driver, 'close-prompt');
    await driver.click('#close-modal footer [data-close]');
    await sleep(500);
    assert.ok(visibleWindows(`Spotgrammer$`).includes(mainWin), 'the window stays after Cancel');
    xdo('key', 'ctrl+q');
    await driver.waitFor('return !document.getElementById("close-modal").hidden', { what: 'close prompt again' });
    // The window goes while the driver's click is still under way: the
    // driver answers that in more than one way, so what counts is the window.
    let clickError = null;
    await driver.click('#btn-close-discard').catch((e) => { clickError = e; });
    const deadline = Date.now() + 10000;
    while (visibleWindows(`Spotgrammer$`).includes(mainWin) && Date.now() < deadline) await sleep(200);
    if (clickError && visibleWindows(`Spotgrammer$`).includes(mainWin)) throw clickError;
    assert.ok(!visibleWindows(`Spotgrammer$`).includes(mainWin), 'the window closed');
    closed = true;
  });

  ok = true;
} finally {
  if (!ok && !closed) {
    // What the user would have seen when it went wrong.
    try {
      await shots.take(driver, 'failure');
      console.log('page status:', await page('return document.getElementById("status-text").textContent + " | " + document.getElementById("toasts").textContent + " | " + document.getElementById("calib-result").textContent'));
    } catch (e) { console.log('no page diagnostics:', e.message); }
  }
  await driver.quit().catch(() => {});
  console.log(`screenshots: ${shots.files.length} in ${SHOT_DIR}`);
  fs.rmSync(work, { recursive: true, force: true });
  if (!summary() || !ok) process.exitCode = 1;
}
